#include "app/main_component.hpp"

#include <cmath>
#include <utility>

#include "app/file_choosers.hpp"
#include "widgets/message_boxes.hpp"
#include "app/new_model.hpp"
#include "app/new_zem_dialog.hpp"
#include "app/open_for_edit.hpp"
#include "app/save_job.hpp"
#include "app/save_model.hpp"
#include "app/save_question.hpp"
#include "platform/paths.hpp"
#include "editor/logic/room_linking.hpp"
#include "editor/logic/save_settle.hpp"
#include "editor/logic/save_target.hpp"
#include "editor/ui/user_messages.hpp"
#include "platform/deferred_close.hpp"
#include "platform/file_info.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"
#include "widgets/theme.hpp"
#include "widgets/window_stack.hpp"

namespace vt6::maker {

namespace {

using ui::ThemeColour;
using ui::themeColour;

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

juce::String convertedWarnings(const juce::StringArray& warnings) {
    std::vector<std::string> lines;
    for (const auto& warning : warnings) lines.push_back(warning.toStdString());
    return utf8(maker::convertedWarningsText(lines));
}

// Whether `text` shows whole in `area`, as the label draws it: no line cut
// short by an ellipsis.
bool showsWhole(const juce::Font& font, const juce::String& text, juce::Rectangle<int> area, int lines) {
    juce::GlyphArrangement drawn;
    drawn.addFittedText(font, text, static_cast<float>(area.getX()), static_cast<float>(area.getY()),
                        static_cast<float>(area.getWidth()), static_cast<float>(area.getHeight()),
                        juce::Justification::centredLeft, lines, 1.0f);
    juce::String shown;
    for (int i = 0; i < drawn.getNumGlyphs(); ++i)
        if (!drawn.getGlyph(i).isWhitespace()) shown += drawn.getGlyph(i).getCharacter();
    return shown == text.removeCharacters(" \t\r\n");
}

constexpr int kStatusRowHeight = 30;
constexpr int kMostStatusLines = 8;

}  // namespace

int MainComponent::statusHeightFor(int width) {
    // One row, or as many lines as the text needs to show whole: a save's
    // account of who keeps what is read nowhere else.
    const juce::Font font = getLookAndFeel().getLabelFont(statusLine_);
    const auto border = getLookAndFeel().getLabelBorderSize(statusLine_);
    const juce::String text = statusLine_.getText();
    for (int lines = 1; lines <= kMostStatusLines; ++lines) {
        const int textHeight = static_cast<int>(std::ceil(font.getHeight() * static_cast<float>(lines)));
        const int height = std::max(kStatusRowHeight, textHeight + border.getTopAndBottom());
        const juce::Rectangle<int> area = border.subtractedFrom(juce::Rectangle<int>(0, 0, width, height));
        const int fits = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
        if (showsWhole(font, text, area, fits)) return height;
    }
    return static_cast<int>(std::ceil(font.getHeight() * kMostStatusLines)) + border.getTopAndBottom();
}

MainComponent::MainComponent() {
    setLookAndFeel(&lookAndFeel_);
    setWantsKeyboardFocus(true);

    for (juce::Button* button : std::initializer_list<juce::Button*>{
             &openButton_, &importFolderButton_, &saveAsButton_, &undoButton_, &redoButton_, &settingsButton_,
             &importReportButton_, &newButton_, &cancelButton_})
        addAndMakeVisible(button);
    openButton_.onClick = [this] { protectChanges([this] { chooseOpen(); }); };
    importFolderButton_.onClick = [this] { chooseImport(true); };
    saveAsButton_.onClick = [this] { save(true, {}); };
    undoButton_.onClick = [this] {
        if (undoManager_ != nullptr) undoManager_->undo();
    };
    redoButton_.onClick = [this] {
        if (undoManager_ != nullptr) undoManager_->redo();
    };
    settingsButton_.onClick = [this] { showSettings(); };
    importReportButton_.onClick = [this] { showImportReport(); };
    newButton_.onClick = [this] { newDialog(); };
    cancelButton_.onClick = [this] { cancelFlag_ = true; };
    cancelButton_.setVisible(false);

    audioFormats_.registerBasicFormats();

    statusLine_.setJustificationType(juce::Justification::centredLeft);
    // Never squeezed: a long text takes more lines (statusHeightFor).
    statusLine_.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(statusLine_);

    animationClock_.setGate([this] { return isShowing(); });
    animationClock_.start(33);

    const auto savedDevice = settings_.audioDeviceState();
    const auto audioError = audition_.initialise(savedDevice.get());
    audition_.deviceManager().addChangeListener(this);
    // A settings file that could not be read (or written at start) is told
    // here, once; later write failures as they happen.
    juce::StringArray startProblems;
    startProblems.add(settings_.takeProblem());
    if (audioError.isNotEmpty()) startProblems.add(utf8(audioUnavailableText()));
    startProblems.removeEmptyStrings();
    setStatus(startProblems.joinIntoString(" "));
    settings_.onProblem = [this](const juce::String& sentence) {
        // A running job's progress owns the line: the problem waits for the
        // job's end (showJobResult).
        if (busy_) return false;
        setStatus(sentence);
        return true;
    };

    juce::Desktop::getInstance().addFocusChangeListener(this);
    addMouseListener(this, true);
    setSize(1280, 780);
    updateButtons();
}

MainComponent::~MainComponent() {
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    removeMouseListener(this);
    settingsWindow_.reset();
    settings_.onProblem = nullptr;
    audition_.deviceManager().removeChangeListener(this);
    settings_.saveAudioDevice(audition_.deviceManager());
    stopTimer();
    cancelFlag_ = true;
    if (worker_.joinable()) worker_.join();
    overlay_.reset();
    // The working copy's last descriptor goes on the closer like every
    // other; it is closed before the window is gone.
    auto& closer = platform::deferredCloser();
    closer.destroy(std::move(workingCopy_));
    closer.drain();
    setLookAndFeel(nullptr);
}

void MainComponent::paint(juce::Graphics& g) {
    g.fillAll(themeColour(ThemeColour::windowBackground));
    g.setColour(themeColour(ThemeColour::accent));
    g.setFont(juce::Font(20.0f, juce::Font::bold));
    g.drawText(utf8(shellHeaderText()), 18, 8, 165, 28, juce::Justification::centredLeft, true);
    if (overlay_ != nullptr) return;
    g.setColour(themeColour(ThemeColour::textPrimary));
    g.setFont(juce::Font(30.0f, juce::Font::plain));
    g.drawText(utf8(programNameText()), 0, getHeight() / 2 - 88, getWidth(), 56, juce::Justification::centred, true);
}

void MainComponent::resized() {
    const int W = getWidth(), H = getHeight();

    juce::Rectangle<int> row(14, 8, std::max(0, W - 28), std::min(30, std::max(0, H - 16)));
    const int R = row.getHeight();
    row.removeFromLeft(175);  // the painted title
    const auto place = [&](juce::Component& c, int wanted) {
        const auto slice = row.removeFromLeft(std::min(row.getWidth(), wanted));
        c.setBounds(slice.getX() + 3, 8, std::max(0, slice.getWidth() - 6), R);
    };
    const auto textSlice = [](const ui::widgets::V6Button& b) {
        return static_cast<int>(std::ceil(b.getFont().getStringWidthFloat(b.getButtonText()))) + 34;
    };
    place(openButton_, textSlice(openButton_));
    place(importFolderButton_, textSlice(importFolderButton_));
    place(saveAsButton_, textSlice(saveAsButton_));
    place(undoButton_, R + 6);
    place(redoButton_, R + 6);
    place(settingsButton_, textSlice(settingsButton_));
    place(importReportButton_, textSlice(importReportButton_));

    juce::Rectangle<int> bottomArea(14, 6, std::max(0, W - 28), std::max(0, H - 12));
    const int statusWidth = std::max(0, bottomArea.getWidth() - 92);
    const int statusHeight = std::min(statusHeightFor(statusWidth), std::max(kStatusRowHeight, H / 3));
    auto bottomRow = bottomArea.removeFromBottom(std::min(statusHeight, bottomArea.getHeight()));
    cancelButton_.setBounds(bottomRow.removeFromRight(std::min(92, bottomRow.getWidth())).removeFromBottom(
        std::min(kStatusRowHeight, bottomRow.getHeight())));
    statusLine_.setBounds(bottomRow);

    // The status area grows upwards over what the editor would have had.
    if (overlay_ != nullptr) overlay_->setBounds(0, 49, W, H - 91 - (statusHeight - kStatusRowHeight));
    newButton_.setBounds(W / 2 - 80, H / 2, 160, 38);
}

bool MainComponent::keyPressed(const juce::KeyPress& key) {
    const auto mods = key.getModifiers();
    if (busy_) return false;
    if (windowWideKey(key)) return true;
    if (!mods.isCtrlDown()) return false;
    const auto code = key.getKeyCode();
    if (code == ',') {
        showSettings();
        return true;
    }
    switch (juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(code))) {
        case 'N':
            protectChanges([this] { newDialog(); });
            return true;
        case 'O':
            protectChanges([this] { chooseOpen(); });
            return true;
        case 'S':
            save(mods.isShiftDown(), {});
            return true;
        default:
            return false;
    }
}

