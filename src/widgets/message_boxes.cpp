#include "widgets/message_boxes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/focus_watch.hpp"
#include "platform/input_focus.hpp"
#include "widgets/box_text.hpp"
#include "widgets/buttons.hpp"
#include "widgets/closing_click.hpp"
#include "widgets/window_stack.hpp"

namespace vt6::ui::widgets {

namespace {

MessageBoxPathsPresenter& presenter() {
    static MessageBoxPathsPresenter current;
    return current;
}

}  // namespace

void setMessageBoxPresenter(MessageBoxPresenter next) {
    if (!next) {
        presenter() = {};
        return;
    }
    presenter() = [next = std::move(next)](const juce::MessageBoxOptions& options, const juce::StringArray&,
                                           std::function<void(int)> onResult) { next(options, std::move(onResult)); };
}

void setMessageBoxPathsPresenter(MessageBoxPathsPresenter next) { presenter() = std::move(next); }

void restoreKeyboardFocus(juce::Component* before) {
    if (before != nullptr && before->isShowing() && !before->isCurrentlyBlockedByAnotherModalComponent())
        before->grabKeyboardFocus();
}

namespace {
bool returnActs(juce::TextEditor& line, const juce::KeyPress& key);
}  // namespace

bool keyToItsControl(juce::Component& window, juce::Component* control, const juce::KeyPress& key) {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (control == nullptr || !control->isShowing() ||
        (focused != nullptr && focused != &window && window.isParentOf(focused)))
        return false;
    // As if typed there: a line that selects all as it gets the keyboard
    // would have the key replace what was typed before it.
    if (auto* line = dynamic_cast<juce::TextEditor*>(control)) {
        const auto selected = line->getHighlightedRegion();
        const int caret = line->getCaretPosition();
        line->grabKeyboardFocus();
        if (selected.isEmpty())
            line->setCaretPosition(caret);
        else
            line->setHighlightedRegion(selected);
    } else {
        control->grabKeyboardFocus();
    }
    // As a key typed there goes: Return first to what acts on it at once.
    if (auto* line = dynamic_cast<juce::TextEditor*>(control); line != nullptr && returnActs(*line, key)) return true;
    return control->keyPressed(key);
}

void keepTextValueCurrent(juce::TextEditor& line, juce::Value& holder) { holder.referTo(line.getTextValue()); }

namespace {

class ReturnAtOnce;

// Each line's, for keys sent on to a line from its window (keyToItsControl).
std::map<const juce::TextEditor*, ReturnAtOnce*>& returnActors() {
    static std::map<const juce::TextEditor*, ReturnAtOnce*> actors;
    return actors;
}

class ReturnAtOnce final : public juce::KeyListener {
public:
    ReturnAtOnce(juce::TextEditor& line, std::function<void()> act) : line_(&line), act_(std::move(act)) {
        line.addKeyListener(this);
        returnActors()[&line] = this;
    }
    ~ReturnAtOnce() override {
        for (auto it = returnActors().begin(); it != returnActors().end();)
            it = it->second == this ? returnActors().erase(it) : std::next(it);
        if (line_ != nullptr) line_->removeKeyListener(this);
    }
    ReturnAtOnce(const ReturnAtOnce&) = delete;
    ReturnAtOnce& operator=(const ReturnAtOnce&) = delete;

    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        if (key != juce::KeyPress(juce::KeyPress::returnKey) || line_ == nullptr || line_->isReadOnly() || !act_)
            return false;
        act_();
        return true;
    }

private:
    juce::Component::SafePointer<juce::TextEditor> line_;
    std::function<void()> act_;
};

bool returnActs(juce::TextEditor& line, const juce::KeyPress& key) {
    const auto it = returnActors().find(&line);
    return it != returnActors().end() && it->second->keyPressed(key, &line);
}

}  // namespace

std::unique_ptr<juce::KeyListener> returnActsAtOnce(juce::TextEditor& line, std::function<void()> act) {
    return std::make_unique<ReturnAtOnce>(line, std::move(act));
}

namespace {

// The home around `c`, or the one a top-level window holds as its content.
KeyboardHome* homeOf(juce::Component* c) {
    for (auto* at = c; at != nullptr; at = at->getParentComponent())
        if (auto* home = dynamic_cast<KeyboardHome*>(at)) return home;
    if (auto* window = dynamic_cast<juce::ResizableWindow*>(c))
        return dynamic_cast<KeyboardHome*>(window->getContentComponent());
    return nullptr;
}

}  // namespace

