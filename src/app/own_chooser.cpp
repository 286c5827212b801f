#include "app/own_chooser.hpp"

#include "app/save_question.hpp"
#include "editor/ui/user_messages.hpp"
#include "platform/make_directory.hpp"
#include "widgets/box_text.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/window_stack.hpp"

#include <optional>
#include <vector>

namespace vt6::maker {

namespace {

// The names that text typed into a name box holds, each to be resolved from
// `folder` (a full path, "~/..." or a path relative to it). The text is one
// name when something is there by that name; otherwise it is read as the
// form the chooser writes for several picked files, names joined by ", ",
// where a name may hold ", " itself. When no split names only files, the
// parts come back one by one, for the caller to say which name nothing.
juce::StringArray namedParts(const juce::File& folder, const juce::String& text) {
    const juce::File whole = typedFile(folder, text);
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
                typedFile(folder, parts.joinIntoString(", ", i, j - i)).existsAsFile())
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
    for (const auto& name : namedParts(folder, text)) files.add(typedFile(folder, name));
    return files;
}

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

std::vector<std::string> pathsOf(const juce::StringArray& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.toStdString());
    return out;
}

// The entry `name` that `folder` lists, by its full path. Never the
// framework's child-file lookup: that read "~hit.wav" as user "hit.wav"'s
// home, and with no such user as the working folder's "~hit.wav".
juce::File listedFile(const juce::File& folder, const juce::String& name) {
    return juce::File(folder.getFullPathName().trimCharactersAtEnd("/") + "/" + name);
}

// The framework's browser, with each entry of its list read as the shown
// folder's entry of the name listed. The framework's list hands on, for a
// pick, a click, a double click or Return, its folder's child-file lookup of
// the name: "~hit.wav" picked imported the working folder's "~hit.wav" (or
// could not be picked where that had none), and a double-clicked folder
// "~hits" entered the working folder's. Here every road from the list
// carries the entry by its full path.
//
// The framework reads the folder shown again each time the program comes
// back to the front, and its list holds no entries until that reading is
// done, while its rows still show them. A click there picked nothing, and a
// double click reached the browser as an entry gone (it was dropped) or, on
// a row the click's own pick had emptied, as no entry at all (a folder
// chooser then chose the folder shown): the entry the user saw was lost on
// a busy machine. While the list reads the same folder again, its rows
// stand for the entries it showed before.
class ListedBrowser final : public juce::FileBrowserComponent, private juce::ChangeListener {
public:
    ListedBrowser(int flags, const juce::File& start, const juce::FileFilter* filter)
        : juce::FileBrowserComponent(flags, start, filter, nullptr), flags_(flags), filter_(filter) {
        // The framework starts reading the folder before anything listens
        // to the list, and a reading that ends by then is told of to no
        // one: its rows are laid out as the list is first painted. What the
        // list holds now is what they show until the list tells of a change.
        if (auto* list = fileList()) {
            list->directoryContentsList.addChangeListener(this);
            recordShown();
        }
    }
    ~ListedBrowser() override {
        if (auto* list = fileList()) list->directoryContentsList.removeChangeListener(this);
    }

    // The entries highlighted in the list that may be chosen, in the list's
    // order.
    juce::Array<juce::File> pickedEntries() const {
        juce::Array<juce::File> files;
        const auto* list = fileList();
        for (int i = 0; list != nullptr && i < list->getNumSelectedRows(); ++i) {
            const juce::File f = entryAt(list->getSelectedRow(i));
            if (f != juce::File() && choosable(f)) files.add(f);
        }
        return files;
    }

    // The framework's name box.
    juce::TextEditor* nameBox() const {
        for (auto* child : getChildren())
            if (auto* box = dynamic_cast<juce::TextEditor*>(child)) return box;
        return nullptr;
    }