void MainComponent::globalFocusChanged(juce::Component* focused) {
    // The window's activation hands the keyboard over without telling the
    // control that had it, which would keep its ring.
    if (auto* last = lastSeenFocus_.getComponent(); last != nullptr && last != focused) last->repaint();
    lastSeenFocus_ = focused != nullptr && isParentOf(focused) ? focused : nullptr;
    handOnLandedKeyboard(focused);
}

bool MainComponent::keyStateChanged(bool isKeyDown) {
    // The key goes to whatever has the keyboard once this returns.
    if (isKeyDown) handOnLandedKeyboard(juce::Component::getCurrentlyFocusedComponent());
    return false;
}

void MainComponent::handOnLandedKeyboard(juce::Component* focused) {
    if (keyboardStillOwed(focused)) return;
    if (overlay_ == nullptr || !overlay_->isShowing()) return;
    auto* target = overlay_->keyboardTarget();
    if (target == nullptr || focused == target || target->isCurrentlyBlockedByAnotherModalComponent()) return;
    auto* peer = getPeer();
    const bool windowHasKeys = peer != nullptr && peer->isFocused();
    // Only a focus that landed on a container (this, the overlay behind an
    // open sample editor, or nothing inside the focused window) moves; a
    // field or control the user focused keeps it.
    const bool container = focused == this || (focused == overlay_.get() && target != overlay_.get()) ||
                           (focused == nullptr && windowHasKeys) ||
                           (focused != nullptr && focused == getTopLevelComponent());
    if (container) target->grabKeyboardFocus();
}