// Each window is asked to the front in turn, the lowest first, so that the
// window manager, acting on the requests in order, leaves the top one on top.
// The framework's way (the top one to the front, each below it restacked
// under it) left a question over the chooser below the window just
// activated: the window manager, not the program, stacks the frames round
// them, and the restacking never reached it.
void bringModalWindowsToFront() {
    auto& modal = *juce::ModalComponentManager::getInstance();
    juce::ComponentPeer* above = nullptr;
    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* c = modal.getModalComponent(i))
            if (auto* peer = c->getPeer(); peer != nullptr && peer != above) {
                peer->toFront(false);
                above = peer;
            }
    if (above != nullptr) above->grabFocus();
}

namespace {

// A window the top box blocks has the X focus: the boxes to the front, the
// top one with the keys.
void bringBoxesBackFromABlockedWindow() {
    auto* top = juce::Component::getCurrentlyModalComponent();
    auto* topPeer = top != nullptr ? top->getPeer() : nullptr;
    // A menu on top takes its keys without the window focus.
    if (topPeer == nullptr || (topPeer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0) return;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        auto* c = desktop.getComponent(i);
        auto* peer = c->getPeer();
        if (peer == nullptr || peer == topPeer || !c->isShowing() ||
            (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0 ||
            !c->isCurrentlyBlockedByAnotherModalComponent())
            continue;
        if (peer->isFocused()) {
            bringModalWindowsToFront();
            return;
        }
    }
}

}  // namespace

KeyboardStaysWithTheBox::KeyboardStaysWithTheBox() {
    std::vector<unsigned long> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c->isShowing())
            if (auto* peer = c->getPeer();
                peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0)
                windows.push_back(
                    static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
    if (windows.empty()) return;
    watch_ = std::make_shared<platform::FocusWatch>(windows);
    if (watch_->fd() < 0) {
        watch_.reset();
        return;
    }
    // The loop may call back once more after this is gone (it gathers the
    // ready callbacks before it runs them): the watch is then gone too.
    juce::LinuxEventLoop::registerFdCallback(watch_->fd(), [watch = std::weak_ptr(watch_)](int) {
        if (auto w = watch.lock(); w != nullptr && w->focusCameIn()) bringBoxesBackFromABlockedWindow();
    });
}

KeyboardStaysWithTheBox::~KeyboardStaysWithTheBox() {
    // Before the connection closes, so that its descriptor, free again, is
    // never watched for another.
    if (watch_ != nullptr) juce::LinuxEventLoop::unregisterFdCallback(watch_->fd());
}

KeyboardReturn::KeyboardReturn()
    : before_(juce::Component::getCurrentlyFocusedComponent()),
      window_(before_ != nullptr ? before_->getTopLevelComponent()
                                 : static_cast<juce::Component*>(juce::TopLevelWindow::getActiveTopLevelWindow())) {
    if (auto* home = homeOf(before_ != nullptr ? before_.getComponent() : window_.getComponent()))
        home->keyboardLeaving(before_.getComponent());
}

namespace {

// The X window of `c`'s window; 0 without one.
unsigned long nativeWindowOf(juce::Component& c) {
    auto* peer = c.getPeer();
    if (peer == nullptr) return 0;
    return static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
}

// The X focus goes to `window` from the program's window that is closing
// (or from none), before that one's window goes. A window that goes with
// the focus leaves it to its window manager's frame, then to nothing; the
// window manager, seeing that, put it on a window of its own and only then
// on the window it picked, with times later than the program's own request
// through the framework, which they outranked: keys struck meanwhile were
// lost. The framework also asks for nothing when it counts the control as
// focused already (a box closed before it had the keyboard). Another
// program's window keeps the focus.
void giveWindowTheKeyboard(juce::Component& window) {
    if (!window.isShowing() || window.isCurrentlyBlockedByAnotherModalComponent()) return;
    const unsigned long to = nativeWindowOf(window);
    if (to == 0) return;
    std::vector<unsigned long> from;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != &window)
            if (const unsigned long w = nativeWindowOf(*c); w != 0) from.push_back(w);
    platform::giveKeyboardFrom(from, to);
}

}  // namespace

void KeyboardReturn::windowClosed() const {
    auto* before = before_.getComponent();
    if (auto* back = before != nullptr ? before->getTopLevelComponent() : window_.getComponent())
        giveWindowTheKeyboard(*back);
    if (auto* home = homeOf(before != nullptr ? before : window_.getComponent()))
        home->keyboardReturned(before);
    else if (before != nullptr && before->isShowing() && !before->isCurrentlyBlockedByAnotherModalComponent())
        before->grabKeyboardFocus();
    else if (auto* window = window_.getComponent();
             window != nullptr && window->isShowing() && !window->isCurrentlyBlockedByAnotherModalComponent())
        window->grabKeyboardFocus();
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c->isShowing()) c->repaint();
}

