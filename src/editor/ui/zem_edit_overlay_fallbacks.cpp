// What the overlay does itself when its host leaves a callback empty: new,
// reset, adding samples from audio, snapshots of unsaved work and saving.
#include <algorithm>

#include "audio/codec.hpp"
#include "editor/logic/save_destination.hpp"
#include "editor/ui/extract_hits.hpp"
#include "editor/ui/listening_box.hpp"
#include "editor/ui/replace_question.hpp"
#include "editor/ui/user_messages.hpp"
#include "editor/ui/zem_edit_overlay.hpp"
#include "widgets/menus.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/window_stack.hpp"
#include "platform/file_info.hpp"
#include "platform/file_content.hpp"
#include "platform/paths.hpp"

namespace vt6::ui::zemedit {

namespace {

// More decoded audio than one sample may hold is refused before conversion.
constexpr uint64_t kMaxDecodedFloatBytes = 256ull * 1024 * 1024;

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

// The box that names the zem to save. The window it blocks, activated by the
// window manager, has its keyboard put back on the control it remembered:
// the keys then reached the box, which typed nothing. The keyboard goes on
// to the box's name line.
class SaveNameBox final : public juce::AlertWindow, private juce::FocusChangeListener {
public:
    SaveNameBox(const juce::String& message, juce::Component* blocked)
        : juce::AlertWindow(utf8(maker::saveZemTitle()), message, juce::MessageBoxIconType::NoIcon, blocked) {
        juce::Desktop::getInstance().addFocusChangeListener(this);
    }
    ~SaveNameBox() override { juce::Desktop::getInstance().removeFocusChangeListener(this); }

    void keepKeyboardIn(juce::Component& line) { line_ = &line; }

    // Save, by its click or by Return in `line`, runs `save` as the click
    // or the key is read, once, with the box ended by kSavedAtOnce. Read
    // from the framework's callback, which comes after every key already
    // typed has been read, the name had taken the keys typed on after
    // Return or after the click (the click leaves the keyboard in the
    // line): "Kick5.zem" for "Kick".
    static constexpr int kSavedAtOnce = 2;
    void saveAtOnce(juce::TextEditor& line, std::function<void()> save) {
        save_ = std::move(save);
        returnAtOnce_ = widgets::returnActsAtOnce(line, [this] { saveNow(); });
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getCommandID() == 1)
                button->onClick = [this] { saveNow(); };
    }

private:
    void saveNow() {
        if (!isCurrentlyModal(false) || !save_) return;
        exitModalState(kSavedAtOnce);
        save_();
    }

    // Also when the framework made the window anew after it was sized.
    void broughtToFront() override {
        juce::AlertWindow::broughtToFront();
        widgets::stackOverWhatItBlocks(*this);
    }

    // A key the box itself heard is the name line's; the box's own keys
    // (a button's) where the line takes none.
    bool keyPressed(const juce::KeyPress& key) override {
        return widgets::keyToItsControl(*this, line_, key) || juce::AlertWindow::keyPressed(key);
    }

    void globalFocusChanged(juce::Component* focused) override {
        if (focused == nullptr || line_ == nullptr || !isCurrentlyModal(true)) return;
        if (focused != this && !isParentOf(focused) && focused->isCurrentlyBlockedByAnotherModalComponent() &&
            line_->isShowing())
            line_->grabKeyboardFocus();
    }

    juce::Component::SafePointer<juce::Component> line_;
    widgets::KeyboardStaysWithTheBox keyboardStays_;
    std::function<void()> save_;
    std::unique_ptr<juce::KeyListener> returnAtOnce_;
};

}  // namespace

// ---------------------------------------------------------------- NEW, RESET

void ZemEditOverlay::doNew() {
    runAskingToSave(maker::newZemUnsavedQuestionText().c_str(), &ZemEditOverlay::startNewDocument);
}

void ZemEditOverlay::startNewDocument() {
    viewModel.newDocument();
    deps.filePath.clear();
    deps.model.reset();
    deps.restoredSnapshot = false;
    deps.originalPath.clear();
    // The old document's commands must never be applied to the new one.
    undoManager().clearUndoHistory();
    rebuildStructure();
    notifyDirtyChanged();
}