void MainComponent::timerCallback() {
    if (quitAfterJob_ && !busy_) {
        quitAfterJob_ = false;
        requestQuit();
    }
    updateButtons();
    // The tick only reports progress; an idle window sleeps (updateButtons
    // starts it again when work begins).
    if (!busy_) stopTimer();
    if (busy_ && importing_) setStatus(importProgressText(filesDone_.load(), filesTotal_.load()));
    if (busy_ && saving_ && samplesTotal_ > 0) {
        setStatus(utf8(savingProgressText(samplesDone_.load())));
    }
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == &audition_.deviceManager()) {
        settings_.saveAudioDevice(audition_.deviceManager());
        return;
    }
    // The undo history changed: Undo and Redo follow it without polling.
    updateButtons();
    dropJobResultWhenChanged();
}

void MainComponent::showJobResult(const juce::String& text) {
    // A settings change that could not be written while the job ran waited
    // for the job's line; it is said with it.
    const juce::String waiting = settings_.takeProblem();
    jobResult_ = waiting.isEmpty() ? text : text + " " + waiting;
    // Read after the job's own commands ran: their change messages arrive
    // later and are not a change since.
    jobResultChange_ = overlay_ != nullptr ? overlay_->document().changeCounter : 0;
    setStatus(jobResult_);
}

void MainComponent::dropJobResultWhenChanged() {
    if (jobResult_.isEmpty() || statusLine_.getText() != jobResult_) return;
    if (busy_ || overlay_ == nullptr) return;
    const auto& document = overlay_->document();
    if (document.changeCounter == jobResultChange_ || !document.dirty()) return;
    jobResult_.clear();
    setStatus(documentStatus());
}

juce::String MainComponent::documentStatus() const {
    // What the line says for an opened file: its name, with no claim about
    // it; for a zem without a file, what it said when the zem was made.
    if (currentFile_ != juce::File())
        return juce::String::fromUTF8(
            platform::fileNamePart(currentFile_.getFullPathName().toStdString()).c_str());
    if (overlay_ == nullptr) return {};
    return juce::String::fromUTF8(
        newZemStatus(static_cast<int>(overlay_->document().articulations.size())).c_str());
}

void MainComponent::showMessage(const juce::String& title, const juce::String& text,
                                const juce::StringArray& paths) {
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::InfoIcon)
                             .withTitle(title)
                             .withMessage(text)
                             .withButton(utf8(okButtonText()))
                             .withAssociatedComponent(this);
    ui::widgets::showMessageBoxAsync(options, paths);
}

void MainComponent::setStatus(const juce::String& text) {
    statusLine_.setColour(juce::Label::textColourId, themeColour(ThemeColour::textSecondary));
    if (text == statusLine_.getText()) return;
    statusLine_.setText(text, juce::dontSendNotification);
    const int lastHeight = statusLine_.getHeight();
    if (lastHeight > kStatusRowHeight || statusHeightFor(statusLine_.getWidth()) > kStatusRowHeight) resized();
}

void MainComponent::updateButtons() {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool idle = !busy_;
    const bool mounted = overlay_ != nullptr;
    openButton_.setEnabled(idle);
    settingsButton_.setEnabled(idle);
    importReportButton_.setEnabled(idle);
    newButton_.setEnabled(idle);
    importFolderButton_.setEnabled(idle && mounted);
    saveAsButton_.setEnabled(idle && mounted);
    undoButton_.setEnabled(idle && undoManager_ != nullptr && undoManager_->canUndo());
    redoButton_.setEnabled(idle && undoManager_ != nullptr && undoManager_->canRedo());
    if (overlay_ != nullptr) overlay_->setEnabled(idle);
    newButton_.setVisible(!mounted);
    cancelButton_.setVisible(busy_ && importing_);
    if (busy_ && !isTimerRunning()) startTimer(100);
    moveKeyboardOnFrom(focused);
}

void MainComponent::showSettings() {
    if (busy_) return;
    started(ShellAction::settings);
    if (settingsWindow_ == nullptr) {
        settingsWindow_ = std::make_unique<SettingsWindow>(settings_, audition_.deviceManager(), this);
        settingsWindow_->setLookAndFeel(&lookAndFeel_);
    }
    // Where the keyboard goes back to when it closes.
    if (!settingsWindow_->isVisible()) settingsWindow_->returnKeyboardOnClose(ui::widgets::KeyboardReturn());
    settingsWindow_->setVisible(true);
    settingsWindow_->toFront(true);
}