    // A pick in the list: the names of the entries picked go into the name
    // box, as the framework writes them, and the browser's listeners hear of
    // it as they did (through the name box's change callback, which is the
    // framework's way to tell them).
    void selectionChanged() override {
        clickedRow_ = -1;
        auto* box = nameBox();
        if (fileList() == nullptr || box == nullptr) {
            juce::FileBrowserComponent::selectionChanged();
            return;
        }
        juce::StringArray names;
        for (const auto& f : pickedEntries()) names.add(f.getFileName());
        if (!names.isEmpty()) box->setText(names.joinIntoString(", "), false);
        if (box->onTextChange) box->onTextChange();
    }

    void fileClicked(const juce::File& file, const juce::MouseEvent& e) override {
        auto* list = fileList();
        if (list == nullptr) {
            juce::FileBrowserComponent::fileClicked(file, e);
            return;
        }
        const auto at = e.getEventRelativeTo(list).getPosition();
        clickedRow_ = list->getRowContainingPosition(at.x, at.y);
        if (const auto entry = entryFor(file)) juce::FileBrowserComponent::fileClicked(*entry, e);
    }

    // A double click or Return on an entry: a folder is entered, exactly
    // that one; a file goes on to the listeners.
    void fileDoubleClicked(const juce::File& file) override {
        if (fileList() == nullptr) {
            juce::FileBrowserComponent::fileDoubleClicked(file);
            return;
        }
        // An entry gone from the list meanwhile is nothing to act on.
        if (const auto entry = entryFor(file)) juce::FileBrowserComponent::fileDoubleClicked(*entry);
    }

private:
    juce::FileListComponent* fileList() const { return dynamic_cast<juce::FileListComponent*>(getDisplayComponent()); }

    // The entry of a row: the list's, else, while the list reads its folder
    // again, the one the row showed.
    juce::File entryAt(int row) const {
        const auto* list = fileList();
        juce::DirectoryContentsList::FileInfo info;
        if (list == nullptr) return {};
        if (list->directoryContentsList.getFileInfo(row, info))
            return listedFile(list->directoryContentsList.getDirectory(), info.filename);
        if (rereading() && row >= 0 && row < static_cast<int>(shown_.size()))
            return shown_[static_cast<size_t>(row)].entry;
        return {};
    }

    // The entry the list handed on `file` for (a click, a double click,
    // Return): its row's, else, while the list reads its folder again, the
    // one it showed under that name; none when the list no longer has it.
    // A row still shown from the folder just left, laid out again while the
    // one entered is read, hands on no file at all: that is no entry (a
    // double click there had the folder chooser choose, and import, the
    // folder entered).
    std::optional<juce::File> entryFor(const juce::File& file) const {
        if (const int row = rowOf(file); row >= 0) {
            if (auto entry = entryAt(row); entry != juce::File()) return entry;
            return std::nullopt;
        }
        if (rereading())
            for (const auto& shown : shown_)
                if (shown.lookedUp == file) return shown.entry;
        return std::nullopt;
    }

    bool rereading() const {
        const auto* list = fileList();
        return list != nullptr && list->directoryContentsList.isStillLoading() &&
               list->directoryContentsList.getDirectory() == shownFolder_;
    }

    // What the rows show: the list lays its rows out anew on each of its
    // change messages, with the entries it holds then, also partway through
    // a reading; a new reading empties it and tells nothing until it has
    // read more. Kept only from a whole reading to the next, this held the
    // first part of a folder's first reading when the next began before
    // that one's end was heard (the program came to the front as a folder
    // was entered): a row shown from a later part, clicked, was taken for
    // the entry the first part had in that row, or dropped.
    void changeListenerCallback(juce::ChangeBroadcaster*) override { recordShown(); }

    void recordShown() {
        const auto* list = fileList();
        if (list == nullptr) return;
        const auto& contents = list->directoryContentsList;
        shownFolder_ = contents.getDirectory();
        shown_.clear();
        for (int row = 0; row < contents.getNumFiles(); ++row)
            shown_.push_back({contents.getFile(row), entryAt(row)});
    }

