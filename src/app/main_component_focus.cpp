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
    keyboardHeldForJob_ = focused != nullptr && (focused == this || isParentOf(focused));
    keyboardOwedAfterJob_ = false;
    keyboardReturned_ = false;
    keyboardBeforeJob_ = keyboardHeldForJob_ ? focused : nullptr;
    gridRingBeforeJob_ = keyboardHeldForJob_ && focused == overlay_.get() && overlay_->showsGridFocus();
}

void MainComponent::giveKeyboardBackAfterJob() {
    updateButtons();  // the controls take keys again
    if (!std::exchange(keyboardHeldForJob_, false)) return;
    // Until the user puts the keyboard somewhere else, the control is owed
    // it: the window's own focus events, which the job's disabling set off,
    // can land on the window after this, and the window may be away.
    keyboardOwedAfterJob_ = true;
    keyboardReturned_ = false;
    // The user went to another program meanwhile: the window does not take
    // the keyboard back from it; the control gets it when the window does.
    if (auto* peer = getPeer(); peer == nullptr || !peer->isFocused()) return;
    keyboardReturned_ = true;
    giveKeyboardToControlBeforeJob();
}

void MainComponent::giveKeyboardToControlBeforeJob() {
    auto* before = keyboardBeforeJob_.getComponent();
    if (before == nullptr || !takesKeys(*before))
        before = overlay_ != nullptr && overlay_->isShowing() ? overlay_->keyboardTarget() : this;
    if (before == nullptr || before->isCurrentlyBlockedByAnotherModalComponent()) return;
    before->grabKeyboardFocus();
    // The grid Tab had reached shows its ring again, and Tab goes on from it.
    if (gridRingBeforeJob_ && before == overlay_.get() && before->hasKeyboardFocus(false))
        overlay_->focusGained(juce::Component::focusChangedByTabKey);
}

bool MainComponent::keyboardOwedAfterJob(juce::Component* focused) {
    if (!keyboardOwedAfterJob_ || busy_) return false;
    auto* control = keyboardBeforeJob_.getComponent();
    if (control != nullptr && focused == control) return true;
    // A landing on the window (its activation, or a late focus event) hands
    // the keyboard on to the control; the editor counts as one until the
    // control has had the keyboard back, since the editor may be the control.
    const bool landing = focused == nullptr || focused == this || focused == getTopLevelComponent() ||
                         (!keyboardReturned_ && overlay_ != nullptr && focused == overlay_.get());
    if (!landing) {
        // The user put the keyboard somewhere else.
        keyboardOwedAfterJob_ = false;
        keyboardBeforeJob_ = nullptr;
        gridRingBeforeJob_ = false;
        return false;
    }
    // Away: nothing is taken from the other program.
    if (auto* peer = getPeer(); peer == nullptr || !peer->isFocused()) return true;
    keyboardReturned_ = true;
    giveKeyboardToControlBeforeJob();
    return true;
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
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &openButton_, &importFolderButton_, &saveAsButton_, &undoButton_, &redoButton_, &settingsButton_,
             &importReportButton_, &newButton_})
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
