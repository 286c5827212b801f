// Where Tab goes in the main window: along the layout, from the header row to
// the editor's quit button, and round again.

#include <algorithm>
#include <utility>

#include "app/main_component.hpp"

namespace vt6::maker {

namespace {

bool takesKeys(const juce::Component& c) {
    return c.isShowing() && c.isEnabled() && c.getWantsKeyboardFocus() &&
           !c.isCurrentlyBlockedByAnotherModalComponent();
}

}  // namespace

class MainComponent::TabOrder : public juce::ComponentTraverser {
public:
    explicit TabOrder(MainComponent& owner) : owner_(owner) {}

    // A component that does not take the keyboard itself hands it to one
    // inside it, as the framework's own order does.
    juce::Component* getDefaultComponent(juce::Component* parent) override {
        return juce::KeyboardFocusTraverser().getDefaultComponent(parent);
    }
    juce::Component* getNextComponent(juce::Component* current) override { return step(current, 1); }
    juce::Component* getPreviousComponent(juce::Component* current) override { return step(current, -1); }
    std::vector<juce::Component*> getAllComponents(juce::Component* parent) override {
        if (parent != nullptr && (parent == &owner_ || parent->isParentOf(&owner_))) return owner_.tabStops();
        return juce::KeyboardFocusTraverser().getAllComponents(parent);
    }

private:
    juce::Component* step(juce::Component* current, int direction) {
        // Tab is the user moving the keyboard.
        owner_.settleKeyboard();
        const auto stops = owner_.tabStops();
        if (stops.empty()) return nullptr;
        const auto n = static_cast<long>(stops.size());
        auto at = stops.end();
        // The editor holding the keyboard unseen (where it goes by itself)
        // is no stop yet: Tab starts at the first stop, Shift+Tab at the last.
        auto* overlay = owner_.overlay_.get();
        if (!(current == overlay && !overlay->showsGridFocus()))
            // A field inside a stop (a name being typed) counts as that stop.
            for (auto* c = current; c != nullptr && c != &owner_ && at == stops.end(); c = c->getParentComponent())
                at = std::find(stops.begin(), stops.end(), c);
        if (at == stops.end()) return direction > 0 ? stops.front() : stops.back();
        const auto index = (static_cast<long>(at - stops.begin()) + direction + n) % n;
        return stops[static_cast<size_t>(index)];
    }