    // The row the list took `file` from: the list names an entry by its
    // child-file lookup, so that is what is matched; where two names look
    // up alike, the row clicked or, for Return, the row last picked.
    int rowOf(const juce::File& file) const {
        const auto* list = fileList();
        if (list == nullptr) return -1;
        const auto& contents = list->directoryContentsList;
        for (const int row : {clickedRow_, list->getLastRowSelected()})
            if (row >= 0 && contents.getFile(row) == file) return row;
        for (int row = 0; row < contents.getNumFiles(); ++row)
            if (contents.getFile(row) == file) return row;
        return -1;
    }

    // As the framework's rule for a pick, on the entry itself.
    bool choosable(const juce::File& f) const {
        if (f.isDirectory())
            return (flags_ & canSelectDirectories) != 0 && (filter_ == nullptr || filter_->isDirectorySuitable(f));
        return isFileSuitable(f) && f.exists();
    }

    const int flags_;
    const juce::FileFilter* const filter_;
    int clickedRow_ = -1;  // the row last clicked, until the pick changes otherwise
    struct Shown {
        juce::File lookedUp;  // as the list names it: its folder's child-file lookup of the name
        juce::File entry;     // by its full path
    };
    std::vector<Shown> shown_;  // the entries the rows show, in their order
    juce::File shownFolder_;    // the folder they are in
};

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
          browser(request.flags, request.start, &filter) {}
    juce::WildcardFileFilter filter;
    ListedBrowser browser;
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
        // Keys typed before the window manager activates the box are in the
        // line already: the framework's select-all on focus made the next
        // key replace them ("kits" became "ts").
        line().setSelectAllWhenFocused(false);
        ui::widgets::keepTextValueCurrent(line(), lineText_);
        addKeyListener(this);
    }
    ~NewFolderBox() override { removeKeyListener(this); }

    juce::TextEditor& line() const { return *getTextEditor("Folder Name"); }

    // Return in the line, or a click on Create Folder: `create` gets the
    // name as it stands when the key or the click is read, and the box
    // closes with kCreatedAtOnce. Through the button's shortcut the name was
    // read once the framework's posted click came, after keys typed behind
    // Return (the file's name, meant for the chooser's name box) had gone
    // into the line: they were lost, and the next Return saved under the
    // proposed name. After a click the folder was made in the framework's
    // callback, as late: the name typed on had gone into the chooser's name
    // box, and entering the folder put the proposed name back over it.
    static constexpr int kCreatedAtOnce = 2;
    void createAtOnce(std::function<void(const juce::String&)> create) {
        auto now = [this, create = std::move(create)] {
            if (!isCurrentlyModal(false)) return;
            const juce::String name = line().getText();
            exitModalState(kCreatedAtOnce);
            create(name);
        };
        returnAtOnce_ = ui::widgets::returnActsAtOnce(line(), now);
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getCommandID() == 1)
                button->onClick = now;
    }

private:
    // Return and Escape go on, unused by the line, to the box's buttons.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        return ui::widgets::keyToItsControl(*this, &line(), key);
    }
    using juce::AlertWindow::keyPressed;

    juce::Value lineText_;  // the line's text, held so that it stays current
    std::unique_ptr<juce::KeyListener> returnAtOnce_;
};