void showMessageBoxAsync(const juce::MessageBoxOptions& options, std::function<void(int)> onResult) {
    showMessageBoxAsync(options, {}, std::move(onResult));
}

void showMessageBoxAsync(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                         std::function<void(int)> onResult) {
    if (const auto& present = presenter()) {
        present(options, paths, std::move(onResult));
        return;
    }
    // The box is a window of its own. A click that answers it ends there:
    // the box is still up when the answer comes.
    auto box = std::make_shared<juce::Component::SafePointer<juce::Component>>();
    // Its text in lines that fit it (the framework's box breaks lines only
    // at spaces) and above its buttons, measured in the look the framework
    // draws it in.
    auto* associated = options.getAssociatedComponent();
    auto& look = associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    const bool icon = options.getIconType() != juce::MessageBoxIconType::NoIcon;
    const auto shown = options.withMessage(boxMessage(options.getTitle(), options.getMessage(), icon, associated, look, paths));
    // The framework's box, as its own showing makes it, but in a window made
    // once it is laid out.
    auto* window = look.createAlertWindow(shown.getTitle(), shown.getMessage(), shown.getButtonText(0),
                                          shown.getButtonText(1), shown.getButtonText(2), shown.getIconType(),
                                          shown.getNumButtons(), associated);
    // Whatever look made it: the framework's own (a chooser's) grows its box
    // about its centre too.
    keepOnItsScreen(*window);
    makeBoxWindowAtItsSize(*window);
    *box = window;
    enterModalStateUntilAnswered(*window, [callback = std::move(onResult), back = KeyboardReturn(), box](int result) {
        if (auto* up = box->getComponent()) swallowRestOfClick(*up);
        back.windowClosed();
        if (callback) callback(result);
    });
}

void makeBoxWindowAtItsSize(juce::TopLevelWindow& box) {
    if (!box.isOnDesktop() || box.isVisible()) return;
    box.removeFromDesktop();
    box.addToDesktop();
    stackOverWhatItBlocks(box);
}

namespace {

// The box of a question whose answers but the last (Cancel) replace or
// discard something. The framework's box put Return on its first button: a
// shortcut of its own, and the first button in focus order, which its
// window's activation handed the keyboard to. Its keys also went by where
// the keyboard was: once the window manager activated the main window after
// the box came up (as it does after a chooser closes), the keyboard sat on a
// control of that window, the keys went to the box through the framework's
// modal rule, and Tab moved nothing in the box, so Tab and then Return
// cancelled. Here the box keeps its own place for the keyboard: Cancel, until
// the user moves it with Tab; Return answers that place and Escape cancels,
// whichever window the key reached and whatever the activation focused. The
// button at that place shows the focus ring.
class ReplaceQuestionBox final : public juce::AlertWindow,
                                 private juce::KeyListener,
                                 private juce::FocusChangeListener {
public:
    ReplaceQuestionBox(const juce::MessageBoxOptions& options, const juce::StringArray& paths)
        : juce::AlertWindow(options.getTitle(), {}, options.getIconType(), options.getAssociatedComponent()) {
        const int count = options.getNumButtons();
        jassert(count >= 2);
        // Its text in lines that fit it, as every box's; laid out from none,
        // so that the box is no taller than that text needs.
        setMessage(boxMessage(options.getTitle(), options.getMessage(),
                              options.getIconType() != juce::MessageBoxIconType::NoIcon,
                              options.getAssociatedComponent(), getLookAndFeel(), paths));
        // The framework's results: 1, 2, ... in order, 0 for the last.
        for (int i = 0; i < count; ++i) addButton(options.getButtonText(i), i + 1 < count ? i + 1 : 0);
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child)) buttons_.push_back(button);
        std::sort(buttons_.begin(), buttons_.end(), [](juce::Button* a, juce::Button* b) {
            return (a->getCommandID() == 0 ? 1000 : a->getCommandID()) <
                   (b->getCommandID() == 0 ? 1000 : b->getCommandID());
        });
        // Cancel first, for the window's activation; Tab goes on to the
        // first answer and round.
        for (size_t i = 0; i + 1 < buttons_.size(); ++i) buttons_[i]->setExplicitFocusOrder(static_cast<int>(i) + 2);
        keyboardAt_ = buttons_.size() - 1;
        // A key reaches the button with the keyboard first, else the box.
        addKeyListener(this);
        for (auto* button : buttons_) button->addKeyListener(this);
        juce::Desktop::getInstance().addFocusChangeListener(this);
    }
    ~ReplaceQuestionBox() override {
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        removeKeyListener(this);
        for (auto* button : buttons_) button->removeKeyListener(this);
    }

    void giveKeyboardToItsPlace() {
        if (place()->isShowing()) place()->grabKeyboardFocus();
    }

