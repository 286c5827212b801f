#include "app/file_choosers.hpp"

#include "editor/ui/overlay_save_dialog.hpp"
#include "editor/ui/user_messages.hpp"
#include "platform/make_directory.hpp"
#include "widgets/message_boxes.hpp"

#include <vector>

namespace vt6::maker {

namespace {

FileChooserPresenter& presenter() {
    static FileChooserPresenter current;
    return current;
}

// The names that text typed into a name box holds, each to be resolved from
// `folder` (a full path, "~/..." or a path relative to it). The text is one
// name when something is there by that name; otherwise it is read as the
// form the chooser writes for several picked files, names joined by ", ",
// where a name may hold ", " itself. When no split names only files, the
// parts come back one by one, for the caller to say which name nothing.
juce::StringArray namedParts(const juce::File& folder, const juce::String& text) {
    const juce::File whole = folder.getChildFile(text);
    juce::StringArray parts;
    for (int from = 0;;) {
        const int at = text.indexOf(from, ", ");
        parts.add(text.substring(from, at < 0 ? text.length() : at));
        if (at < 0) break;
        from = at + 2;
    }
    if (whole.exists() || parts.size() == 1) return {text};
    // split[j]: where the last name of a split of the first j parts into
    // existing files starts; -1 when there is none.
    const int n = parts.size();
    std::vector<int> split(static_cast<size_t>(n) + 1, -1);
    split[0] = 0;
    for (int j = 1; j <= n; ++j)
        for (int i = j - 1; i >= 0 && split[static_cast<size_t>(j)] < 0; --i)
            if (split[static_cast<size_t>(i)] >= 0 &&
                folder.getChildFile(parts.joinIntoString(", ", i, j - i)).existsAsFile())
                split[static_cast<size_t>(j)] = i;
    if (split[static_cast<size_t>(n)] < 0) return parts;
    juce::StringArray names;
    for (int j = n; j > 0; j = split[static_cast<size_t>(j)]) {
        const int i = split[static_cast<size_t>(j)];
        names.insert(0, parts.joinIntoString(", ", i, j - i));
    }
    return names;
}

juce::Array<juce::File> namedFiles(const juce::File& folder, const juce::String& text) {
    juce::Array<juce::File> files;
    for (const auto& name : namedParts(folder, text)) files.add(folder.getChildFile(name));
    return files;
}

// "There is no file at a." or "There are no files at a, b."; empty for none.
juce::String noneAt(const juce::StringArray& paths, const char* one, const char* several) {
    if (paths.isEmpty()) return {};
    return juce::String(paths.size() == 1 ? one : several) + " at " + paths.joinIntoString(", ") + ".";
}

// The framework's own chooser, used where the system offers none, for every
// kind of choice (a file to open or to save, several files, a folder). The
// framework's box takes the keyboard itself, not its name box: a typed path
// went nowhere, and Return pressed the default button on the file or folder
// the chooser started with (SAVE AS then offered to overwrite the open file,
// IMPORT FOLDER imported the working folder). Here the name box has the
// keyboard, and Return acts on what it holds. The parts come first so that
// they outlive the dialog box, which the framework deletes once it is
// dismissed.
struct ChooserParts {
    explicit ChooserParts(const FileChooserRequest& request)
        : filter((request.flags & juce::FileBrowserComponent::canSelectFiles) != 0 ? request.patterns : juce::String(),
                 (request.flags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : juce::String(), {}),
          browser(request.flags, request.start, &filter, nullptr) {}
    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
};

// The box New Folder asks for the name in, as the framework words it. The
// framework's own gave the keyboard to its Create Folder button: typing went
// nowhere, and Return closed the box with no folder made. Here the line has
// the keyboard, also when a key reaches the box while it is elsewhere (the
// window manager may activate another window after the box came up).
class NewFolderBox final : public juce::AlertWindow, private juce::KeyListener {
public:
    explicit NewFolderBox(juce::Component* owner)
        : juce::AlertWindow(TRANS("New Folder"), TRANS("Please enter the name for the folder"),
                            juce::MessageBoxIconType::NoIcon, owner) {
        addTextEditor("Folder Name", {}, {}, false);
        addButton(TRANS("Create Folder"), 1, juce::KeyPress(juce::KeyPress::returnKey));
        addButton(TRANS("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
        // Whenever the box is given the keyboard, the line takes it.
        line().setExplicitFocusOrder(1);
        addKeyListener(this);
    }
    ~NewFolderBox() override { removeKeyListener(this); }

    juce::TextEditor& line() const { return *getTextEditor("Folder Name"); }

private:
    // Return and Escape go on, unused by the line, to the box's buttons.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused != nullptr && focused != this && isParentOf(focused)) return false;
        line().grabKeyboardFocus();
        return line().keyPressed(key);
    }
    using juce::AlertWindow::keyPressed;
};

class ChooserDialog final : private ChooserParts, public juce::FileChooserDialogBox, private juce::KeyListener {
public:
    explicit ChooserDialog(const FileChooserRequest& request)
        : ChooserParts(request),
          juce::FileChooserDialogBox(request.title, {}, browser,
                                     (request.flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                                     browser.findColour(juce::AlertWindow::backgroundColourId)),
          flags_(request.flags),
          asksBeforeReplacing_(request.asksBeforeReplacing),
          zemSave_(browser.isSaveMode() && request.patterns == "*.zem"),
          proposedName_(browser.isSaveMode() && !request.start.isDirectory() ? request.start.getFileName()
                                                                             : juce::String()) {
        for (auto* child : browser.getChildren())
            if (nameBox_ == nullptr) nameBox_ = dynamic_cast<juce::TextEditor*>(child);
        if (auto* content = getContentComponent())
            for (auto* child : content->getChildren())
                if (auto* button = dynamic_cast<juce::Button*>(child)) {
                    if (button->getButtonText() == browser.getActionVerb()) actionButton_ = button;
                    if (button->getButtonText() == TRANS("New Folder")) newFolderButton_ = button;
                }
        if (nameBox_ != nullptr) {
            // With several files to choose the framework makes the box read
            // only, so a path could not be typed at all.
            nameBox_->setReadOnly(false);
            nameBox_->onReturnKey = [this] { returnInNameBox(); };
            // The name box keeps Escape from the Cancel button's shortcut;
            // with the keyboard there, Escape still cancels.
            nameBox_->onEscapeKey = [this] { exitModalState(0); };
        }
        // The list reads its folder on a thread of its own. Once it has, the
        // framework highlights the start file there and writes its name into
        // the name box, over what the user typed meanwhile: Return then acted
        // on the start file (SAVE AS on the open file). The name is in the
        // box already; the list does not pick the file.
        if (auto* list = browser.getDisplayComponent()) list->setSelectedFile(juce::File());
        // However Open or Save is pressed, a folder typed is a folder, and a
        // save's name gets its ".zem" first, so the question before replacing
        // names the file that would be replaced.
        if (actionButton_ != nullptr && nameBox_ != nullptr && !foldersOnly())
            actionButton_->onClick = [this, framework = actionButton_->onClick] {
                if (namesFolder(typedText()) && !typedList(typedText())) {
                    enterFolder(typedFile());
                    return;
                }
                if (zemSave_) nameTheSave();
                if (asksBeforeReplacing_ && browser.isSaveMode() && browser.getSelectedFile(0).existsAsFile() &&
                    asksBeforeReplacing_(browser.getSelectedFile(0))) {
                    exitModalState(1);
                    return;
                }
                if (framework) framework();
            };
        if (newFolderButton_ != nullptr) newFolderButton_->onClick = [this] { askForNewFolder(); };
        // Added after the buttons' shortcuts, so it hears a key first.
        addKeyListener(this);
        selectionChanged();
    }
    ~ChooserDialog() override { removeKeyListener(this); }

    // What the user chose, whether it still exists or not; empty when the
    // name box holds nothing to choose.
    juce::Array<juce::File> chosen() const {
        if (!multiple()) return {browser.getSelectedFile(0)};
        const juce::String text = typedText();
        if (text.isEmpty()) return {};
        if (!picked_.isEmpty() && text == pickedText_) return picked_;
        return namedFiles(browser.getRoot(), text);
    }

private:
    bool multiple() const { return (flags_ & juce::FileBrowserComponent::canSelectMultipleItems) != 0; }
    bool foldersOnly() const {
        return (flags_ & juce::FileBrowserComponent::canSelectFiles) == 0 &&
               (flags_ & juce::FileBrowserComponent::canSelectDirectories) != 0;
    }
    juce::String typedText() const { return nameBox_ != nullptr ? nameBox_->getText() : juce::String(); }
    juce::File typedFile() const { return browser.getRoot().getChildFile(typedText()); }

    // Text that ends in "/" is a folder's path, whether the folder is there
    // or not: the file path made of it loses that last "/", and a save wrote
    // "<folder>.zem" there, over another kit of that name. A backslash is a
    // character of a name here ("drums\" is saved as "drums\.zem").
    bool namesFolder(const juce::String& text) const {
        return text.endsWithChar('/') ||
               (text.isNotEmpty() && browser.getRoot().getChildFile(text).isDirectory());
    }

    // The files picked in the list, as the framework picks them.
    juce::Array<juce::File> listed() const {
        juce::Array<juce::File> files;
        const auto* list = browser.getDisplayComponent();
        for (int i = 0; list != nullptr && i < list->getNumSelectedFiles(); ++i) {
            const juce::File f = list->getSelectedFile(i);
            const bool suitable = f.isDirectory()
                                      ? (flags_ & juce::FileBrowserComponent::canSelectDirectories) != 0 &&
                                            filter.isDirectorySuitable(f)
                                      : browser.isFileSuitable(f) && f.exists();
            if (suitable) files.add(f);
        }
        return files;
    }

    bool canChoose() const {
        if (!foldersOnly() && namesFolder(typedText())) return false;
        if (!multiple() && !foldersOnly()) return browser.currentFileIsValid();
        const auto files = chosen();
        if (files.isEmpty()) return false;
        for (const auto& f : files)
            if (f.isDirectory() ? (flags_ & juce::FileBrowserComponent::canSelectDirectories) == 0
                                : foldersOnly() || !f.existsAsFile())
                return false;
        return true;
    }

    // Return in the name box acts on what it holds, as the dialog's button
    // does. A folder chooser takes the folder typed (or, with nothing typed,
    // the one shown). Otherwise a typed folder is entered, and a save keeps
    // its proposed name there, or named when it is not there; a typed file is
    // opened, saved or imported at once, wherever its path points; files to
    // import that are not there keep the chooser open and are named.
    void returnInNameBox() {
        const juce::String text = typedText();
        const juce::File typed = typedFile();
        if (foldersOnly()) {
            if (typed.isDirectory())
                exitModalState(1);
            else
                tellNoFolderAt(typed);
            return;
        }
        if (text.isEmpty()) return;
        if (namesFolder(text) && !typedList(text)) {
            enterFolder(typed);
            return;
        }
        if (!multiple()) {
            fileDoubleClicked(typed);
            return;
        }
        const juce::String wrong = wrongInList(text);
        if (wrong.isEmpty())
            exitModalState(1);
        else
            tellNothingAt(wrong);
    }

    // Several names typed, as the chooser writes picked files: the list is
    // taken apart before a "/" at its end is read as a folder to enter, so
    // that "drums.wav, drums/" is not one folder's path.
    bool typedList(const juce::String& text) const {
        return multiple() && !(!picked_.isEmpty() && text == pickedText_) &&
               namedParts(browser.getRoot(), text).size() > 1;
    }

    // What keeps the files named from being chosen, each item by its own
    // path; empty when every one is a file that is there.
    juce::String wrongInList(const juce::String& text) const {
        juce::StringArray noFile, noFolder, folders;
        if (!picked_.isEmpty() && text == pickedText_) {
            for (const auto& f : picked_)
                if (!f.existsAsFile()) noFile.add(f.getFullPathName());
        } else {
            for (const auto& name : namedParts(browser.getRoot(), text)) {
                const juce::File f = browser.getRoot().getChildFile(name);
                if (f.isDirectory())
                    folders.add(f.getFullPathName());
                else if (name.endsWithChar('/'))
                    noFolder.add(f.getFullPathName());
                else if (!f.existsAsFile())
                    noFile.add(f.getFullPathName());
            }
        }
        juce::StringArray said;
        said.add(noneAt(noFile, "There is no file", "There are no files"));
        said.add(noneAt(noFolder, "There is no folder", "There are no folders"));
        for (const auto& folder : folders) said.add(folder + " is a folder, not a file.");
        said.removeEmptyStrings();
        return said.joinIntoString(" ");
    }

    // The chooser shows a typed folder, a save's proposed name in the box
    // again; a folder that is not there is named, and the chooser stays.
    void enterFolder(const juce::File& folder) {
        if (!folder.isDirectory()) {
            tellNoFolderAt(folder);
            return;
        }
        browser.setRoot(folder);
        nameBox_->setText(proposedName_, true);
        nameBox_->selectAll();
    }

    // New Folder: the folder is made in the one shown and entered, so the
    // chooser is ready for the file's name there.
    void askForNewFolder() {
        const juce::File parent = browser.getRoot();
        if (!parent.isDirectory()) return;
        auto* box = new NewFolderBox(this);
        juce::Component::SafePointer<ChooserDialog> safe(this);
        juce::Component::SafePointer<NewFolderBox> asked(box);
        box->enterModalState(true,
                             juce::ModalCallbackFunction::create([safe, asked, parent](int result) {
                                 // Read before the framework deletes the dismissed box.
                                 if (result != 0 && safe != nullptr && asked != nullptr)
                                     safe->makeFolder(parent, asked->line().getText());
                             }),
                             true);
        box->line().grabKeyboardFocus();
    }

    // The name as typed, but for spaces around it: on this system only "/"
    // cannot be part of a name (the framework dropped ",", ";", "\" and
    // more). A folder of that name that is there already is entered.
    void makeFolder(const juce::File& parent, const juce::String& typed) {
        const juce::String name = typed.trim();
        if (name.isEmpty()) return;
        if (name.containsChar('/') || name == "." || name == "..") {
            tellNothingAt("A folder cannot be named " + name + "." +
                              (name.containsChar('/') ? " Choose a name without \"/\"." : ""),
                          TRANS("New Folder"));
            return;
        }
        const juce::String path = parent.getFullPathName().trimCharactersAtEnd("/") + "/" + name;
        const juce::File folder(path);
        if (!platform::makeDirectory(path.toStdString()) && !folder.isDirectory()) {
            tellNothingAt("The folder " + path + " could not be made.", TRANS("New Folder"));
            return;
        }
        if (nameBox_ == nullptr) return;
        enterFolder(folder);
        nameBox_->grabKeyboardFocus();
    }

    // A zem save says it as a save into a missing folder does once the
    // chooser has closed.
    void tellNoFolderAt(const juce::File& folder) {
        const juce::String path = folder.getFullPathName();
        if (zemSave_)
            tellNothingAt(juce::String::fromUTF8(saveFolderMissingText(path.toStdString()).c_str()), "Cannot save zem");
        else
            tellNothingAt("There is no folder at " + path + ".");
    }

    void tellNothingAt(const juce::String& text, const juce::String& title = {}) {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                                 .withTitle(title.isEmpty() ? getName() : title)
                                 .withMessage(text)
                                 .withButton("OK")
                                 .withAssociatedComponent(this);
        ui::widgets::showMessageBoxAsync(options);
    }

    // The typed name as the save will write it: with ".zem" added where it
    // lacks it. A bare name stays a bare name; a path becomes the full path.
    void nameTheSave() {
        const juce::String text = typedText();
        const juce::File typed = typedFile();
        if (text.isEmpty() || namesFolder(text)) return;
        const juce::File target = zemSaveTarget(typed);
        if (target == typed) return;
        const bool path = text.containsChar('/') || text.startsWithChar('~');
        nameBox_->setText(path ? target.getFullPathName() : target.getFileName(), true);
    }

    // The keyboard given to the dialog (as it opens, and each time its
    // window is activated with nothing inside focused) goes on to the name
    // box, so a path can be typed at once: with the dialog itself, typing
    // went nowhere.
    void focusGained(FocusChangeType) override {
        if (nameBox_ != nullptr) nameBox_->grabKeyboardFocus();
    }

    // A key that reaches the dialog while the keyboard is not inside it goes
    // to the name box. That happens when the window manager activates the
    // main window again after the chooser came up: the framework then sends
    // the keys meant for the blocked window to this dialog itself, where
    // typing went nowhere and Return pressed the default button on the
    // start file (SAVE AS then asked to overwrite the open file).
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (nameBox_ == nullptr || (focused != nullptr && focused != this && isParentOf(focused))) return false;
        nameBox_->grabKeyboardFocus();
        return nameBox_->keyPressed(key);
    }
    using juce::FileChooserDialogBox::keyPressed;