void ZemEditOverlay::doReset() {
    if (!document().dirty()) {
        resetDocument();
        return;
    }
    const auto options =
        juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::QuestionIcon)
            .withTitle(utf8(maker::resetZemTitle()))
            .withMessage(utf8(maker::resetQuestionText()))
            .withButton(utf8(maker::resetButtonText()))
            .withButton(utf8(maker::cancelButtonText()))
            .withAssociatedComponent(this);
    // Reset discards the edits: Return and Escape cancel.
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    widgets::askBeforeReplacing(options, [safe] {
        if (auto* self = safe.getComponent()) self->resetDocument();
    });
}

void ZemEditOverlay::resetDocument() {
    const std::string key = snapshotKey();
    if (deps.discardSnapshot) deps.discardSnapshot(key);
    reloadFromSource();
    undoManager().clearUndoHistory();
}

// ------------------------------------------------------------ add from audio

void ZemEditOverlay::showAddFromAudioMenu() {
    juce::PopupMenu menu;
    menu.addItem(1, utf8(maker::extractLiveMenuText()), static_cast<bool>(deps.setCaptureEnabled));
    menu.addItem(2, utf8(maker::addFromFileMenuText()), static_cast<bool>(deps.chooseAudioFile));
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    widgets::showMenuAsync(menu, juce::PopupMenu::Options().withTargetComponent(&importButton), [safe](int result) {
        if (auto* self = safe.getComponent()) self->applyAddFromAudioChoice(result);
    });
}

void ZemEditOverlay::applyAddFromAudioChoice(int result) {
    if (result == 1) {
        startLiveCapture();
    } else if (result == 2 && deps.chooseAudioFile && deps.decodeAudioFile) {
        juce::Component::SafePointer<ZemEditOverlay> safe(this);
        deps.chooseAudioFile([safe](const juce::File& file) {
            if (auto* self = safe.getComponent()) self->extractFileHits(file);
        });
    }
}

void ZemEditOverlay::extractFileHits(const juce::File& file) {
    const std::string path = file.getFullPathName().toStdString();
    if (path.empty() || !deps.decodeAudioFile) return;
    const std::string fileName = platform::fileNamePart(path);
    auto decoded = deps.decodeAudioFile(file);
    if (!decoded.ok() || decoded->bitsPerSample < 8) {
        showFallbackMessage(utf8(maker::cannotAddSamplesTitle()), utf8(maker::importRefusalText(0, fileName)), true);
        return;
    }
    const DecodedAudioFile& audio = decoded.value();
    const uint64_t count = audio.pcm.size() / static_cast<uint64_t>(audio.bitsPerSample / 8);
    if (count > kMaxDecodedFloatBytes / sizeof(float)) {
        showFallbackMessage(utf8(maker::cannotAddSamplesTitle()), utf8(maker::importRefusalText(2, fileName)), true);
        return;
    }
    std::vector<float> samples(static_cast<size_t>(count));
    fmt::pcmToFloat(audio.pcm.data(), audio.pcm.size(), audio.bitsPerSample, count, samples.data());
    captureConsumedEnd = 0;
    extractHits(samples, audio.channels, audio.sampleRate, utf8(platform::fileStem(path)), 0, -1);
}

int ZemEditOverlay::extractHits(std::span<const float> samples, int channels, int sampleRate,
                                const juce::String& baseName, int64_t firstFrame, int64_t lastFrame) {
    const int added = extractHitsInto(viewModel, samples, channels, sampleRate, baseName.toStdString(), firstFrame,
                                      lastFrame, captureConsumedEnd);
    if (added > 0) refreshAfterCommand();
    return added;
}

void ZemEditOverlay::startLiveCapture() {
    if (!deps.setCaptureEnabled || !deps.pullCapture) return;
    captureBuffer.clear();
    captureConsumedEnd = 0;
    auto box = std::make_unique<ListeningBox>();
    box->onCancel = [this] { stopLiveCapture(); };
    listeningBox = std::move(box);
    addAndMakeVisible(*listeningBox);
    listeningBox->setCentrePosition(getWidth() / 2, getHeight() / 2);
    repaint();
    deps.setCaptureEnabled(true);
    captureSwitch.set = deps.setCaptureEnabled;
    liveCaptureTimer.function = [this] { captureTick(); };
    liveCaptureTimer.startTimer(200);
}