void MainComponent::save(bool saveAs, std::function<void()> continuation) {
    if (busy_) return;
    started(saveAs ? ShellAction::saveAs : ShellAction::save);
    if (overlay_ == nullptr) return;
    if (overlay_->sampleEditor != nullptr) {
        showMessage(utf8(sampleEditorTitle()), utf8(sampleEditorBeforeSavingText()));
        return;
    }
    // Refused before a name is asked for that would be thrown away.
    if (overlay_->document().liveSampleCount == 0) {
        showMessage(utf8(cannotSaveTitle()), kNoSamplesText);
        return;
    }
    if (!saveAs && currentFile_ != juce::File() && !isNoOverwriteFile(currentFile_)) {
        const std::string currentPath = currentFile_.getFullPathName().toStdString();
        // The file there now: the record of the file the question is about,
        // and the only file the save then replaces.
        const SaveTargetLook look = lookAtSaveTarget(currentPath);
        // What cannot be replaced at all is said before anything is asked.
        if (refusedBeforeAsking(currentFile_, look)) return;
        // Another program replaced or rewrote the file since it was opened
        // or last saved: it is not what the user saw, and is asked about.
        juce::Component::SafePointer<MainComponent> safe(this);
        askIfChangedSinceOpened(currentFile_, currentFileStamp_, look, this,
                                [safe, target = currentFile_, continuation](const SaveTargetLook& decided) {
                                    if (auto* self = safe.getComponent())
                                        self->writeAsking(target, continuation, decided);
                                });
        return;
    }
    juce::File start = currentFile_;
    if (start == juce::File()) {
        const auto name = juce::File::createLegalFileName(juce::String::fromUTF8(overlay_->document().name.c_str()));
        start = typedFile(defaultSaveFolder(), (name.isEmpty() ? juce::String("Untitled") : name) + ".zem");
    }
    // Names, not paths: "~kit" is a name in that folder.
    if (isNoOverwriteFile(start))
        start = typedFile(start.getParentDirectory(), start.getFileNameWithoutExtension() + "_ZEM6.zem");

    FileChooserRequest request{utf8(saveZemTitle()), start, "*.zem",
                               juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                   juce::FileBrowserComponent::warnAboutOverwriting};
    juce::Component::SafePointer<MainComponent> safe(this);
    request.asksBeforeReplacing = [](const juce::File& file) {
        // Also a file only its owner may replace there: refused at once.
        const SaveTargetLook look = lookAtSaveTarget(zemSaveTarget(file).getFullPathName().toStdString());
        return look.target.ownerOnly || look.takeover.has_value();
    };
    launchSaveChooser(fileChooser_, request, [safe, continuation, start](const ChosenSave& chosen) {
        auto* self = safe.getComponent();
        if (self == nullptr || chosen.file == juce::File()) return;
        // A folder that a chooser hands back is refused as such by write,
        // never saved as "<folder>.zem" beside it.
        const juce::File target = chosen.file.isDirectory() ? chosen.file : zemSaveTarget(chosen.file);
        // The proposed folder may have gone meanwhile; accepting it still saves.
        if (const auto folder = target.getParentDirectory();
            folder == start.getParentDirectory() && !folder.isDirectory())
            folder.createDirectory();
        // The file the user agreed to replace in the chooser, or the file
        // there as the chooser names it (no file where the name was free):
        // the save replaces no other.
        SaveTargetLook look = chosen.decided && target == chosen.file
                                  ? *chosen.decided
                                  : lookAtSaveTarget(target.getFullPathName().toStdString());
        look.chosenBySaveAs = true;
        // A file the user may not write is asked about by its own question,
        // instead of the chooser's (asksBeforeReplacing): one question.
        if (target == chosen.file || !look.target.expected->exists || look.target.ownerOnly || look.takeover) {
            self->writeAsking(target, continuation, look);
            return;
        }
        // A system dialog warned about the name as typed, not about that
        // name with ".zem": ask before replacing the file with it.
        askBeforeReplacing(target, self, [safe, target, continuation](const SaveTargetLook& asked) {
            auto decided = asked;
            decided.chosenBySaveAs = true;
            if (auto* owner = safe.getComponent()) owner->writeDecided(target, continuation, decided);
        });
    });
}

bool MainComponent::refusedBeforeAsking(const juce::File& target, const SaveTargetLook& look) {
    if (isNoOverwriteFile(target) || !look.unreplaceable.empty()) return false;  // refused as such by write
    // Refused at once, with SAVE AS as the way out: a file only its owner
    // may replace in its folder, or one the system marks so that nobody may
    // replace it. No question could make either save succeed.
    if (look.target.ownerOnly) {
        showMessage(utf8(cannotSaveTitle()), utf8(saveErrorText(kSaveOwnerOnlyFolder)));
        return true;
    }
    if (look.marked) {
        const std::string name = platform::fileNamePart(look.target.path);
        showMessage(utf8(cannotSaveTitle()), utf8(markedFileSaveText(name)));
        return true;
    }
    return false;
}

void MainComponent::writeAsking(const juce::File& target, std::function<void()> continuation,
                                const SaveTargetLook& look) {
    if (busy_ || overlay_ == nullptr) return;
    // Refused as such by write, before any question.
    if (isNoOverwriteFile(target)) {
        writeDecided(target, std::move(continuation), look);
        return;
    }
    // A file only its owner may replace in its folder, or one the system
    // marks unchangeable: said before any question is asked or anything is
    // written.
    if (refusedBeforeAsking(target, look)) return;
    if (!look.takeover) {
        writeDecided(target, std::move(continuation), look);
        return;
    }
    // Asked on the message thread before the job starts; the job replaces
    // the file only while it is the one this question is about.
    juce::Component::SafePointer<MainComponent> safe(this);
    askBeforeTakingOver(look, this, [safe, target, continuation](const SaveTargetLook& agreed) {
        if (auto* self = safe.getComponent()) self->writeDecided(target, continuation, agreed);
    });
}

bool MainComponent::isNoOverwriteFile(const juce::File& file) const {
    if (noOverwriteFile_ == juce::File()) return false;
    if (file == noOverwriteFile_) return true;
    // A link to the protected file, or another path to it, is that file too.
    return platform::isSameFile(file.getFullPathName().toStdString(), noOverwriteFile_.getFullPathName().toStdString());
}

