// The one gate in front of every action that replaces or leaves the open zem:
// opening another file, starting a new one, RESET and quitting.
#include <utility>

#include "app/main_component.hpp"
#include "editor/ui/user_messages.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {

namespace {

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

}  // namespace

bool MainComponent::sampleEditPending() const {
    return overlay_ != nullptr && overlay_->sampleEditorHasUnappliedChanges();
}

void MainComponent::protectChanges(std::function<void()> action, bool resetting) {
    if (busy_ || !action) return;
    // A box or chooser is up over the window (the window's close button is
    // the one road here then): it is answered first, one question at a
    // time, and comes back above the window. "Unsaved changes" over a
    // question about this save started the same save, and its question,
    // a second time.
    if (isCurrentlyBlockedByAnotherModalComponent()) {
        ui::widgets::bringModalWindowsToFront();
        return;
    }
    if (sampleEditPending()) {
        // Its edits are not in the document yet, so saving could not keep
        // them: the user settles them in the sample editor first.
        showMessage(utf8(sampleEditorTitle()), utf8(sampleEditorBeforeLeavingText()));
        return;
    }
    // A name or value still being typed counts as a change to keep.
    if (overlay_ != nullptr) overlay_->commitTypedText();
    if (overlay_ == nullptr || !overlay_->document().dirty()) {
        action();
        return;
    }
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::InfoIcon)
                             .withTitle(utf8(unsavedChangesTitle()))
                             .withMessage(utf8(saveChangesQuestionText()))
                             .withButton(utf8(saveButtonText()))
                             .withButton(utf8(discardButtonText()))
                             .withButton(utf8(cancelButtonText()))
                             .withAssociatedComponent(this);
    juce::Component::SafePointer<MainComponent> safe(this);
    auto answered = [safe, action = std::move(action)](int result) {
        auto* self = safe.getComponent();
        // A second quit request can answer its own box first and start a
        // save: this answer then waits for nothing and is dropped.
        if (self == nullptr || self->busy_) return;
        if (result == 1)
            self->save(false, action);  // the action runs only after a successful save
        else if (result == 2)
            action();
    };
    // Before RESET both answers give something up: Save the file RESET goes
    // back to, Discard the edits. Elsewhere Save keeps everything.
    if (resetting)
        ui::widgets::askBeforeGivingUp(options, std::move(answered));
    else
        ui::widgets::showMessageBoxAsync(options, std::move(answered));
}

void MainComponent::requestQuit() {
    if (busy_) {
        // An import stops at its next decoded block; the quit then goes the
        // usual way (timerCallback). A save is never cut short.
        if (importing_) {
            cancelFlag_ = true;
            quitAfterJob_ = true;
        }
        return;
    }
    protectChanges([safe = juce::Component::SafePointer<MainComponent>(this)] {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        if (self->quitAction_)
            self->quitAction_();
        else
            juce::JUCEApplicationBase::quit();
    });
}

}  // namespace vt6::maker