class ChooserDialog final : private ChooserParts, public juce::FileChooserDialogBox, private juce::KeyListener {
public:
    explicit ChooserDialog(const FileChooserRequest& request)
        : ChooserParts(request),
          juce::FileChooserDialogBox(request.title, {}, browser,
                                     (request.flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                                     browser.findColour(juce::AlertWindow::backgroundColourId)),
          flags_(request.flags),
          warnOverwrite_((request.flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0),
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
            returnAtOnce_ = ui::widgets::returnActsAtOnce(*nameBox_, [this] { returnInNameBox(); });
            nameBox_->onReturnKey = [this] { returnInNameBox(); };
            // The name box keeps Escape from the Cancel button's shortcut;
            // with the keyboard there, Escape still cancels.
            nameBox_->onEscapeKey = [this] { exitModalState(0); };
            // The proposed name is selected once, so that what is typed
            // replaces it. The framework selected all each time the box got
            // the keyboard, also when the window manager's late activation
            // handed it back: what the user had typed by then was selected,
            // and the next key replaced it.
            nameBox_->setSelectAllWhenFocused(false);
            nameBox_->selectAll();
            ui::widgets::keepTextValueCurrent(*nameBox_, nameText_);
        }
        // The list reads its folder on a thread of its own. Once it has, the
        // framework highlights the start file there and writes its name into
        // the name box, over what the user typed meanwhile: Return then acted
        // on the start file (SAVE AS on the open file). The name is in the
        // box already; the list does not pick the file.
        if (auto* list = browser.getDisplayComponent()) list->setSelectedFile(juce::File());
        // However Open or Save is pressed, a folder typed is a folder, and a
        // save's name gets its ".zem" first, so the question before replacing
        // names the file that would be replaced. The framework's own press
        // read the name through its child-file lookup, and asked about and
        // replaced "~kit.zem" in the working folder, not in the one shown.
        if (actionButton_ != nullptr && nameBox_ != nullptr && !foldersOnly())
            actionButton_->onClick = [this] {
                if (namesFolder(typedText()) && !typedList(typedText())) {
                    enterFolder(typedFile());
                    return;
                }
                if (zemSave_) nameTheSave();
                choose();
            };
        if (newFolderButton_ != nullptr) newFolderButton_->onClick = [this] { askForNewFolder(); };
        // A folder typed into the path box above the list is read as a name
        // box's text is, from the folder shown; the framework read it from
        // the working folder. A place picked from its list stays the
        // framework's.
        for (auto* child : browser.getChildren())
            if (auto* pathBox = dynamic_cast<juce::ComboBox*>(child); pathBox != nullptr && pathBox_ == nullptr) {
                pathBox_ = pathBox;
                pathBox->onChange = [this, framework = pathBox->onChange] {
                    if (pathBox_->getSelectedId() != 0) {
                        if (framework) framework();
                        return;
                    }
                    enterNearestFolder(pathBox_->getText());
                };
            }
        // Added after the buttons' shortcuts, so it hears a key first.
        addKeyListener(this);
        selectionChanged();
    }
    ~ChooserDialog() override { removeKeyListener(this); }

    // What the user chose, whether it still exists or not; empty when the
    // name box holds nothing to choose.
    // The record the question before replacing took, for the file chosen.
    const std::optional<SaveTargetLook>& decided() const { return decided_; }

    juce::Array<juce::File> chosen() const {
        if (!multiple()) return {chosenFile()};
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
    juce::File typedFile() const { return fileNamed(typedText()); }

    // The file `text` in the name box stands for: while the box holds what
    // a pick of one entry in the list wrote there, that entry by its full
    // path (a file named "~" is no home folder); otherwise the text read as
    // typed.
    juce::File fileNamed(const juce::String& text) const {
        if (picked_.size() == 1 && text == pickedText_) return picked_.getFirst();
        return maker::typedFile(browser.getRoot(), text);
    }

    // The file the name box stands for, as the framework's chooser reads it
    // (the folder shown when a folder may be chosen and nothing is typed),
    // but through the program's own reading of a typed name.
    juce::File chosenFile() const {
        if ((flags_ & juce::FileBrowserComponent::canSelectDirectories) != 0 && typedText().isEmpty())
            return browser.getRoot();
        return typedFile();
    }

    // Text that ends in "/" is a folder's path, whether the folder is there
    // or not: the file path made of it loses that last "/", and a save wrote
    // "<folder>.zem" there, over another kit of that name. A backslash is a
    // character of a name here ("drums\" is saved as "drums\.zem").
    bool namesFolder(const juce::String& text) const {
        return text.endsWithChar('/') ||
               (text.isNotEmpty() && fileNamed(text).isDirectory());
    }

    bool canChoose() const {
        if (!foldersOnly() && namesFolder(typedText())) return false;
        if (!multiple() && !foldersOnly()) {
            const juce::File f = chosenFile();
            if ((flags_ & juce::FileBrowserComponent::canSelectDirectories) == 0 && f.isDirectory()) return false;
            return browser.isSaveMode() || f.exists();
        }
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
            // A name to open that nothing is at, nor was while the chooser
            // showed, keeps the chooser open, as when importing: closing it
            // said the file "no longer exists". One that went meanwhile is
            // opened all the same, and the open says it is gone.
            if (!browser.isSaveMode() && !typed.existsAsFile() && !seen_.contains(typed.getFullPathName())) {
                tellNothingAt(utf8(noFileAtText({typed.getFullPathName().toStdString()})), {},
                              {typed.getFullPathName()});
                return;
            }
            fileDoubleClicked(typed);
            return;
        }
        juce::StringArray named;
        const juce::String wrong = wrongInList(text, named);
        if (wrong.isEmpty())
            exitModalState(1);
        else
            tellNothingAt(wrong, {}, named);
    }

