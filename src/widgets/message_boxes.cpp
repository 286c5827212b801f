#include "widgets/message_boxes.hpp"

#include <memory>

#include "widgets/closing_click.hpp"

namespace vt6::ui::widgets {

namespace {

MessageBoxPresenter& presenter() {
    static MessageBoxPresenter current;
    return current;
}

}  // namespace

void setMessageBoxPresenter(MessageBoxPresenter next) { presenter() = std::move(next); }

void restoreKeyboardFocus(juce::Component* before) {
    if (before != nullptr && before->isShowing() && !before->isCurrentlyBlockedByAnotherModalComponent())
        before->grabKeyboardFocus();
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

KeyboardReturn::KeyboardReturn()
    : before_(juce::Component::getCurrentlyFocusedComponent()),
      window_(before_ != nullptr ? before_->getTopLevelComponent()
                                 : static_cast<juce::Component*>(juce::TopLevelWindow::getActiveTopLevelWindow())) {
    if (auto* home = homeOf(before_ != nullptr ? before_.getComponent() : window_.getComponent()))
        home->keyboardLeaving(before_.getComponent());
}

void KeyboardReturn::windowClosed() const {
    auto* before = before_.getComponent();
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
    if (const auto& present = presenter()) {
        present(options, std::move(onResult));
        return;
    }
    // The box is a window of its own. A click that answers it ends there:
    // the box is still up when the answer comes.
    auto box = std::make_shared<juce::Component::SafePointer<juce::Component>>();
    juce::AlertWindow::showAsync(options,
                                 [callback = std::move(onResult), back = KeyboardReturn(), box](int result) {
                                     if (auto* shown = box->getComponent()) swallowRestOfClick(*shown);
                                     back.windowClosed();
                                     if (callback) callback(result);
                                 });
    *box = juce::ModalComponentManager::getInstance()->getModalComponent(0);
}

namespace {

juce::MessageBoxOptions replaceOptions(const juce::String& message, juce::Component* associated) {
    return juce::MessageBoxOptions()
        .withIconType(juce::MessageBoxIconType::QuestionIcon)
        .withTitle("Replace zem")
        .withMessage(message)
        .withButton("Replace")
        .withButton("Cancel")
        .withAssociatedComponent(associated);
}

void askReplace(const juce::String& message, juce::Component* associated, std::function<void()> replace) {
    showMessageBoxAsync(replaceOptions(message, associated), [replace = std::move(replace)](int button) {
        if (button == 1 && replace) replace();
    });
}

}  // namespace

void askToReplaceZem(const juce::String& fileName, juce::Component* associated, std::function<void()> replace) {
    askReplace(fileName + " already exists. Replace it?", associated, std::move(replace));
}

void askToReplaceChangedZem(const juce::String& fileName, juce::Component* associated,
                            std::function<void()> replace) {
    askReplace(fileName + " changed on disk since it was opened. Replacing it discards those changes. Replace it?",
               associated, std::move(replace));
}

void askToReplaceUnwritableZem(const juce::String& message, juce::Component* associated,
                               std::function<void()> replace) {
    const auto options = replaceOptions(message, associated);
    auto answered = [replace = std::move(replace)](int button) {
        if (button == 1 && replace) replace();
    };
    if (const auto& present = presenter()) {
        present(options, std::move(answered));
        return;
    }
    // The framework's two-button box puts Return on its first button and
    // Escape on its second; here both keys cancel. A button with the
    // keyboard takes Return itself, and once its window is activated the
    // box hands the keyboard to its first button in focus order, the
    // leftmost of equals: Replace, so Return replaced the file. Cancel comes
    // first; Replace is a click, or Tab and then Return.
    auto* box = new juce::AlertWindow(options.getTitle(), options.getMessage(), options.getIconType(), associated);
    box->addButton("Replace", 1);
    box->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
    juce::Button* cancel = nullptr;
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child)) {
            if (button->getButtonText() == "Cancel")
                cancel = button;
            else
                button->setExplicitFocusOrder(2);
        }
    juce::Component::SafePointer<juce::Component> shown(box);
    box->enterModalState(true,
                         juce::ModalCallbackFunction::create(
                             [answered = std::move(answered), back = KeyboardReturn(), shown](int result) {
                                 if (auto* window = shown.getComponent()) swallowRestOfClick(*window);
                                 back.windowClosed();
                                 answered(result);
                             }),
                         true);
    if (cancel != nullptr) cancel->grabKeyboardFocus();
}

}  // namespace vt6::ui::widgets