void MainComponent::write(const juce::File& target, std::function<void()> continuation) {
    writeDecided(target, std::move(continuation), lookAtSaveTarget(target.getFullPathName().toStdString()));
}

void MainComponent::writeDecided(const juce::File& target, std::function<void()> continuation,
                                 const SaveTargetLook& look) {
    if (busy_ || overlay_ == nullptr) return;
    if (isNoOverwriteFile(target)) {
        showMessage(utf8(saveACopyTitle()), utf8(saveACopyText()));
        return;
    }
    // The name after the last "/", without its extension: a backslash is part
    // of the name ("drums\" is saved as "drums\.zem" and named so).
    const std::string chosenPath = target.getFullPathName().toStdString();
    const std::string fileName = platform::fileNamePart(chosenPath);
    const std::string baseName = platform::fileStem(chosenPath);
    // A folder that is not there is named as such, not as a disk to check.
    const auto refuseMissingFolder = [this](const std::string& at) {
        const std::string folder = platform::parentPath(at);
        if (platform::queryFileInfo(folder).isDirectory) return false;
        showMessage(utf8(cannotSaveTitle()), utf8(saveFolderMissingText(folder)), {utf8(folder)});
        return true;
    };
    if (refuseMissingFolder(chosenPath)) return;
    // A link stays and the file it names is replaced, written beside that
    // file; a pipe, device or folder is never replaced.
    if (!look.unreplaceable.empty()) {
        setStatus(utf8(notSavedStatusText()));
        showMessage(utf8(cannotSaveTitle()),
                    juce::String::fromUTF8(unreplaceableSaveText(fileName, look.unreplaceable).c_str()));
        return;
    }
    if (refuseMissingFolder(look.target.path)) return;
    // The save's target as the user decided about it: the file a question
    // recorded when it asked, or the file there as the save was asked for.
    SaveTarget decided = look.target;
    // The file as it is now, before anything is made: one that changed
    // while the question was up (or since the chooser named it) is refused
    // with the words for that; one deleted meanwhile leaves nothing of
    // anyone's to lose, and the save goes on to the free name, which it
    // then expects.
    if (decided.expected) {
        // By its bytes where anything moved (save_target.hpp).
        const ui::zemedit::logic::TargetNow now = ui::zemedit::logic::checkDecided(*decided.expected, decided.path);
        if (now.change != ui::zemedit::logic::TargetChange::none &&
            now.change != ui::zemedit::logic::TargetChange::deleted) {
            refuseChangedTarget(target, look, look.target.askedAbout ? ChangeFoundWhen::whileAsked
                                                              : ChangeFoundWhen::asSaveStarted);
            return;
        }
        decided.expected = now.now;
    }

    // A name or value still being typed is part of what the user saves.
    overlay_->commitTypedText();
    auto& viewModel = overlay_->viewModel;
    // The worker composes from a copy of the document: the window keeps
    // painting it, and a hit analysis may still set levels, while the save
    // runs. The source model is only read; no source is replaced while busy.
    std::shared_ptr<const ui::zemedit::logic::EditDocument> document = viewModel.document.snapshot();
    static const fmt::Zem6Model noSource;  // a new document composes from the default model
    const auto* activeSource = viewModel.activeSource();
    const fmt::Zem6Model* source = activeSource != nullptr ? &activeSource->model() : &noSource;
    // The payloads are built on the worker's pool as the writer reaches
    // them, from audio the loader shares or reads itself: the message thread
    // neither decodes nor holds every sample's floats.
    SaveAudioSource loader = makeDetachedAudioSource(viewModel);
    samplesTotal_ = static_cast<int>(document->liveSampleCount);
    samplesDone_ = 0;
    holdKeyboardForJob();
    saving_ = true;
    busy_ = true;
    const juce::String statusBefore = statusLine_.getText();
    setStatus(utf8(savingStatusText()));
    updateButtons();
    if (worker_.joinable()) worker_.join();
    juce::Component::SafePointer<MainComponent> safe(this);
    worker_ = std::thread([this, safe, document, source, baseName, loader = std::move(loader), target, continuation,
                           statusBefore, decided = std::move(decided), look]() mutable {
        SaveJobResult result = composeAndRunSave(*document, *source, baseName, decided, loader,
                                              [this](const SaveProgress& p) {
                                                  // The share of the whole job done, through every phase of it.
                                                  const int percent = saveProgressPercent(p);
                                                  int seen = samplesDone_.load();
                                                  while (percent > seen &&
                                                         !samplesDone_.compare_exchange_weak(seen, percent)) {
                                                  }
                                              });
        // The source file the loader opened, and any audio it still holds,
        // are let go here: finishSave joins this thread on the message
        // thread, which would otherwise wait for their release.
        loader = SaveAudioSource();
        result.saved = std::move(document);  // what the document is marked saved up to
        auto told = look;
        told.target = decided;
        juce::MessageManager::callAsync([safe, result = std::move(result), target, continuation, statusBefore, told] {
            if (auto* self = safe.getComponent()) self->finishSave(result, target, continuation, statusBefore, told);
        });
    });
}