    // Several names typed, as the chooser writes picked files: the list is
    // taken apart before a "/" at its end is read as a folder to enter, so
    // that "drums.wav, drums/" is not one folder's path.
    bool typedList(const juce::String& text) const {
        return multiple() && !(!picked_.isEmpty() && text == pickedText_) &&
               namedParts(browser.getRoot(), text).size() > 1;
    }

    // What keeps the files named from being chosen, each item by its own
    // path (added to `named`); empty when every one is a file that is there.
    juce::String wrongInList(const juce::String& text, juce::StringArray& named) const {
        juce::StringArray noFile, noFolder, folders;
        if (!picked_.isEmpty() && text == pickedText_) {
            for (const auto& f : picked_)
                if (!f.existsAsFile()) noFile.add(f.getFullPathName());
        } else {
            for (const auto& name : namedParts(browser.getRoot(), text)) {
                const juce::File f = maker::typedFile(browser.getRoot(), name);
                if (f.isDirectory())
                    folders.add(f.getFullPathName());
                else if (name.endsWithChar('/'))
                    noFolder.add(f.getFullPathName());
                else if (!f.existsAsFile())
                    noFile.add(f.getFullPathName());
            }
        }
        juce::StringArray said;
        said.add(utf8(noFileAtText(pathsOf(noFile))));
        said.add(utf8(noFolderAtText(pathsOf(noFolder))));
        for (const auto& folder : folders) said.add(utf8(folderNotFileText(folder.toStdString())));
        said.removeEmptyStrings();
        named.addArray(noFile);
        named.addArray(noFolder);
        named.addArray(folders);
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

    // The folder typed into the path box, else the nearest one above it.
    void enterNearestFolder(const juce::String& text) {
        if (text.isEmpty()) return;
        for (juce::File f = maker::typedFile(browser.getRoot(), text);; f = f.getParentDirectory()) {
            if (f.isDirectory()) {
                browser.setRoot(f);
                return;
            }
            if (f.getParentDirectory() == f) return;
        }
    }

    // New Folder: the folder is made in the one shown and entered, so the
    // chooser is ready for the file's name there.
    void askForNewFolder() {
        const juce::File parent = browser.getRoot();
        if (!parent.isDirectory()) return;
        giveNameBoxTheKeyboard();
        auto* box = new NewFolderBox(this);
        ui::widgets::makeBoxWindowAtItsSize(*box);
        juce::Component::SafePointer<ChooserDialog> safe(this);
        juce::Component::SafePointer<NewFolderBox> asked(box);
        // Made and entered as Return is read, so that the keys typed next go
        // into the name box there.
        box->createAtOnce([safe, parent](const juce::String& name) {
            if (safe == nullptr) return;
            safe->giveNameBoxTheKeyboard();
            safe->makeFolder(parent, name);
        });
        ui::widgets::enterModalStateUntilAnswered(*box, [safe, asked, parent](int result) {
            if (safe == nullptr || result == NewFolderBox::kCreatedAtOnce) return;
            // The keyboard goes back to the name box, not to the New Folder
            // button clicked: Return there opened the box again.
            safe->giveNameBoxTheKeyboard();
            // Read before the dismissed box is deleted.
            if (result != 0 && asked != nullptr) safe->makeFolder(parent, asked->line().getText());
        });
        // The box hands the keyboard to the line, first in its focus order,
        // once its window is up; typing that comes sooner goes there too.
        box->line().grabKeyboardFocus();
    }

    // The name as typed, but for spaces around it: on this system only "/"
    // cannot be part of a name (the framework dropped ",", ";", "\" and
    // more). A folder of that name that is there already is entered; when
    // none is made, the box says why, in lines that fit it.
    void makeFolder(const juce::File& parent, const juce::String& typed) {
        const juce::String name = typed.trim();
        if (name.isEmpty()) return;
        const juce::String path = parent.getFullPathName().trimCharactersAtEnd("/") + "/" + name;
        const juce::File folder(path);
        const bool nameable = !name.containsChar('/') && name != "." && name != "..";
        const platform::MadeDirectory made =
            nameable ? platform::makeDirectory(path.toStdString()) : platform::MadeDirectory{};
        if (!nameable || (!made && !folder.isDirectory())) {
            tellNothingAt(
                utf8(newFolderRefusalText(parent.getFullPathName().toStdString(), name.toStdString(), made.error)),
                TRANS("New Folder"), {parent.getFullPathName()});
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
            tellNothingAt(utf8(saveFolderMissingText(path.toStdString())), utf8(cannotSaveTitle()), {path});
        else
            tellNothingAt(utf8(noFolderAtText({path.toStdString()})), {}, {path});
    }

    // Once the box is dismissed, the keyboard is back in the name box, not
    // on the button last clicked.
    // `paths` are those `text` names, as it names them.
    void tellNothingAt(const juce::String& text, const juce::String& title = {}, const juce::StringArray& paths = {}) {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                                 .withTitle(title.isEmpty() ? getName() : title)
                                 .withMessage(text)
                                 .withButton(utf8(okButtonText()))
                                 .withAssociatedComponent(this);
        juce::Component::SafePointer<ChooserDialog> safe(this);
        giveNameBoxTheKeyboard();
        ui::widgets::showMessageBoxAsync(options, paths, [safe](int) {
            if (safe != nullptr) safe->giveNameBoxTheKeyboard();
        });
    }

    // With what was refused selected, so that typing replaces it.
    // Also called before each box of the chooser's own comes up: the
    // framework gives a window activated again the control that had the
    // keyboard when it lost it, and the box takes the keyboard back to what
    // had it. Left on the button clicked (New Folder, Save), the keys went
    // there whenever the window manager activated the chooser after the box
    // had gone: typing went nowhere, and Return opened the box again.
    void giveNameBoxTheKeyboard() {
        if (nameBox_ == nullptr) return;
        nameBox_->grabKeyboardFocus();
        nameBox_->selectAll();
    }

    // Open or Save pressed on what the name box holds: a save asks before it
    // replaces a file that is there, naming it by its full path.
    void choose() {
        const juce::File file = chosenFile();
        // A file the user may not write gets the save's own question, which
        // says why and what replacing it changes: one question, not two.
        if (!browser.isSaveMode() || !warnOverwrite_ || !file.exists() ||
            (asksBeforeReplacing_ && file.existsAsFile() && asksBeforeReplacing_(file))) {
            exitModalState(1);
            return;
        }
        // The program's question before replacing, whose Return cancels (the
        // framework's overwrite box took Return for Overwrite); its record
        // goes out with the file.
        juce::Component::SafePointer<ChooserDialog> safe(this);
        giveNameBoxTheKeyboard();
        askBeforeReplacing(file, this, [safe](const SaveTargetLook& look) {
            if (safe == nullptr) return;
            safe->decided_ = look;
            safe->exitModalState(1);
        });
    }

    // The typed name as the save will write it: with ".zem" added where it
    // lacks it. A bare name stays a bare name; a path becomes the full path.
    void nameTheSave() {
        const juce::String text = typedText();
        const juce::File typed = typedFile();
        if (text.isEmpty() || namesFolder(text)) return;
        const juce::File target = zemSaveTarget(typed);
        if (target == typed) return;
        const bool path = text.containsChar('/');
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
        return ui::widgets::keyToItsControl(*this, nameBox_, key);
    }
    using juce::FileChooserDialogBox::keyPressed;

    // The framework's own rule, with the choices it gets wrong put right:
    // several files typed or picked, and a folder chooser, which took any
    // existing file.
    void selectionChanged() override {
        // The entries last picked in the list, and what the browser wrote
        // into the name box for them: while the box still holds that, they
        // are the choice, by their full paths, also after the list lost its
        // highlight (it does when it reads its folder again).
        if (const auto files = browser.pickedEntries(); !files.isEmpty()) {
            juce::StringArray names;
            for (const auto& f : files) names.add(f.getFileName());
            picked_ = files;
            pickedText_ = names.joinIntoString(", ");
        }
        // The files named while they were there: on each change of the text.
        if (!multiple() && !browser.isSaveMode())
            if (const juce::File f = typedFile(); f.existsAsFile()) seen_.addIfNotAlreadyThere(f.getFullPathName());
        if (actionButton_ != nullptr) actionButton_->setEnabled(canChoose());
        if (newFolderButton_ != nullptr)
            newFolderButton_->setVisible(browser.isSaveMode() && browser.getRoot().isDirectory());
    }

    // A pick names entries of the folder it was made in: in another folder,
    // the names left in the box are read as typed there.
    void browserRootChanged(const juce::File&) override {
        picked_.clear();
        pickedText_.clear();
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
    const bool warnOverwrite_;  // a save asks before it replaces a file
    const std::function<bool(const juce::File&)> asksBeforeReplacing_;
    std::optional<SaveTargetLook> decided_;  // the record of the file the user agreed to replace
    const bool zemSave_;  // the zem save chooser: a name gets ".zem" before it is saved
    const juce::String proposedName_;  // a save's start name, kept when the user changes folder
    juce::TextEditor* nameBox_ = nullptr;  // the browser's, which owns it
    juce::Value nameText_;                 // the name box's text, held so that it stays current
    std::unique_ptr<juce::KeyListener> returnAtOnce_;
    juce::Button* actionButton_ = nullptr;  // Open or Save, the box's
    juce::Button* newFolderButton_ = nullptr;
    juce::ComboBox* pathBox_ = nullptr;  // the browser's, which owns it
    juce::Array<juce::File> picked_;  // the entries last picked in the list, in the folder shown
    juce::String pickedText_;         // the names the browser wrote for them
    juce::StringArray seen_;          // files to open that the name box named while they were there
};

}  // namespace

void launchOwnDialog(const FileChooserRequest& request,
                     std::function<void(const juce::Array<juce::File>&, const std::optional<SaveTargetLook>&)> onResult) {
    auto* dialog = new ChooserDialog(request);
    dialog->centreWithDefaultSize(nullptr);
    ui::widgets::stackOverWhatItBlocks(*dialog);
    juce::Component::SafePointer<ChooserDialog> safe(dialog);
    ui::widgets::enterModalStateUntilAnswered(
        *dialog, [safe, done = std::move(onResult), back = ui::widgets::KeyboardReturn()](int result) {
            // Read before the dismissed dialog is deleted.
            const juce::Array<juce::File> chosen =
                result != 0 && safe != nullptr ? safe->chosen() : juce::Array<juce::File>();
            const std::optional<SaveTargetLook> decided =
                result != 0 && safe != nullptr ? safe->decided() : std::nullopt;
            back.windowClosed();
            done(chosen, decided);
        });
}

}  // namespace vt6::maker
