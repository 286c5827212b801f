#pragma once
// Every message box of the program goes through here, so that tests can
// record and answer them instead of the framework showing a window (JUCE's
// alert window does not expose its text). The shell and the editor share it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vt6::platform {
class FocusWatch;
}

namespace vt6::ui::widgets {

// Shows the box and later calls back with the framework's button result
// (for three buttons: 1, 2, and 0 for the last or for closing the box).
using MessageBoxPresenter =
    std::function<void(const juce::MessageBoxOptions& options, std::function<void(int)> onResult)>;

// Replaces the presenter process-wide; an empty one restores the framework's.
void setMessageBoxPresenter(MessageBoxPresenter presenter);

// A presenter that also gets the paths the box's maker names in its message
// (as showMessageBoxAsync takes them; none for a message naming none): one
// that shows the program's own box, or lays its text out as the box does,
// shortens them as the box the program shows would. Replaces the presenter
// as setMessageBoxPresenter does.
using MessageBoxPathsPresenter = std::function<void(const juce::MessageBoxOptions& options,
                                                    const juce::StringArray& paths, std::function<void(int)> onResult)>;
void setMessageBoxPathsPresenter(MessageBoxPathsPresenter presenter);

void showMessageBoxAsync(const juce::MessageBoxOptions& options, std::function<void(int)> onResult = {});

// The same for a message that names `paths`, each as it stands in the
// message: where the box cannot show the message whole, those are what is
// shortened (in their middle, the file's name kept). The program knows the
// paths it puts in a text; found again in the sentence, a path ended at a
// folder named "Kits Vol. 2" and was never shortened. A presenter set with
// setMessageBoxPathsPresenter gets them too.
void showMessageBoxAsync(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                         std::function<void(int)> onResult = {});

// Makes the window of `box`, laid out and not yet shown, again, at the size
// and place its layout gave it. A box is put on the desktop as it is made,
// and asks for a size at each step of its layout (its text, each button);
// the window manager grants them one after another, and the framework takes
// each size it hears of for the box's own. Under load it heard of an early
// one (the text without the buttons) when the window manager had granted no
// more, and asked for that size again: the box showed so, its buttons cut
// off, and a click on them was lost. A window made at its size asks once.
// The window belongs to the window it will block (stackOverWhatItBlocks).
void makeBoxWindowAtItsSize(juce::TopLevelWindow& box);

// Gives the keyboard back to `before` (the component that held it when a box
// or menu window opened) when it is still shown and not blocked.
void restoreKeyboardFocus(juce::Component* before);

// A key that reached `window` itself while the keyboard is not inside it
// goes to `control` (the control of the window that takes the typing), as
// if typed there: true when that control used it. The framework sends a
// window the keys struck while its focus is nowhere or on a window it
// blocks, which happens when it reads a change of the X focus late (the
// window manager activated the window behind, the program was busy): those
// keys went nowhere, and a name typed lost letters.
bool keyToItsControl(juce::Component& window, juce::Component* control, const juce::KeyPress& key);

// Keeps `line`'s text value current with every key, for as long as `holder`
// refers to it, so that nothing puts back an older text. The framework copies
// the text into the line's value only now and then (as the text is set, as
// the line loses the keyboard) and tells the line of each copy later,
// through the message queue; the line then takes the copy's text as its
// own. Keys read in between (typed as a dialog opened, or while the window
// manager handed the keyboard from one window to another and back, on a busy
// machine) were dropped: New ZEM made "Untitled" from a name typed as it
// opened, and SAVE AS saved under a name nobody typed. With a second holder
// of the value, the framework copies the text on each change, and the late
// message finds the text the line holds.
void keepTextValueCurrent(juce::TextEditor& line, juce::Value& holder);

// Return in `line` runs `act` as the key is read, in order with the keys
// around it, and the line takes no Return of its own; the listener lives as
// long as the returned object. The framework's line tells of Return through a
// message it posts to itself: a busy program that read the keys struck after
// Return before that message acted on the line as those keys had left it (a
// folder's path with the next name run on), once for each Return.
std::unique_ptr<juce::KeyListener> returnActsAtOnce(juce::TextEditor& line, std::function<void()> act);

// The content of a window that keeps the keyboard on a control until the
// user moves it: the window system's activation, which can come late or more
// than once after another window closed, hands the keyboard to whatever the
// framework remembered for the window, which may be a control long left.
class KeyboardHome {
public:
    virtual ~KeyboardHome() = default;
    // A window of the program's own has closed; `control` (null: nothing
    // inside this home) had the keyboard when it opened.
    virtual void keyboardReturned(juce::Component* control) = 0;
    // Such a window is opening while `control` has the keyboard.
    virtual void keyboardLeaving(juce::Component* control) { juce::ignoreUnused(control); }
};

// Asks for the boxes and choosers of the program's own that are up to be
// shown in front, the top one with the keys; nothing when none is up.
void bringModalWindowsToFront();

// Held by a window of the program's own that takes the keys (a box, a
// dialog) for as long as it is up: a window it blocks that has the keyboard
// (the window manager activated it: a task bar, Alt+Tab, a click) brings
// the boxes up to the front again, the top one with the keys
// (bringModalWindowsToFront). The framework does so only where it reads
// that activation as one: a busy program read the blocked window's loss
// of the keys to the box after the window had them back, took it for no
// change, and the activation too; the box stayed above with the keys in the
// window behind it. This looks at where the keys are, not at what was read,
// each time the display server tells that one of the program's windows
// showing when it was made (those it blocks) got the keys; it wakes the
// program for nothing else.
class KeyboardStaysWithTheBox {
public:
    KeyboardStaysWithTheBox();
    ~KeyboardStaysWithTheBox();
    KeyboardStaysWithTheBox(const KeyboardStaysWithTheBox&) = delete;
    KeyboardStaysWithTheBox& operator=(const KeyboardStaysWithTheBox&) = delete;

private:
    std::shared_ptr<platform::FocusWatch> watch_;
};

// Where the keyboard was when a window of the program's own (a box, a file
// chooser) opened. Once that window has answered, and before it is deleted,
// `windowClosed` gives the keyboard back: the X focus goes straight from it
// to the window it came from, so that it never falls to nothing on the way
// (also where no window manager hands it on); then the control gets it, and
// the program's windows are repainted, so that none keeps the closed
// window's pixels. Inside a KeyboardHome the home takes the keyboard back.
class KeyboardReturn {
public:
    KeyboardReturn();
    void windowClosed() const;

private:
    juce::Component::SafePointer<juce::Component> before_;
    // The window that was active, for when nothing in it held the keyboard.
    juce::Component::SafePointer<juce::Component> window_;
};

// Every question whose yes replaces or discards something goes through
// here: `options` hold that answer as their first button (result 1) and
// Cancel as their second (result 0). Return and Escape answer Cancel, which
// has the keyboard until the user moves it; the first answer is a click, or
// Tab and then Return, however and whenever the window system activates the
// box or the windows behind it. `replace` runs only on the first answer (it
// must check that its owner still exists). An installed presenter gets the
// options instead.
void askBeforeReplacing(const juce::MessageBoxOptions& options, std::function<void()> replace);
// With the `paths` its message names (as showMessageBoxAsync takes them).
void askBeforeReplacing(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                        std::function<void()> replace);

// The same for a question with more answers, each of which but the last
// (Cancel) replaces or discards something: Return and Escape answer Cancel
// until Tab (or Shift+Tab, back) moves the keyboard. `onResult` gets the
// framework's button result: 1, 2, ... for the first buttons, 0 for Cancel
// or for closing the box.
void askBeforeGivingUp(const juce::MessageBoxOptions& options, std::function<void(int)> onResult);
void askBeforeGivingUp(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                       std::function<void(int)> onResult);

// The box itself, as askBeforeReplacing and askBeforeGivingUp show it when
// no presenter is installed (for a presenter that shows the real box), with
// the framework's button result.
void showReplaceQuestionBox(const juce::MessageBoxOptions& options, std::function<void(int)> onResult);
void showReplaceQuestionBox(const juce::MessageBoxOptions& options, const juce::StringArray& paths,
                            std::function<void(int)> onResult);

// The question before a save replaces a file, in the caller's words (this
// layer writes no text of the user's): its title, the question, which says
// which file and what the replacing discards (the file named by its full
// path where one name can be in many folders), its two buttons, and the
// paths the question names, each as it stands in it.
struct ReplaceZemQuestion {
    juce::String title;
    juce::String question;
    juce::String replaceButton;
    juce::String cancelButton;
    juce::StringArray paths;
};

// Asks `asked` before a save replaces a file: its replace button (result 1)
// or its cancel button, as askBeforeReplacing asks.
void askToReplaceZem(const ReplaceZemQuestion& asked, juce::Component* associated, std::function<void()> replace);

}  // namespace vt6::ui::widgets
