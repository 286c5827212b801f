#pragma once
// The whole content of the main window: the header row of buttons, the status
// line, and the mounted editor between them. Owns every long-lived object of
// the shell and runs at most one background job at a time.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/audition.hpp"
#include "app/file_choosers.hpp"
#include "app/import_job.hpp"
#include "app/settings.hpp"
#include "app/save_job.hpp"
#include "editor/ui/user_messages.hpp"
#include "editor/ui/zem_edit_overlay.hpp"
#include "format/mtad.hpp"
#include "platform/copy_file.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/file_info.hpp"
#include "widgets/buttons.hpp"
#include "widgets/look_and_feel.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/tooltip_window.hpp"
#include "widgets/viz_service.hpp"

namespace vt6::maker {

class NewZemDialog;

// The shell operations that buttons and keys lead to.
enum class ShellAction { open, newFile, save, saveAs, settings };

class MainComponent : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::Timer,
                      public juce::ChangeListener,
                      public ui::widgets::KeyboardHome,
                      private juce::FocusChangeListener {
public:
    MainComponent();
    ~MainComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    // After a menu, dialog or popup closes, the window system or the
    // framework hands the keyboard back to the window or to whatever held it
    // before (possibly a component that is now covered); it goes on to the
    // component the user works in.
    void globalFocusChanged(juce::Component* focused) override;
    // The window's activation after a box can be read together with the
    // next key (the user typing on at once): it lands just before the key,
    // and the focus change above is told only after it. So each key first
    // hands such a landing on, here.
    bool keyStateChanged(bool isKeyDown) override;
    // A box, question, file chooser or the settings window closed: the
    // control that had the keyboard has it again, and keeps it through the
    // window's activations until the user moves it (Tab or a click).
    void keyboardLeaving(juce::Component* control) override;
    void keyboardReturned(juce::Component* control) override;
    // Sees every click in the window (as a listener of all its children).
    void mouseDown(const juce::MouseEvent& e) override;
    // Tab and Shift+Tab follow the layout over the whole window: the header
    // row, then the editor's stops (its quit button last).
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Files dragged over the editor go to the group under the pointer, or
    // are sorted by hit level when dropped beside the columns.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // Imports audio files and folders into the page on show, into one
    // dynamic group (-1: sorted by hit level); nothing while a job runs.
    // `notes` open the import report; `notePaths` are the paths they name.
    void import(std::vector<juce::File> files, int targetGroup, juce::StringArray notes = {},
                juce::StringArray notePaths = {});

    // `paths` are the paths `text` names, as it names them: what a box too
    // small for the whole text shortens.
    void showMessage(const juce::String& title, const juce::String& text, const juce::StringArray& paths = {});
    void setStatus(const juce::String& text);
    void updateButtons();

    // Runs an action that replaces or leaves the open zem (open, new, reset,
    // quit) once nothing can be lost: never while a job runs or a sample
    // edit waits to be applied; after asking when the document has unsaved
    // changes, and after a successful save when the user chose to save.
    // `resetting`: the action is RESET, where Save writes the edits over the
    // file RESET goes back to, so Return and Escape cancel.
    void protectChanges(std::function<void()> action, bool resetting = false);
    // The window's close button and the system's quit request: quits through
    // protectChanges; during an import it cancels the import and quits once it
    // has stopped; nothing while any other job runs.
    void requestQuit();
    // Replaces the framework's quit that requestQuit ends in, so that tests
    // can see it without ending their own message loop.
    void setQuitAction(std::function<void()> quit) { quitAction_ = std::move(quit); }
    void showSettings();
    void save(bool saveAs, std::function<void()> continuation);
    // Builds the open document's save and writes it over `target` on the
    // worker, replacing only the file there now (none there: a new name);
    // the continuation runs only after a successful save.
    void write(const juce::File& target, std::function<void()> continuation);
    // The same onto the target as the user decided about it: `look` is what
    // was there when a question about it was asked or a chooser named it
    // (with the takeover agreed), and the job replaces no other file.
    void writeDecided(const juce::File& target, std::function<void()> continuation, const SaveTargetLook& look);
    // writeDecided, once the user agreed where the target is a file they may
    // not write (the question says why, and what replacing it changes);
    // refused at once where only the file's owner may replace it in its
    // folder, or the system marks it unchangeable.
    void writeAsking(const juce::File& target, std::function<void()> continuation, const SaveTargetLook& look);
    // Says why and returns true where no save can replace the file `look`
    // saw at `target`: another user's file in a folder where only its owner
    // may replace it, or a file the system marks unchangeable. Before any
    // question.
    bool refusedBeforeAsking(const juce::File& target, const SaveTargetLook& look);
    // The height the status area needs at `width` to show its text whole.
    int statusHeightFor(int width);

    // The undo manager the header Undo and Redo act on, handed over by the
    // mounted editor; null when none.
    void setUndoManager(juce::UndoManager* manager);

    // Told each time one of the operations above starts (past its busy
    // guard), so that tests can see where a key or a button arrived, also for
    // operations that show nothing yet.
    void setActionObserver(std::function<void(ShellAction)> observer) { actionObserver_ = std::move(observer); }

    // Starts the open job for a chosen file; nothing while a job runs.
    void openFile(const juce::File& file);
    // Replaces the mounted editor: an empty file gives a new document, a file
    // without a model is read by the editor, a file with a model opens the
    // converted model. `opened`: the record of the user's file this shell
    // keeps for its saves, handed to the editor as its own.
    void mount(const juce::File& file, std::shared_ptr<const fmt::Zem6Model> model,
               std::optional<ui::zemedit::logic::SaveTarget> opened = std::nullopt);

    ui::zemedit::ZemEditOverlay* overlay() noexcept { return overlay_.get(); }
    bool isBusy() const noexcept { return busy_; }

    Audition& audition() noexcept { return audition_; }
    SettingsStore& settings() noexcept { return settings_; }
    ui::widgets::V6VizService& animationClock() noexcept { return animationClock_; }

private:
    friend class MainComponentTestAccess;
    class TabOrder;
    // Every control Tab stops at, in order.
    std::vector<juce::Component*> tabStops();
    // A job disables the controls, which takes the keyboard from them: the
    // control that had it when the job started gets it back when it ends (the
    // editor, when that control is gone).
    void holdKeyboardForJob();
    void giveKeyboardBackAfterJob();
    void giveKeyboardToOwedControl();
    // Hands a focus that landed by itself on to the control owed the
    // keyboard; true when the keyboard is (or will be) there.
    bool keyboardStillOwed(juce::Component* focused);
    // Moves a keyboard that landed by itself (on the window, a container or
    // the control the framework remembered) to where it belongs.
    void handOnLandedKeyboard(juce::Component* focused);
    bool landedByItself(juce::Component* focused);
    // The user moved the keyboard: nothing is owed any more.
    void settleKeyboard();
    // The header controls, in Tab order, whether or not they take keys now.
    std::vector<juce::Component*> headerControls();
    // A header control disabled while it had the keyboard hands it on to the
    // next stop that takes keys, as Tab would.
    void moveKeyboardOnFrom(juce::Component* disabled);
    // The editor's keys and Undo and Redo that arrived from outside the
    // editor (a header button, the window): they act as in the editor.
    bool windowWideKey(const juce::KeyPress& key);

    // What the open job hands back to the message thread.
    struct OpenResult {
        juce::File chosen;
        std::shared_ptr<platform::UnnamedFile> workingCopy;
        fmt::Zem6Model model;
        bool convertedFromLegacy = false;
        bool isSigned = false;
        // The legacy importer's warnings, shown once the file is mounted
        // unless it is the current file again (RESET): they were seen then.
        juce::StringArray warnings;
        bool reopened = false;
        juce::String error;  // empty on success
        juce::StringArray errorPaths;  // the paths the error names
        juce::String statusBefore;
        platform::FileStamp opened;  // the file as the copy read it, with its content digest
    };

    void chooseOpen();
    void finishOpen(OpenResult result);
    void finishSave(SaveJobResult result, const juce::File& target, std::function<void()> continuation,
                    const juce::String& statusBefore, const SaveTargetLook& decided);
    // Says that a save was refused because the file `decided` records is
    // no longer there as it was, in words for what is there now and when.
    void refuseChangedTarget(const juce::File& target, const SaveTargetLook& decided, ChangeFoundWhen when);
    // The file opened from a converted or signed library: never written.
    bool isNoOverwriteFile(const juce::File& file) const;
    void resetAction();
    // Deletes a working copy that is no longer needed on the deferred closer.
    void discardWorkingCopy(std::shared_ptr<platform::UnnamedFile> copy);
    void chooseImport(bool folder);
    // The message-thread end of an import: adds the samples as one undo step
    // and writes the import report.
    void finishImport(std::shared_ptr<ImportResult> result, ImportPage page);
    // Shows the modal "New ZEM" dialog; nothing while a job runs.
    void newDialog();
    // The dialog's answer: 1 mounts the new model as an unsaved zem without
    // a file; the caller deletes the dialog.
    void createFromDialog(int result, NewZemDialog& dialog);
    void showImportReport();
    void started(ShellAction action);
    // An open sample editor holds edits that are neither applied nor
    // discarded.
    bool sampleEditPending() const;
    // Puts a finished job's result on the status line ("Saved ...", "12
    // samples imported"); it holds until the document next changes.
    void showJobResult(const juce::String& text);
    // Takes a job's result off the status line once the document has changed
    // since (an edit, Undo or Redo), for the document's own line.
    void dropJobResultWhenChanged();
    // The status line of the open document with no job result on it.
    juce::String documentStatus() const;

    ui::widgets::V6LookAndFeel lookAndFeel_;
    SettingsStore settings_;
    Audition audition_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    ui::widgets::V6VizService animationClock_;
    juce::AudioFormatManager audioFormats_;
    std::unique_ptr<ui::zemedit::ZemEditOverlay> overlay_;
    ChooserHolder fileChooser_;
    juce::UndoManager* undoManager_ = nullptr;
    std::function<void(ShellAction)> actionObserver_;
    std::function<void()> quitAction_;

    ui::widgets::V6Button openButton_{"OPEN ZEM", 0};
    ui::widgets::V6Button importFolderButton_{"IMPORT FOLDER", 0};
    ui::widgets::V6Button saveAsButton_{"SAVE AS", 0};
    ui::widgets::V6Button settingsButton_{"SETTINGS", 0};
    ui::widgets::V6Button importReportButton_{"IMPORT REPORT", 0};
    ui::widgets::V6Button newButton_{"NEW ZEM", 0};
    ui::widgets::V6Button cancelButton_{"CANCEL", 0};
    ui::widgets::V6IconButton undoButton_{14, "Undo"};
    ui::widgets::V6IconButton redoButton_{15, "Redo"};
    juce::Label statusLine_;

    fmt::Zem6Model asOpenedModel_;
    juce::File currentFile_;
    // The current file as opened or last saved (links followed); a save over
    // it asks first when the file on disk is no longer this one.
    platform::FileStamp currentFileStamp_;
    platform::FileStamp openingStamp_;  // of the file an open job reads
    juce::File noOverwriteFile_;
    juce::String importReport_;
    juce::StringArray importReportPaths_;  // the paths the report names, as it names them
    // The status line's text when a file drag entered; written back when it
    // leaves or drops.
    juce::String statusBeforeDrag_;
    // The result a finished job put on the status line, and the document's
    // change count when it did.
    juce::String jobResult_;
    uint64_t jobResultChange_ = 0;
    // The copy of the open file that the editor reads, through its path, as
    // long as this holds it.
    std::shared_ptr<platform::UnnamedFile> workingCopy_;
    // The working copy holds a converted legacy file (RESET mounts it again
    // with the as-opened model).
    bool workingCopyConverted_ = false;
    std::map<std::string, uint64_t> importedKeys_;
    std::thread worker_;
    std::atomic<bool> cancelFlag_{false};
    std::atomic<int> filesDone_{0};
    std::atomic<int> filesTotal_{0};  // files the import can count; 0 until its list is known
    bool busy_ = false;
    bool importing_ = false;
    bool quitAfterJob_ = false;  // a quit came during an import
    bool saving_ = false;
    int samplesTotal_ = 0;
    std::atomic<int> samplesDone_{0};
    // The control owed the keyboard after a job or a window of the
    // program's own; null for the editor.
    juce::Component::SafePointer<juce::Component> keyboardControl_;
    bool keyboardHeldForJob_ = false;
    bool keyboardOwed_ = false;     // the user has not moved the keyboard since
    bool keyboardReturned_ = false;  // and the control has had it back since
    bool gridRingOwed_ = false;      // the grid had the keyboard with its ring
    bool gridRingLeaving_ = false;   // and so when the last window opened
    // The user put the keyboard somewhere in this window (a click or Tab)
    // since a window of the program's own opened.
    bool keyboardMovedWhileAway_ = false;
    // Where the keyboard was at the last focus change seen.
    juce::Component::SafePointer<juce::Component> lastSeenFocus_;
    // Last, so that it is gone before the components it describes.
    ui::widgets::V6TooltipWindow tooltip_{*this};
};

}  // namespace vt6::maker
