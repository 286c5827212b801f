// Closing the editor and opening the sample editor.
#include "editor/ui/zem_edit_overlay.hpp"

#include "editor/ui/sample_editor.hpp"
#include "editor/ui/user_messages.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::ui::zemedit {

// Passes closeNow as the action, so Discard drops the snapshot and then closes, and Save closes
// only once the save has succeeded.
void ZemEditOverlay::doClose() {
    runAskingToSave("The loaded zem has unsaved changes. Save them before closing the editor?",
                    &ZemEditOverlay::closeNow);
}

void ZemEditOverlay::runAskingToSave(const char* question, void (ZemEditOverlay::*action)()) {
    // Runs before the dirty check, so that a rename or level still being typed counts as an
    // unsaved change and goes into the save.
    commitTypedText();
    // A clean document runs the action at once, with no box and no snapshot discarded.
    if (!document().dirty()) {
        (this->*action)();
        return;
    }
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::QuestionIcon)
                             .withTitle("Unsaved changes")
                             .withMessage(question)
                             .withButton("Save")
                             .withButton("Discard")
                             .withButton("Cancel")
                             .withAssociatedComponent(this);
    // The answer comes later, from a box that does not block; the overlay may be deleted by then,
    // so every answer checks it first.
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    widgets::showMessageBoxAsync(options, [safe, action](int result) {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        // Result 1 is Save and 2 is Discard. Any other result, Cancel included, leaves the
        // document and the editor as they are.
        if (result == 1) {
            // The host runs this only after the save succeeded.
            self->doSave([safe, action] {
                // The save may finish through the host after this callback has returned, so the
                // overlay is looked up again before the action runs.
                if (auto* again = safe.getComponent()) (again->*action)();
            });
        } else if (result == 2) {
            // The key is read before the action runs, while the path and name it is made from are
            // still the old document's.
            if (self->deps.discardSnapshot) self->deps.discardSnapshot(self->snapshotKey());
            (self->*action)();
        }
    });
}

void ZemEditOverlay::commitTypedText() {
    // A focus loss commits only once its posted message comes round, after
    // whatever caused it has already read the document. A commit may rebuild
    // the columns or close the panel, so each is held safely.
    std::vector<juce::Component::SafePointer<BandColumn>> renaming;
    // Columns are collected before any commit, because a commit may rebuild `columns` and so
    // destroy the objects being walked; a destroyed column's SafePointer reads null and is
    // skipped.
    for (const auto& column : columns)
        if (column->renameEditor.isVisible()) renaming.emplace_back(column.get());
    for (auto& column : renaming)
        if (column != nullptr) column->commitRename();
    const juce::Component::SafePointer<ChannelLevelPanel> panel(levelPanel.get());
    // Before each slider the panel must still exist and still be the current one, because an
    // earlier commit may have closed or replaced it.
    for (size_t i = 0; panel != nullptr && panel.getComponent() == levelPanel.get() && i < panel->sliderCount(); ++i) {
        auto& entry = panel->slider(i).valueEntry();
        // Text that is no number is dropped, as when the box loses focus.
        if (entry.isOpen() && !entry.commit()) entry.close();
    }
}

void ZemEditOverlay::closeNow() {
    // Without a host callback, closing does nothing.
    if (deps.onClose) deps.onClose();
}

namespace {

void showCannotEdit(juce::Component* owner, const fmt::ErrorInfo& error) {
    // An unsupported-scheme error shows its own message; any other failure shows the general text
    // about the sample's audio.
    const std::string text = error.code == fmt::ErrorCode::UnsupportedScheme ? error.message
                                                                              : maker::sampleEditorAudioErrorText();
    widgets::showMessageBoxAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                     .withTitle("Cannot edit this sample")
                                     .withMessage(juce::String::fromUTF8(text.c_str()))
                                     .withButton("OK")
                                     .withAssociatedComponent(owner));
}

}  // namespace