void ZemEditOverlay::captureTick() {
    if (!deps.pullCapture) return;
    deps.pullCapture(captureBuffer);
    const int added = captureStep(viewModel, captureBuffer, captureConsumedEnd, deps.previewSampleRate,
                                  document().name);
    if (added > 0) refreshAfterCommand();
    if (auto* box = dynamic_cast<ListeningBox*>(listeningBox.get())) {
        box->message = utf8(maker::capturedSoFarText(viewModel.addedPayloads.size(), added));
        box->repaint();
    }
}

void ZemEditOverlay::stopLiveCapture() {
    liveCaptureTimer.stopTimer();
    captureSwitch.set = nullptr;
    if (deps.setCaptureEnabled) deps.setCaptureEnabled(false);
    if (!captureBuffer.empty())
        extractHits(captureBuffer, 1, static_cast<int>(deps.previewSampleRate), utf8(document().name),
                    captureConsumedEnd, -1);
    // The box's own button got us here: delete it after its click returns.
    if (listeningBox != nullptr) {
        removeChildComponent(listeningBox.get());
        juce::MessageManager::callAsync([box = std::shared_ptr<juce::Component>(listeningBox.release())] {});
    }
    repaint();
    captureBuffer.clear();
}

// ----------------------------------------------------------------- snapshots

std::string ZemEditOverlay::snapshotKey() const {
    std::string path = viewModel.destinationPath;
    if (path.empty())
        if (const auto* source = viewModel.activeSource()) path = source->path();
    return makeSnapshotKey(path, viewModel.document.name);
}

fmt::Result<EditorSnapshot> ZemEditOverlay::buildSnapshot() const {
    return buildEditorSnapshot(viewModel, deps.model, snapshotKey());
}

void ZemEditOverlay::snapshotTick() {
    notifyDirtyChanged();
    if (!deps.snapshotSink || !loaded()) return;
    const uint64_t c = document().changeCounter;
    const uint32_t t = snapshotClock();
    if (c != seenChangeCount) {
        seenChangeCount = c;
        changeTimeMs = t;
        return;
    }
    if (!document().dirty() || snapshotInFlight || c == snapshotChangeCount ||
        static_cast<uint32_t>(t - changeTimeMs) < 2000u)
        return;
    auto snapshot = buildSnapshot();
    // A failed snapshot is not retried before the next edit.
    snapshotChangeCount = c;
    if (!snapshot.ok()) return;
    snapshotInFlight = true;
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    deps.snapshotSink(snapshot.value(), [safe](const std::string&) {
        if (auto* self = safe.getComponent()) self->snapshotInFlight = false;
    });
}

// ---------------------------------------------------------------------- save

void ZemEditOverlay::doSave(std::function<void()> then) {
    // What is still typed goes into the save, whichever road it takes.
    commitTypedText();
    if (deps.onSave) {
        deps.onSave(std::move(then));
        return;
    }
    if (deps.chooseSaveLocation) {
        std::string path;
        if (!(deps.restoredSnapshot && deps.originalPath.empty())) {
            path = viewModel.destinationPath;
            if (path.empty())
                if (const auto* source = viewModel.activeSource()) path = source->path();
        }
        if (path.empty() || isPathInside(path, deps.unsavedWorkFolder)) {
            chooseSaveLocation(std::move(then));
            return;
        }
    }
    showSaveDialog(std::move(then));
}