    MainComponent& owner_;
};

void MainComponent::holdKeyboardForJob() {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Only what this window held: a drop from another program leaves the
    // keyboard where it is.
    const bool focusedHere = focused != nullptr && (focused == this || isParentOf(focused));
    // A control still owed the keyboard (the one whose chooser started the
    // job) keeps its claim over whatever the window's activation put the
    // keyboard on meanwhile; not over a control the user put it on.
    const bool owedStands = keyboardOwed_ && (!focusedHere || focused == keyboardControl_.getComponent() ||
                                              landedByItself(focused));
    if (!owedStands) {
        // The window itself is no control: the editor takes the keyboard.
        keyboardControl_ = focusedHere && focused != this ? focused : nullptr;
        gridRingOwed_ = focusedHere && focused == overlay_.get() && overlay_->showsGridFocus();
    }
    keyboardHeldForJob_ = focusedHere || owedStands;
    keyboardOwed_ = false;
    keyboardReturned_ = false;
}

void MainComponent::giveKeyboardBackAfterJob() {
    updateButtons();  // the controls take keys again
    if (!std::exchange(keyboardHeldForJob_, false)) return;
    // Until the user puts the keyboard somewhere else, the control is owed
    // it: the window's own focus events, which the job's disabling set off,
    // can land on the window after this, and the window may be away.
    keyboardOwed_ = true;
    keyboardReturned_ = false;
    // The user went to another program meanwhile: the window does not take
    // the keyboard back from it; the control gets it when the window does.
    if (auto* peer = getPeer(); peer == nullptr || !peer->isFocused()) return;
    keyboardReturned_ = true;
    giveKeyboardToOwedControl();
}

void MainComponent::keyboardLeaving(juce::Component* control) {
    // The grid loses its ring with the keyboard; it shows it again on return.
    gridRingLeaving_ = control != nullptr && control == overlay_.get() && overlay_->showsGridFocus();
    keyboardMovedWhileAway_ = false;
}

void MainComponent::keyboardReturned(juce::Component* control) {
    // The user came back to this window while the other one stayed open (the
    // Settings window is not modal) and put the keyboard somewhere: that
    // choice stands. The window system's activation is no such choice.
    if (std::exchange(keyboardMovedWhileAway_, false)) return;
    // The window itself is no control: the editor takes the keyboard.
    const bool here = control != nullptr && isParentOf(control);
    keyboardControl_ = here ? control : nullptr;
    gridRingOwed_ = here && control == overlay_.get() && std::exchange(gridRingLeaving_, false);
    if (busy_) {
        // The running job gives it back when it ends.
        keyboardHeldForJob_ = true;
        return;
    }
    keyboardOwed_ = true;
    keyboardReturned_ = true;
    // At once, also where no window manager hands the keyboard back (the X
    // focus would stay on the root window); an activation that comes later
    // is handed on in globalFocusChanged.
    giveKeyboardToOwedControl();
}

void MainComponent::giveKeyboardToOwedControl() {
    auto* control = keyboardControl_.getComponent();
    if (control == nullptr || !takesKeys(*control))
        control = overlay_ != nullptr && overlay_->isShowing() ? overlay_->keyboardTarget() : this;
    if (control == nullptr || control->isCurrentlyBlockedByAnotherModalComponent()) return;
    control->grabKeyboardFocus();
    // The grid Tab had reached shows its ring again, and Tab goes on from it.
    if (gridRingOwed_ && control == overlay_.get() && control->hasKeyboardFocus(false))
        overlay_->focusGained(juce::Component::focusChangedByTabKey);
}

bool MainComponent::landedByItself(juce::Component* focused) {
    // The window's activation, or a late focus event, on the window itself.
    if (focused == nullptr || focused == this || focused == getTopLevelComponent()) return true;
    // The editor counts as such a landing until the control has had the
    // keyboard back, since the editor may be the control.
    if (!keyboardReturned_ && overlay_ != nullptr && focused == overlay_.get()) return true;
    // The control the framework remembered for the window, which it hands
    // the keyboard to on activation however long ago the user left it.
    auto* peer = getPeer();
    return peer != nullptr && isParentOf(focused) && focused == peer->getLastFocusedSubcomponent();
}

bool MainComponent::keyboardStillOwed(juce::Component* focused) {
    if (!keyboardOwed_ || busy_) return false;
    auto* control = keyboardControl_.getComponent();
    if (control != nullptr && focused == control) {
        // The window's activation gives the grid the keyboard again as if
        // nothing had brought it there, which takes its ring: the ring
        // comes back, and Tab goes on from the grid.
        if (gridRingOwed_ && control == overlay_.get() && !overlay_->showsGridFocus() &&
            control->hasKeyboardFocus(false))
            overlay_->focusGained(juce::Component::focusChangedByTabKey);
        return true;
    }
    // In another window of the program (one opening, or the user working
    // there): the control has its claim when this window is active again.
    if (focused != nullptr && focused != this && !isParentOf(focused) && focused != getTopLevelComponent())
        return true;
    if (!landedByItself(focused)) {
        // The user put the keyboard somewhere else.
        settleKeyboard();
        return false;
    }
    // Away: nothing is taken from the other program.
    if (auto* peer = getPeer(); peer == nullptr || !peer->isFocused()) return true;
    keyboardReturned_ = true;
    giveKeyboardToOwedControl();
    return true;
}

void MainComponent::settleKeyboard() {
    keyboardMovedWhileAway_ = true;
    keyboardOwed_ = false;
    keyboardControl_ = nullptr;
    gridRingOwed_ = false;
}

void MainComponent::mouseDown(const juce::MouseEvent& e) {
    // A click that put the keyboard on what it hit is the user's choice.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || !(focused == e.originalComponent || focused->isParentOf(e.originalComponent))) return;
    keyboardMovedWhileAway_ = true;
    // A click on the grid puts the keyboard there without its ring.
    gridRingOwed_ = false;
    if (keyboardOwed_ && focused != keyboardControl_.getComponent()) settleKeyboard();
}

std::vector<juce::Component*> MainComponent::headerControls() {
    return {&openButton_,    &importFolderButton_, &saveAsButton_,       &undoButton_,
            &redoButton_,    &settingsButton_,     &importReportButton_, &newButton_};
}

void MainComponent::moveKeyboardOnFrom(juce::Component* disabled) {
    if (busy_ || disabled == nullptr || !disabled->isShowing() || takesKeys(*disabled)) return;
    auto order = headerControls();
    const auto at = std::find(order.begin(), order.end(), disabled);
    if (at == order.end()) return;
    const auto from = static_cast<size_t>(at - order.begin());
    if (overlay_ != nullptr) {
        const auto inside = overlay_->tabStops();
        order.insert(order.end(), inside.begin(), inside.end());
    }
    order.push_back(&cancelButton_);
    for (size_t k = 1; k < order.size(); ++k) {
        auto* next = order[(from + k) % order.size()];
        if (!takesKeys(*next)) continue;
        next->grabKeyboardFocus();
        return;
    }
}

bool MainComponent::windowWideKey(const juce::KeyPress& key) {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // A key from inside the editor has been offered to it already.
    const bool fromEditor =
        overlay_ != nullptr && focused != nullptr && (focused == overlay_.get() || overlay_->isParentOf(focused));
    if (overlay_ != nullptr && !fromEditor && overlay_->isShowing() && overlay_->keyPressed(key)) return true;
    const auto mods = key.getModifiers();
    const auto code = juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(key.getKeyCode()));
    if (!mods.isCtrlDown() || code != 'Z' || undoManager_ == nullptr) return false;
    // As the header's Undo and Redo: the open sample editor's history while
    // it is open.
    if (mods.isShiftDown())
        undoManager_->redo();
    else
        undoManager_->undo();
    return true;
}

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser() {
    return std::make_unique<TabOrder>(*this);
}

std::vector<juce::Component*> MainComponent::tabStops() {
    std::vector<juce::Component*> stops;
    for (auto* c : headerControls())
        if (takesKeys(*c)) stops.push_back(c);
    if (overlay_ != nullptr) {
        const auto inside = overlay_->tabStops();
        stops.insert(stops.end(), inside.begin(), inside.end());
    }
    // Shown only while a job runs, when the editor takes no keys.
    if (takesKeys(cancelButton_)) stops.push_back(&cancelButton_);
    return stops;
}

}  // namespace vt6::maker