    // The framework's own rule, with the choices it gets wrong put right:
    // several files typed or picked, and a folder chooser, which took any
    // existing file.
    void selectionChanged() override {
        // The files last picked in the list, and what the framework wrote
        // into the name box for them: while the box still holds that, they
        // are the choice, also after the list lost its highlight (it does
        // when it reads its folder again).
        if (multiple()) {
            if (const auto files = listed(); !files.isEmpty()) {
                juce::StringArray names;
                for (const auto& f : files) names.add(f.getRelativePathFrom(browser.getRoot()));
                picked_ = files;
                pickedText_ = names.joinIntoString(", ");
            }
        }
        if (actionButton_ != nullptr) actionButton_->setEnabled(canChoose());
        if (newFolderButton_ != nullptr)
            newFolderButton_->setVisible(browser.isSaveMode() && browser.getRoot().isDirectory());
    }

    // Return on a name and a double click in the list land here with a file
    // (folders are entered before this). A save goes through the Save
    // button, which asks before an existing file is replaced. The
    // framework's box presses Open only while the file exists, so Return on
    // one that went meanwhile did nothing at all; it is chosen as a click on
    // Open chooses it.
    void fileDoubleClicked(const juce::File&) override {
        if (browser.isSaveMode()) {
            selectionChanged();
            if (actionButton_ != nullptr) actionButton_->triggerClick();
            return;
        }
        exitModalState(1);
    }