void ZemEditOverlay::showSaveDialog(std::function<void()> then) {
    const auto* source = viewModel.activeSource();
    bool allowed = false;
    if (!viewModel.destinationPath.empty())
        allowed = !logic::kindForcesNew(viewModel.destinationKind);
    else if (source != nullptr)
        allowed = !logic::kindForcesNew(source->sourceFormat());
    const juce::String message =
        utf8(maker::saveNameBoxText(allowed, source != nullptr || !viewModel.destinationPath.empty()));

    // Where the keyboard is before the box takes it.
    const widgets::KeyboardReturn back;
    auto* window = new SaveNameBox(message, this);
    window->setDescription(message);  // read out by screen readers with the title
    auto* content = new SaveDialogContent(allowed, utf8(viewModel.copyDestination(deps.libraryFolder)));
    window->addCustomComponent(content);
    window->addButton(utf8(maker::saveButtonText()), 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton(utf8(maker::cancelButtonText()), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    saveDialog = window;
    // At its size, and kept by the window manager above the window it blocks.
    widgets::makeBoxWindowAtItsSize(*window);
    // Return and Escape in the name box go on to the box's Save and Cancel.
    content->nameEditor.setEscapeAndReturnKeysConsumed(false);
    // The window activated by the window manager gives the keyboard to the
    // first in its focus order: the name box, not the Save button (the
    // framework puts its buttons first), where typing went nowhere.
    content->setExplicitFocusOrder(1);
    content->nameEditor.setExplicitFocusOrder(1);
    window->keepKeyboardIn(content->nameEditor);
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    // The keyboard goes back first, so that the keys typed on after Save go
    // there (or to the question a taken name asks), not into the box, which
    // is up until the framework's callback.
    window->saveAtOnce(content->nameEditor, [safe, content, then, back] {
        back.windowClosed();
        if (auto* self = safe.getComponent()) self->finishSaveDialog(1, *content, then);
    });
    widgets::enterModalStateUntilAnswered(
        *window,
        [safe, window, content, then](int result) {
            if (auto* self = safe.getComponent(); self != nullptr && result != SaveNameBox::kSavedAtOnce)
                self->finishSaveDialog(result, *content, then);
            delete content;
            delete window;
        },
        false);
    // The keyboard goes on to the name box, so a name can be typed at once:
    // the box gives it to its first button, where typing went nowhere.
    content->nameEditor.grabKeyboardFocus();
}

void ZemEditOverlay::finishSaveDialog(int result, const SaveDialogContent& content, std::function<void()> then) {
    if (result != 1) return;
    std::string name;
    if (!content.overwriteToggle.getToggleState()) {
        name = dialogFileName(content.nameEditor.getText());
        if (name.empty()) return;
    }
    if (!name.empty()) {
        // A typed name may be that of a zem already there; its owner is
        // asked before it is replaced.
        std::string current = viewModel.destinationPath;
        if (current.empty())
            if (const auto* source = viewModel.activeSource()) current = source->path();
        std::string target;
        if (viewModel.writtenAsNewPending)
            target = platform::joinPath(platform::parentPath(viewModel.destinationPath), name + ".zem");
        else if (current.empty())
            target = platform::joinPath(deps.libraryFolder, name + ".zem");
        else
            target = logic::deriveDestination(current, viewModel.currentDestinationKind(), deps.libraryFolder, name)
                         .path;
        // The file there when the question asks, or when the name is
        // taken: the save replaces no other.
        const platform::FileStamp there = platform::queryFileStamp(target);
        const bool replacesOther =
            there.exists &&
            (current.empty() || platform::normalizePath(target) != platform::normalizePath(current));
        if (replacesOther) {
            const logic::SaveTarget decided{.path = target, .expected = there, .askedAbout = true};
            juce::Component::SafePointer<ZemEditOverlay> safe(this);
            widgets::askToReplaceZem(replaceZemQuestion(maker::alreadyExistsQuestionText(target), {target}), this,
                                     [safe, name, then, decided] {
                                         if (auto* self = safe.getComponent()) self->saveUnderName(name, then, decided);
                                     });
            return;
        }
        saveUnderName(name, std::move(then), logic::SaveTarget{.path = target, .expected = there});
        return;
    }
    overwriteLoaded(std::move(then));
}

void ZemEditOverlay::overwriteLoaded(std::function<void()> then) {
    std::string loaded = viewModel.destinationPath;
    if (loaded.empty())
        if (const auto* source = viewModel.activeSource()) loaded = source->path();
    const auto& opened = viewModel.loadedFile;
    if (opened && opened->expected && platform::normalizePath(opened->path) == platform::normalizePath(loaded)) {
        // Asked exactly when its bytes are not the ones this editor read or
        // wrote (save_target.hpp); the file as that look saw it is what
        // the save replaces and no other.
        const logic::SinceSeen since = logic::sinceSeen(*opened->expected, loaded);
        if (since.ask) {
            const logic::SaveTarget decided{.path = loaded, .expected = since.now, .askedAbout = true};
            juce::Component::SafePointer<ZemEditOverlay> safe(this);
            widgets::askToReplaceZem(
                replaceZemQuestion(maker::changedSinceOpenedQuestionText(platform::fileNamePart(loaded), since.change)), this,
                [safe, then, decided] {
                    if (auto* self = safe.getComponent()) self->saveUnderName({}, then, decided);
                });
            return;
        }
        saveUnderName({}, std::move(then), logic::SaveTarget{.path = loaded, .expected = since.now});
        return;
    }
    // The file there now, which the save replaces and no other.
    saveUnderName({}, std::move(then), logic::SaveTarget{.path = loaded, .expected = platform::decidingLookAt(loaded)});
}

void ZemEditOverlay::saveUnderName(const std::string& name, std::function<void()> then,
                                   std::optional<logic::SaveTarget> decided) {
    if (refusedAsChanged(decided)) return;
    const std::string key = snapshotKey();
    viewModel.decidedTarget = decided;
    auto outcome = viewModel.save(deps.libraryFolder, name);
    viewModel.decidedTarget.reset();
    if (outcome.ok()) {
        if (deps.onSaved) deps.onSaved(outcome->path);
        if (deps.discardSnapshot) deps.discardSnapshot(key);
    }
    endOwnSave(outcome, std::move(then), decided);
}

void ZemEditOverlay::chooseSaveLocation(std::function<void()> then) {
    const auto usableFolder = [&](const std::string& folder) {
        if (folder.empty() || isPathInside(folder, deps.unsavedWorkFolder)) return false;
        const auto info = platform::queryFileInfo(folder);
        return info.exists && info.isDirectory;
    };
    std::string start;
    if (std::string last = deps.lastSaveFolder ? deps.lastSaveFolder() : std::string(); usableFolder(last))
        start = last;
    else if (usableFolder(deps.suggestedSaveFolder))
        start = deps.suggestedSaveFolder;
    else if (!deps.libraryFolder.empty() && !isPathInside(deps.libraryFolder, deps.unsavedWorkFolder))
        start = deps.libraryFolder;
    juce::Component::SafePointer<ZemEditOverlay> safe(this);
    // The host's chooser may ask its own question about replacing a file,
    // unseen: a file changed after it was shown is asked about again.
    const platform::FileClockMark shown = platform::fileClockMark();
    deps.chooseSaveLocation(start, suggestedFileName(document().name), [safe, then, shown](const std::string& chosen) {
        if (auto* self = safe.getComponent()) self->finishSaveLocation(chosen, then, shown);
    });
}

namespace {

// The words for a save refused because the file `decided` records is not
// there as it was, found `when`; none while it is.
std::optional<std::string> changedTargetText(const logic::SaveTarget& decided, maker::ChangeFoundWhen when) {
    if (!decided.expected) return std::nullopt;
    const logic::TargetChange change = logic::checkDecided(*decided.expected, decided.path).change;
    if (change == logic::TargetChange::none) return std::nullopt;
    return maker::changedOnDiskText(platform::fileNamePart(decided.path), change, when, false);
}

}  // namespace

bool ZemEditOverlay::refusedAsChanged(std::optional<logic::SaveTarget>& decided) {
    if (!decided || !decided->expected) return false;
    // By its bytes where anything moved (save_target.hpp).
    const logic::TargetNow now = logic::checkDecided(*decided->expected, decided->path);
    if (now.change == logic::TargetChange::none || now.change == logic::TargetChange::deleted) {
        decided->expected = now.now;
        return false;
    }
    const auto text = changedTargetText(
        *decided, decided->askedAbout ? maker::ChangeFoundWhen::whileAsked : maker::ChangeFoundWhen::asSaveStarted);
    if (!text) return false;
    showFallbackMessage(utf8(maker::cannotSaveTitle()), utf8(*text), true);
    return true;
}

void ZemEditOverlay::finishSaveLocation(const std::string& chosenPath, std::function<void()> then,
                                        std::optional<platform::FileClockMark> chooserStarted) {
    const SaveLocationCheck check = checkSaveLocation(chosenPath, deps.unsavedWorkFolder);
    if (check.verdict == 1) return;
    if (check.verdict == 2) {
        showFallbackMessage(utf8(maker::saveZemTitle()), utf8(maker::unsavedWorkFolderText()), false);
        return;
    }
    // The editor's save writes the extension as ".zem"; on this system
    // "Kick.ZEM" and "Kick.zem" are different files.
    std::string target = check.path;
    target.replace(target.size() - 4, 4, ".zem");
    // The chooser warned about the name as chosen, not about the one the
    // extension turned it into: ask before replacing that.
    // The file there as the chooser named it (no file: the name is free),
    // recorded first and looked at after: one the host's chooser may have
    // asked about, changed since it was shown, is asked about again.
    logic::SaveTarget decided{.path = target, .expected = platform::queryFileStamp(target)};
    const bool changedSinceChooser =
        target == chosenPath && chooserStarted &&
        platform::changedSince(target, *chooserStarted);
    if ((target != chosenPath || changedSinceChooser) && decided.expected->exists) {
        decided = logic::SaveTarget{.path = target, .expected = platform::queryFileStamp(target), .askedAbout = true};
        juce::Component::SafePointer<ZemEditOverlay> safe(this);
        widgets::askToReplaceZem(replaceZemQuestion(maker::alreadyExistsQuestionText(target), {target}), this,
                                 [safe, target, then, decided] {
                                     if (auto* self = safe.getComponent()) self->saveAtLocation(target, then, decided);
                                 });
        return;
    }
    saveAtLocation(target, std::move(then), decided);
}

void ZemEditOverlay::saveAtLocation(const std::string& path, std::function<void()> then,
                                    std::optional<logic::SaveTarget> decided) {
    if (refusedAsChanged(decided)) return;
    std::string oldPath;
    if (!(deps.restoredSnapshot && deps.originalPath.empty())) {
        oldPath = viewModel.destinationPath;
        if (oldPath.empty())
            if (const auto* source = viewModel.activeSource()) oldPath = source->path();
    }
    const std::string key = snapshotKey();
    viewModel.decidedTarget = decided;
    auto outcome = viewModel.saveAs(path);
    viewModel.decidedTarget.reset();
    if (outcome.ok()) {
        const std::string written = outcome->path;
        deps.filePath = written;
        deps.model.reset();
        if (deps.restoredSnapshot) deps.originalPath = written;
        if (deps.rememberSaveFolder) deps.rememberSaveFolder(platform::parentPath(written));
        if (deps.onSavedAs) deps.onSavedAs(oldPath, written);
        if (deps.onSaved) deps.onSaved(written);
        if (deps.discardSnapshot) deps.discardSnapshot(key);
    }
    endOwnSave(outcome, std::move(then), decided);
}

void ZemEditOverlay::endOwnSave(const fmt::Result<logic::SaveOutcome>& outcome, std::function<void()> then,
                                const std::optional<logic::SaveTarget>& decided) {
    refreshHeader();
    notifyDirtyChanged();
    if (!outcome.ok()) {
        if (decided)
            if (const auto text = changedTargetText(*decided, maker::ChangeFoundWhen::whileSaving)) {
                showFallbackMessage(utf8(maker::cannotSaveTitle()), utf8(*text), true);
                return;
            }
        showSaveFailure(outcome.code());
        return;
    }
    // The save may have stored a sample's audio otherwise than it read it.
    refreshDetailStrip();
    showSaveReport(outcome.value());
    if (then) then();
}

void ZemEditOverlay::showSaveReport(const logic::SaveOutcome& outcome) {
    if (outcome.unmatchedRoomSamples.empty()) return;
    showFallbackMessage(utf8(maker::matchRoomSamplesTitle()), utf8(logic::savedMessage(outcome.unmatchedRoomSamples)),
                        false);
}

void ZemEditOverlay::showSaveFailure(fmt::ErrorCode code) {
    const uint32_t resultCode = code == fmt::ErrorCode::WriteIo ? 6u : 5u;
    showFallbackMessage(utf8(maker::cannotSaveTitle()), utf8(maker::saveErrorText(resultCode)), true);
}

void ZemEditOverlay::showFallbackMessage(const juce::String& title, const juce::String& text, bool withIcon) {
    const auto options = juce::MessageBoxOptions()
                             .withIconType(withIcon ? juce::MessageBoxIconType::InfoIcon
                                                    : juce::MessageBoxIconType::NoIcon)
                             .withTitle(title)
                             .withMessage(text)
                             .withButton(utf8(maker::okButtonText()))
                             .withAssociatedComponent(this);
    widgets::showMessageBoxAsync(options);
}

}  // namespace vt6::ui::zemedit