void MainComponent::refuseChangedTarget(const juce::File& target, const SaveTargetLook& decided,
                                        ChangeFoundWhen when) {
    const std::string name = platform::fileNamePart(target.getFullPathName().toStdString());
    const ui::zemedit::logic::TargetChange change =
        decided.target.expected ? ui::zemedit::logic::checkDecided(*decided.target.expected, decided.target.path).change
                                : ui::zemedit::logic::TargetChange::changed;
    showMessage(utf8(cannotSaveTitle()),
                juce::String::fromUTF8(changedOnDiskText(name, change, when, decided.chosenBySaveAs).c_str()));
}

void MainComponent::finishSave(SaveJobResult result, const juce::File& target, std::function<void()> continuation,
                               const juce::String& statusBefore, const SaveTargetLook& decided) {
    if (worker_.joinable()) worker_.join();
    busy_ = false;
    saving_ = false;
    giveKeyboardBackAfterJob();
    const int code = result.code;
    if (!result.notes.empty()) {
        std::string lines;
        bool naming = false, placement = false;
        for (const auto& note : result.notes) {
            lines += (lines.empty() ? "" : "\n") + note;
            (ui::zemedit::logic::isPlacementNote(note) ? placement : naming) = true;
        }
        // Said in the box and on the status line: nothing was written.
        setStatus(utf8(notSavedStatusText()));
        showMessage(utf8(matchRoomSamplesTitle()), utf8(roomSamplesNotSavedText(lines, naming, placement)));
    } else if (code == 0) {
        currentFile_ = target;
        // The file as the save named it: a change by anyone after that is
        // asked about before the next save replaces it.
        currentFileStamp_ = result.savedStamp.exists
                                   ? result.savedStamp
                                   : platform::queryFileStamp(target.getFullPathName().toStdString());
        // The document takes what the file took: its name, each sample's
        // stored format and power, room samples in their direct samples' groups,
        // and no group left empty; the window shows it at once.
        if (overlay_ != nullptr && result.saved != nullptr) {
            ui::zemedit::logic::settleSavedCopy(overlay_->document(), *result.saved, result.roomMoves, result.storedFacts,
                                                &result.writtenBands);
            if (!result.storedName.empty()) overlay_->document().name = result.storedName;
            overlay_->refreshAfterCommand();
        }
        const auto name = platform::fileNamePart(target.getFullPathName().toStdString());
        showJobResult(juce::String::fromUTF8(savedText(name, result.notKept, result.ownerChange).c_str()));
    } else {
        // Nothing is being saved any more; the line says what it said before.
        setStatus(statusBefore);
        const std::string name = platform::fileNamePart(target.getFullPathName().toStdString());
        std::string text = !result.refusal.empty()
                               ? result.refusal
                               : saveFailureText(static_cast<uint32_t>(code), result.osError, result.failedStep, name);
        if (code == kSaveAudioUnreadable && !result.unreadableSample.empty())
            text = sampleAudioSaveErrorText(result.unreadableSample);
        if (code == kSaveNotAgreed) text = notAgreedSaveText(name, decided.chosenBySaveAs);
        if (code == kSaveChangedOnDisk) {
            refuseChangedTarget(target, decided, ChangeFoundWhen::whileSaving);
        } else {
            showMessage(utf8(cannotSaveTitle()), juce::String::fromUTF8(text.c_str()));
        }
    }
    updateButtons();
    if (code == 0 && result.notes.empty() && continuation) continuation();
}

void MainComponent::setUndoManager(juce::UndoManager* manager) {
    if (manager != undoManager_) {
        if (undoManager_ != nullptr) undoManager_->removeChangeListener(this);
        undoManager_ = manager;
        if (undoManager_ != nullptr) undoManager_->addChangeListener(this);
    }
    updateButtons();
    dropJobResultWhenChanged();
}

void MainComponent::chooseOpen() {
    if (busy_) return;
    started(ShellAction::open);
    FileChooserRequest request{utf8(openZemTitle()), currentFile_, "*.zem",
                               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles};
    juce::Component::SafePointer<MainComponent> safe(this);
    launchFileChooser(fileChooser_, request, [safe](const juce::File& chosen) {
        auto* self = safe.getComponent();
        // A file that went while the chooser was open is opened all the
        // same, so that the open says it is gone instead of nothing at all.
        if (self == nullptr || chosen == juce::File() || chosen.isDirectory()) return;
        self->openFile(chosen);
    });
}