    const int flags_;
    const std::function<bool(const juce::File&)> asksBeforeReplacing_;
    const bool zemSave_;  // the zem save chooser: a name gets ".zem" before it is saved
    const juce::String proposedName_;  // a save's start name, kept when the user changes folder
    juce::TextEditor* nameBox_ = nullptr;  // the browser's, which owns it
    juce::Button* actionButton_ = nullptr;  // Open or Save, the box's
    juce::Button* newFolderButton_ = nullptr;
    juce::Array<juce::File> picked_;  // the files last picked in the list
    juce::String pickedText_;         // the names the framework wrote for them
};

void launchOwnDialog(const FileChooserRequest& request, std::function<void(const juce::Array<juce::File>&)> onResult) {
    auto* dialog = new ChooserDialog(request);
    dialog->centreWithDefaultSize(nullptr);
    juce::Component::SafePointer<ChooserDialog> safe(dialog);
    dialog->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [safe, done = std::move(onResult), back = ui::widgets::KeyboardReturn()](int result) {
                                    // Read before the framework deletes the dismissed dialog.
                                    const juce::Array<juce::File> chosen =
                                        result != 0 && safe != nullptr ? safe->chosen() : juce::Array<juce::File>();
                                    back.windowClosed();
                                    done(chosen);
                                }),
                            true);
}

}  // namespace

void setFileChooserPresenter(FileChooserPresenter next) { presenter() = std::move(next); }

juce::File defaultSaveFolder() {
    // On Linux the framework reads XDG_DOCUMENTS_DIR, else ~/Documents.
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    if (documents.isDirectory()) return documents;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File zemSaveTarget(const juce::File& chosen) {
    if (chosen == juce::File()) return chosen;
    const auto check = ui::zemedit::checkSaveLocation(chosen.getFullPathName().toStdString(), {});
    return check.verdict == 0 ? juce::File(juce::String::fromUTF8(check.path.c_str())) : chosen;
}

void launchFileChooser(std::unique_ptr<juce::FileChooser>& holder, const FileChooserRequest& request,
                       std::function<void(const juce::File&)> onResult) {
    if (const auto& present = presenter()) {
        holder.reset();
        present(request, std::move(onResult));
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        holder.reset();
        launchOwnDialog(request, [done = std::move(onResult)](const juce::Array<juce::File>& chosen) {
            done(chosen.isEmpty() ? juce::File() : chosen.getFirst());
        });
        return;
    }
    holder = std::make_unique<juce::FileChooser>(request.title, request.start, request.patterns, true);
    // The chooser is a window of its own, gone by the time this runs.
    holder->launchAsync(request.flags, [done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                                           const juce::FileChooser& chooser) {
        back.windowClosed();
        done(chooser.getResult());
    });
}

void launchFileChooserForMany(std::unique_ptr<juce::FileChooser>& holder, const FileChooserRequest& request,
                              std::function<void(const juce::Array<juce::File>&)> onResult) {
    if (const auto& present = presenter()) {
        holder.reset();
        present(request, [done = std::move(onResult)](const juce::File& chosen) {
            juce::Array<juce::File> files;
            if (chosen != juce::File()) files.add(chosen);
            done(files);
        });
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        holder.reset();
        launchOwnDialog(request, std::move(onResult));
        return;
    }
    holder = std::make_unique<juce::FileChooser>(request.title, request.start, request.patterns, true);
    holder->launchAsync(request.flags, [done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                                           const juce::FileChooser& chooser) {
        back.windowClosed();
        done(chooser.getResults());
    });
}

}  // namespace vt6::maker