private:
    juce::Button* place() const { return buttons_[keyboardAt_]; }

    // The ring on the button with the keyboard, whatever look draws the box.
    void paintOverChildren(juce::Graphics& g) override {
        for (auto* button : buttons_) {
            const juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(button->getPosition());
            paintFocusRing(g, *button, 6.0f);
        }
    }

    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        if (!isCurrentlyModal(false)) return false;
        if (key.isKeyCode(juce::KeyPress::returnKey)) {
            exitModalState(place()->getCommandID());
            return true;
        }
        if (key.isKeyCode(juce::KeyPress::escapeKey)) {
            exitModalState(0);
            return true;
        }
        // Whatever Ctrl or Alt the framework counts as held: it counts a
        // modifier let go while the window manager held the keyboard (the
        // Alt of alt+F4) as held until the next key event of that modifier
        // or of the mouse, and the same Tab must move the same way on every
        // road. Shift+Tab goes back.
        if (key.isKeyCode(juce::KeyPress::tabKey)) {
            const size_t n = buttons_.size();
            keyboardAt_ = (keyboardAt_ + (key.getModifiers().isShiftDown() ? n - 1 : 1)) % n;
            giveKeyboardToItsPlace();
            return true;
        }
        return false;
    }
    using juce::AlertWindow::keyPressed;

    // The window's activation puts the keyboard on the box's first control,
    // or on the one it last had, and the activation of a window the box
    // blocks on the control that window remembered: only Tab moves it, so
    // it goes back to where Tab left it. Another program's window keeps it.
    // With another box up over this one, that box has it: the activation of
    // this box's window had put it, and the ring, on a button here, while
    // the keys went to the box on top.
    void globalFocusChanged(juce::Component* focused) override {
        if (focused == nullptr) return;
        const bool here = focused == this || isParentOf(focused);
        if (!isCurrentlyModal(true)) {
            if (here && isCurrentlyModal(false))
                if (auto* top = juce::Component::getCurrentlyModalComponent()) top->grabKeyboardFocus();
            return;
        }
        if (focused != place() && (here || focused->isCurrentlyBlockedByAnotherModalComponent()))
            giveKeyboardToItsPlace();
    }

    std::vector<juce::Button*> buttons_;  // in the options' order; Cancel last
    size_t keyboardAt_ = 0;               // where Return answers: Cancel until Tab
};

juce::MessageBoxOptions replaceOptions(const ReplaceZemQuestion& asked, juce::Component* associated) {
    return juce::MessageBoxOptions()
        .withIconType(juce::MessageBoxIconType::QuestionIcon)
        .withTitle(asked.title)
        .withMessage(asked.question)
        .withButton(asked.replaceButton)
        .withButton(asked.cancelButton)
        .withAssociatedComponent(associated);
}

}  // namespace

void showReplaceQuestionBox(const juce::MessageBoxOptions& options, std::function<void(int)> onResult) {
    showReplaceQuestionBox(options, {}, std::move(onResult));
}

void showReplaceQuestionBox(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                            std::function<void(int)> onResult) {
    auto* box = new ReplaceQuestionBox(options, paths);
    makeBoxWindowAtItsSize(*box);
    juce::Component::SafePointer<juce::Component> shown(box);
    enterModalStateUntilAnswered(*box, [onResult = std::move(onResult), back = KeyboardReturn(), shown](int result) {
        // A click that answers it ends there: the box is still up when the
        // answer comes.
        if (auto* window = shown.getComponent()) swallowRestOfClick(*window);
        back.windowClosed();
        if (onResult) onResult(result);
    });
    // Keys typed before the window manager activates the box reach it
    // through the window that has them; the box's place is Cancel already.
    box->giveKeyboardToItsPlace();
}

void askBeforeGivingUp(const juce::MessageBoxOptions& options, std::function<void(int)> onResult) {
    askBeforeGivingUp(options, {}, std::move(onResult));
}

void askBeforeGivingUp(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                       std::function<void(int)> onResult) {
    if (const auto& present = presenter()) {
        present(options, paths, std::move(onResult));
        return;
    }
    showReplaceQuestionBox(options, paths, std::move(onResult));
}

void askBeforeReplacing(const juce::MessageBoxOptions& options, std::function<void()> replace) {
    askBeforeReplacing(options, {}, std::move(replace));
}

void askBeforeReplacing(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                        std::function<void()> replace) {
    askBeforeGivingUp(options, paths, [replace = std::move(replace)](int button) {
        if (button == 1 && replace) replace();
    });
}

void askToReplaceZem(const ReplaceZemQuestion& asked, juce::Component* associated, std::function<void()> replace) {
    askBeforeReplacing(replaceOptions(asked, associated), asked.paths, std::move(replace));
}

}  // namespace vt6::ui::widgets