void MainComponent::openFile(const juce::File& file) {
    if (busy_) return;
    holdKeyboardForJob();
    busy_ = true;
    const auto statusBefore = statusLine_.getText();
    setStatus(utf8(openingStatusText()));
    updateButtons();
    if (worker_.joinable()) worker_.join();

    // Taken before the copy: a file replaced meanwhile reads as changed.
    openingStamp_ = platform::queryFileStamp(file.getFullPathName().toStdString());
    // Unnamed in the temporary folder: nobody else reaches it, and the
    // system frees it however this program ends.
    auto workingCopy = std::make_shared<platform::UnnamedFile>();
    juce::Component::SafePointer<MainComponent> safe(this);
    const bool reopened = file == currentFile_;
    worker_ = std::thread([safe, file, workingCopy, statusBefore, reopened] {
        auto result = std::make_shared<OpenResult>();
        result->chosen = file;
        result->reopened = reopened;
        result->workingCopy = workingCopy;
        result->statusBefore = statusBefore;
        std::string folder = platform::temporaryDirectory();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // Whole and synced, or no copy at all: a short copy would open as a
        // damaged file, or a legacy file with silence in place of its audio.
        const platform::CopyStatus copied =
            platform::copyToUnnamedFile(file.getFullPathName().toStdString(), folder,
                                        platform::randomFallbackName("zem-rivir-", ".zem"), *workingCopy);
        if (!copied.ok()) {
            // The user's own file is named when it is what failed: no disk
            // space would help then.
            const std::string chosen = file.getFullPathName().toStdString();
            const std::string text = copied.sourceGone()               ? openSourceGoneText(chosen)
                                     : copied.sourceUnreadable()       ? openSourceUnreadableText(chosen)
                                     : copied.noSpace()                ? workingCopyFolderFullText(folder)
                                     : copied.targetFolderUnwritable() ? temporaryFolderUnwritableText(folder)
                                                                       : workingCopyErrorText();
            result->error = juce::String::fromUTF8(text.c_str());
            if (copied.sourceGone() || copied.sourceUnreadable())
                result->errorPaths.add(utf8(chosen));
            else if (copied.noSpace() || copied.targetFolderUnwritable())
                result->errorPaths.add(utf8(folder));
        } else {
            // The file as read, with the digest of the bytes the copy holds:
            // what decides whether a save over it asks.
            result->opened = copied.source;
            auto opened = openForEdit(workingCopy->path(), file.getFullPathName().toStdString());
            if (opened.ok()) {
                result->model = std::move(opened.value().model);
                result->convertedFromLegacy = opened.value().convertedFromLegacy;
                result->isSigned = opened.value().isSigned;
                for (const auto& line : opened.value().warnings)
                    result->warnings.add(juce::String::fromUTF8(line.c_str()));
            } else {
                // The reader's own code and message are not shown.
                result->error = juce::String::fromUTF8(openErrorText().c_str());
            }
        }
        juce::MessageManager::callAsync([safe, result] {
            // When the component is gone the result and its working copy go here.
            if (auto* self = safe.getComponent()) self->finishOpen(std::move(*result));
        });
    });
}

void MainComponent::finishOpen(OpenResult result) {
    if (worker_.joinable()) worker_.join();
    busy_ = false;
    if (result.error.isNotEmpty()) {
        // The previous file stays mounted; the status no longer says opening.
        setStatus(result.statusBefore);
        discardWorkingCopy(std::move(result.workingCopy));
        giveKeyboardBackAfterJob();
        showMessage(utf8(cannotOpenTitle()), result.error, result.errorPaths);
    } else {
        asOpenedModel_ = result.model;
        const bool converted = result.convertedFromLegacy;
        const platform::FileStamp opened = result.opened.exists ? result.opened : openingStamp_;
        // The copy's record: the editor reads no byte more for one of its own.
        mount(juce::File(juce::String::fromUTF8(result.workingCopy->path().c_str())),
              converted ? std::make_shared<const fmt::Zem6Model>(std::move(result.model)) : nullptr,
              ui::zemedit::logic::SaveTarget{.path = result.chosen.getFullPathName().toStdString(), .expected = opened});
        giveKeyboardBackAfterJob();
        discardWorkingCopy(std::exchange(workingCopy_, std::move(result.workingCopy)));
        workingCopyConverted_ = converted;
        noOverwriteFile_ = converted || result.isSigned ? result.chosen : juce::File();
        currentFile_ = result.chosen;
        currentFileStamp_ = opened;
        // Earlier imports went into the document just left.
        importedKeys_.clear();
        importReport_.clear();
        importReportPaths_.clear();
        // The file name after the last "/".
        const auto name = platform::fileNamePart(result.chosen.getFullPathName().toStdString());
        setStatus(juce::String::fromUTF8(name.c_str()));
        if (!result.warnings.isEmpty() && !result.reopened)
            showMessage(utf8(convertedZemTitle()), convertedWarnings(result.warnings));
    }
    updateButtons();
}

void MainComponent::discardWorkingCopy(std::shared_ptr<platform::UnnamedFile> copy) {
    if (copy == nullptr) return;
    // Freeing a copy of a large file, at its last descriptor's close, takes
    // the file system a while (over 100 ms for 1 GiB); the message thread
    // does not wait for it.
    platform::deferredCloser().destroy(std::move(copy));
}