void ZemEditOverlay::openSampleEditor(uint64_t uid) {
    // Only one editor or one load at a time: a request while either is under way is ignored, not
    // queued.
    if (sampleEditor != nullptr || sampleLoad.busy) return;
    const auto* sample = document().sampleByUid(uid);
    if (sample == nullptr) return;

    // Copying or decoding a long take, and measuring it, runs on a worker;
    // the window stays live with a wait cursor meanwhile.
    auto request = viewModel.sampleAudioRequest(uid);
    // A request that cannot be built fails here, on the message thread, and no worker starts.
    if (!request.ok()) {
        showCannotEdit(this, request.error());
        return;
    }
    sampleLoad.busy = true;
    setMouseCursor(juce::MouseCursor::WaitCursor);
    // busy is cleared only on the message thread after the worker has posted its result, so any
    // earlier thread has ended or is ending, and this join does not wait long.
    if (sampleLoad.thread.joinable()) sampleLoad.thread.join();
    // The audio revision seen now lets the result be thrown away if the sample gets new audio
    // while it loads.
    const uint32_t revision = sample->audioRevision;
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    sampleLoad.thread = std::thread([safe, uid, revision, request = std::move(request).value()] {
        // The result and the prebuilt data are held by shared pointers so that the posted lambda,
        // which must be copyable, can carry them.
        auto loaded = std::make_shared<fmt::Result<fmt::SampleAudio>>(logic::ZemEditViewModel::loadSampleAudio(request));
        // What the editor's levels and the views' first paint read, built here.
        auto prebuilt = std::make_shared<SampleEditorPrebuilt>();
        if (loaded->ok()) {
            const auto& audio = loaded->value();
            const auto view = InterleavedAudioView::of(audio.samples, audio.channels, audio.sampleRate);
            prebuilt->meter.build(view);
            auto extremes = std::make_shared<SourceExtremes>();
            extremes->build(view);
            prebuilt->extremes = std::move(extremes);
        }
        juce::MessageManager::callAsync([safe, uid, revision, loaded, prebuilt] {
            auto* self = safe.getComponent();
            if (self == nullptr) return;
            // busy and the cursor are reset before the checks below, so a discarded result still
            // leaves the editor free for a new request.
            self->sampleLoad.busy = false;
            self->setMouseCursor(juce::MouseCursor::NormalCursor);
            // The sample went away or got other audio meanwhile: nothing to edit.
            const auto* now = self->document().sampleByUid(uid);
            // A sample that was removed, got new audio, or already has an open editor leaves
            // nothing to mount; the loaded audio is dropped.
            if (now == nullptr || now->audioRevision != revision || self->sampleEditor != nullptr) return;
            if (!loaded->ok()) {
                showCannotEdit(self, loaded->error());
                return;
            }
            self->mountSampleEditor(uid, std::move(*loaded).value(), std::move(*prebuilt));
        });
    });
}

void ZemEditOverlay::mountSampleEditor(uint64_t uid, fmt::SampleAudio audio, SampleEditorPrebuilt prebuilt) {
    auto& doc = document();
    const auto* sample = doc.sampleByUid(uid);
    if (sample == nullptr) return;

    SampleEditorDeps d;
    d.name = doc.sampleLabel(*sample, doc.samplePosition(*sample));
    const int32_t band = doc.bandIndexOf(sample->bandId);
    // A sample whose band index is out of range is given no group name.
    if (band >= 0 && static_cast<size_t>(band) < doc.bands.size())
        d.groupName = groupDisplayName(doc.bands[static_cast<size_t>(band)], band);
    d.colour = Theme::instance().categoryColour(deps.colourCategory).getARGB();
    d.channels = audio.channels;
    d.sampleRate = audio.sampleRate;
    d.audio = std::move(audio.samples);
    d.bitDepth = static_cast<int32_t>(sample->bits);
    d.regionStart = static_cast<int64_t>(sample->regionStart);
    d.regionEnd = static_cast<int64_t>(sample->regionEnd);
    d.previewRate = deps.previewSampleRate;

    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    // Each callback holds only a SafePointer and checks both the overlay and the preview service,
    // so the editor can call it at any time without a crash.
    d.play = [safe](std::span<const float> samples, int channels, int rate) {
        auto* self = safe.getComponent();
        if (self != nullptr && self->deps.previewService != nullptr)
            self->deps.previewService->play(samples.data(), samples.size(), channels, rate);
    };
    d.playStream = [safe](std::shared_ptr<lib::StreamedAudio> audio) {
        auto* self = safe.getComponent();
        return self != nullptr && self->deps.previewService != nullptr &&
               self->deps.previewService->playStreamed(std::move(audio));
    };
    d.stop = [safe] {
        auto* self = safe.getComponent();
        if (self != nullptr && self->deps.previewService != nullptr) self->deps.previewService->stop();
    };
    // A playhead callback is set only when the host supplies one; inside it, the host's callback
    // is checked again on each call.
    if (deps.playhead) {
        d.playhead = [safe] {
            SampleEditorDeps::Playhead p;
            auto* self = safe.getComponent();
            if (self == nullptr || !self->deps.playhead) return p;
            const auto h = self->deps.playhead();
            p.playing = h.playing != 0;
            p.position = static_cast<uint32_t>(h.position);
            p.length = static_cast<int32_t>(h.length);
            return p;
        };
    }
    d.apply = [safe, uid](std::vector<float> edited, int channels, int rate, int64_t start, int64_t end) {
        auto* self = safe.getComponent();
        if (self == nullptr) return false;
        bool ok = false;
        // Empty audio means that only the region changed; the sample's audio stays as it is.
        if (edited.empty()) {
            const auto* current = self->document().sampleByUid(uid);
            if (current == nullptr || start < 0 || end <= start) return false;
            const auto frames = static_cast<int64_t>(current->frames);
            const auto regionEnd = static_cast<int64_t>(current->regionEnd);
            // A region end of 0 or past the end of the sample means the whole sample. For example,
            // with frames = 48000 and regionEnd = 0, shownEnd is 48000, so start 0 and end 48000
            // with regionStart 0 returns true and records no step.
            const int64_t shownEnd = regionEnd >= 1 && regionEnd <= frames ? regionEnd : frames;
            // A region the sample already plays needs no step; the document
            // would refuse it and the user would read that as a failure.
            if (static_cast<int64_t>(current->regionStart) == start && shownEnd == end) return true;
            ok = self->document().setSampleAudio(uid, static_cast<uint64_t>(start), static_cast<uint64_t>(end));
        } else {
            ok = self->viewModel.replaceSampleAudio(uid, std::move(edited), channels, rate,
                                                    static_cast<uint64_t>(start), static_cast<uint64_t>(end));
        }
        // The view is refreshed even when the edit was refused.
        self->refreshAfterCommand();
        return ok;
    };
    // The work is split in two: encoding happens on the editor's worker, and the returned closure
    // applies the result on the message thread, where the overlay and the document may be touched.
    d.prepareApply = [safe, uid](std::vector<float> edited, int channels, int rate, int64_t start,
                                 int64_t end) -> std::function<bool()> {
        // On the editor's worker: only the encoding, no overlay state.
        auto prepared = std::make_shared<logic::ZemEditViewModel::PreparedEdit>(
            logic::ZemEditViewModel::prepareEdit(std::move(edited), channels, rate));
        return [safe, uid, prepared, start, end] {
            auto* self = safe.getComponent();
            if (self == nullptr) return false;
            const bool ok = self->viewModel.replaceSampleAudio(uid, std::move(*prepared), static_cast<uint64_t>(start),
                                                               static_cast<uint64_t>(end));
            self->refreshAfterCommand();
            return ok;
        };
    };
    d.close = [safe] {
        // Never destroy the editor inside its own callback.
        juce::MessageManager::callAsync([safe] {
            if (auto* self = safe.getComponent()) self->closeSampleEditor();
        });
    };

    auto editor = std::make_unique<SampleEditor>(std::move(d), std::move(prebuilt));
    auto* shown = editor.get();
    // The overlay owns the editor. The editor covers the whole overlay and takes the keyboard.
    sampleEditor = std::move(editor);
    addAndMakeVisible(*shown);
    shown->setBounds(0, 0, getWidth(), getHeight());
    shown->toFront(true);
    shown->grabKeyboardFocus();
    // While the editor is open, the host's undo and redo act on the editor's own history.
    if (deps.onUndoManager) deps.onUndoManager(&shown->undoManager);
}

void ZemEditOverlay::closeSampleEditor() {
    if (sampleEditor == nullptr) return;
    // The host gets the overlay's undo manager back before the editor, which owns the other one,
    // is destroyed.
    if (deps.onUndoManager) deps.onUndoManager(&undoManager());
    removeChildComponent(sampleEditor.get());
    sampleEditor.reset();
    grabKeyboardFocus();
    // Edits applied in the editor may have changed the document, so the whole view is rebuilt.
    refreshAll();
}

juce::Component* ZemEditOverlay::keyboardTarget() noexcept {
    return sampleEditor != nullptr ? sampleEditor.get() : static_cast<juce::Component*>(this);
}

bool ZemEditOverlay::sampleEditorHasUnappliedChanges() const {
    const auto* editor = dynamic_cast<const SampleEditor*>(sampleEditor.get());
    // Unapplied means the editor's state differs from the state it last applied; with no sample
    // editor open the answer is false.
    return editor != nullptr && !(editor->state == editor->appliedState);
}

}  // namespace vt6::ui::zemedit