void MainComponent::mount(const juce::File& file, std::shared_ptr<const fmt::Zem6Model> model,
                          std::optional<ui::zemedit::logic::SaveTarget> opened) {
    audition_.stop();
    setUndoManager(nullptr);
    if (overlay_ != nullptr) {
        removeChildComponent(overlay_.get());
        overlay_.reset();
    }
    // The going editor may have handed back its own history while it went;
    // that history is gone with it.
    undoManager_ = nullptr;

    ui::zemedit::ZemEditDeps deps;
    deps.standalone = true;
    deps.filePath = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
    deps.model = model;
    deps.colourCategory = 1;
    deps.previewService = &audition_;
    deps.previewSampleRate = 44100.0;
    deps.vizService = &animationClock_;
    deps.onNew = [this] { protectChanges([this] { newDialog(); }); };
    deps.onImport = [this] { chooseImport(false); };
    juce::Component::SafePointer<MainComponent> safe(this);
    // Posted, so that the editor whose button asked is not replaced inside
    // its own click.
    deps.onReset = [safe] {
        juce::MessageManager::callAsync([safe] {
            if (auto* self = safe.getComponent()) self->protectChanges([self] { self->resetAction(); }, /*resetting=*/true);
        });
    };
    deps.onSave = [this](std::function<void()> continuation) { save(false, std::move(continuation)); };
    deps.openedRecord = std::move(opened);
    deps.onClose = [safe] {
        juce::MessageManager::callAsync([safe] {
            if (safe.getComponent() != nullptr) juce::JUCEApplicationBase::quit();
        });
    };
    deps.onUndoManager = [this](juce::UndoManager* manager) { setUndoManager(manager); };
    deps.playhead = [this] {
        // Both are 0 while the transport has no sample rate.
        auto& transport = audition_.transport();
        ui::zemedit::ZemEditDeps::PreviewPlayhead playhead;
        playhead.playing = transport.isPlaying() ? 1 : 0;
        playhead.position = static_cast<int32_t>(transport.getCurrentPosition() * 44100.0);
        playhead.length = static_cast<int64_t>(transport.getLengthInSeconds() * 44100.0);
        return playhead;
    };
    deps.auditionFile = [this](const std::string& path, int position) { audition_.auditionPosition(path, position); };

    overlay_ = std::make_unique<ui::zemedit::ZemEditOverlay>(std::move(deps));
    if (file == juce::File() && model != nullptr) overlay_->viewModel.openLegacy(model, {});
    overlay_->document().setPage(0, 0);
    overlay_->rebuildStructure();
    setUndoManager(&overlay_->undoManager());
    addAndMakeVisible(*overlay_);
    resized();
    updateButtons();
}

void MainComponent::resetAction() {
    importedKeys_.clear();
    importReport_.clear();
    importReportPaths_.clear();
    if (currentFile_ != juce::File() && currentFile_.existsAsFile()) {
        // The open names the file when it ends.
        openFile(currentFile_);
        return;
    }
    // The file is gone from disk. While its working copy is held, the editor
    // reads that again, so every sample keeps its audio; only a new file,
    // which has no copy, is rebuilt from the as-opened model alone.
    if (workingCopy_ != nullptr) {
        mount(juce::File(juce::String::fromUTF8(workingCopy_->path().c_str())),
              workingCopyConverted_ ? std::make_shared<const fmt::Zem6Model>(asOpenedModel_) : nullptr,
              ui::zemedit::logic::SaveTarget{.path = currentFile_.getFullPathName().toStdString(),
                                             .expected = currentFileStamp_});
    } else {
        mount(juce::File(), std::make_shared<const fmt::Zem6Model>(asOpenedModel_));
    }
    // What the line said (an import, a save) was about the document left.
    setStatus(documentStatus());
}

void MainComponent::newDialog() {
    if (busy_) return;
    started(ShellAction::newFile);
    auto* dialog = new NewZemDialog();
    dialog->centreAroundComponent(this, dialog->getWidth(), dialog->getHeight());
    juce::Component::SafePointer<MainComponent> safe(this);
    juce::Component::SafePointer<NewZemDialog> safeDialog(dialog);
    // Read before the dialog takes the keyboard: the control that has it now
    // gets it back however the dialog closes (the editor, when a new zem
    // replaced the control).
    ui::widgets::KeyboardReturn back;
    // Made, and the keyboard given back, as CREATE ZEM is confirmed: keys
    // typed on after its Return then act here, not in the dialog, which is
    // up until the framework's callback. While the dialog's window is still
    // up, so that the keys go straight from it.
    dialog->onCreate = [safe, safeDialog, back] {
        auto* self = safe.getComponent();
        auto* shown = safeDialog.getComponent();
        if (self == nullptr || shown == nullptr) return;
        self->createFromDialog(1, *shown);
        back.windowClosed();
    };
    ui::widgets::enterModalStateUntilAnswered(
        *dialog,
        [safe, safeDialog, back](int result) {
            // Deleted whatever the answer; when the main component is gone,
            // only deleted.
            std::unique_ptr<NewZemDialog> owned(safeDialog.getComponent());
            auto* self = safe.getComponent();
            if (self == nullptr || owned == nullptr) return;
            // CREATE ZEM's was done as it was confirmed.
            if (result != 1) back.windowClosed();
            owned.reset();
        },
        false);
    dialog->focusNameField();
}

void MainComponent::createFromDialog(int result, NewZemDialog& dialog) {
    if (result != 1) return;
    const auto choices = dialog.content().readChoices();
    auto model = buildNewModel(choices, {});
    nameArticulations(model, splitArticulationNames(dialog.content().articulationNamesText().toStdString()),
                      choices.articulations);

    // A zem without a file: nothing to protect from overwriting, RESET
    // returns to this model, and no earlier import counts as a duplicate or
    // is reported.
    noOverwriteFile_ = juce::File();
    asOpenedModel_ = model;
    currentFile_ = juce::File();
    importedKeys_.clear();
    importReport_.clear();
    importReportPaths_.clear();
    mount(juce::File(), std::make_shared<const fmt::Zem6Model>(std::move(model)));
    discardWorkingCopy(std::exchange(workingCopy_, nullptr));
    workingCopyConverted_ = false;
    setStatus(juce::String::fromUTF8(newZemStatus(choices.articulations).c_str()));
}

void MainComponent::started(ShellAction action) {
    if (actionObserver_) actionObserver_(action);
}

void MainComponent::showImportReport() {
    showMessage(utf8(importReportTitle()), importReport_.isEmpty() ? utf8(noImportsYetText()) : importReport_,
                importReportPaths_);
}

}  // namespace vt6::maker
