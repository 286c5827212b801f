// The program's own dialogs that take the keys from the main window, under a
// window manager (openbox) with keys from the display server's keyboard
// (XTest): the main window brought to the front on each road a user or the
// window manager takes leaves the dialog above it, with the keys.

#include "app/real_keys.hpp"

#include "app/new_zem_dialog.hpp"
#include "app/overlay_save_access.hpp"
#include "editor/ui/zem_edit_overlay.hpp"
#include "support/temp_dir.hpp"

namespace vt6::maker {
namespace {

using namespace realkeys;

// The window manager gives `window` the X focus, as `road` asks it to:
// true once it did (the window manager acted on the request).
bool focusedByWindowManager(Display* display, juce::Component& window, const std::function<bool()>& road) {
    const ::Window w = xWindowOf(window);
    XSelectInput(display, w, FocusChangeMask);
    XSync(display, False);
    const bool asked = road();
    XEvent event;
    const bool focused =
        asked && test::pumpUntil([&] { return XCheckTypedWindowEvent(display, w, FocusIn, &event) == True; }, 20000);
    XSelectInput(display, w, NoEventMask);
    XSync(display, False);
    return focused;
}

// The window `window` belongs to, as the window manager reads it.
::Window ownerOf(Display* display, juce::Component& window) {
    ::Window owner = None;
    return XGetTransientForHint(display, xWindowOf(window), &owner) != 0 ? owner : None;
}

// The text box in `window` that has the keyboard, if one has it.
juce::TextEditor* typingIn(juce::Component& window) {
    auto* editor = dynamic_cast<juce::TextEditor*>(focused());
    return editor != nullptr && window.isParentOf(editor) ? editor : nullptr;
}

// The program's dialogs that take the keys, each as the user opens it and
// as its command opens it within one step of the program; a save goes into
// `dir`'s "library".
struct Dialog {
    const char* title;
    Fresh::Zem zem;
    std::function<void(Fresh&)> open;        // as the user does
    std::function<void(Fresh&)> openAtOnce;  // within one step of the program, as its command does
};

std::vector<Dialog> dialogsSavingIn(test::TempDir& dir, Display* display) {
    const auto saveZem = [&dir](Fresh& f) {
        f.overlay().deps.onSave = nullptr;
        f.overlay().deps.chooseSaveLocation = nullptr;
        f.overlay().deps.libraryFolder = dir.path("library");
        ui::zemedit::ZemEditOverlayFallbacksAccess(f.overlay()).save();
    };
    return {
        {"New ZEM", Fresh::empty, [display](Fresh&) { strike(display, XK_n, XK_Control_L); },
         [](Fresh& f) { f.overlay().deps.onNew(); }},
        // The editor's own save, where no chooser is given it.
        {"Save zem", Fresh::withSample, saveZem, saveZem},
    };
}

// Keys no control took, as the windows they reached heard them, and where
// the keyboard and the X focus are: where a key went when it did not reach
// the field that had the keys.
#pragma push_macro("KeyPress")
#undef KeyPress
struct KeysUntaken : juce::KeyListener {
    std::vector<juce::Component::SafePointer<juce::Component>> windows;
    juce::String heard;
    KeysUntaken(std::initializer_list<juce::Component*> on) {
        for (auto* w : on) {
            windows.emplace_back(w);
            w->addKeyListener(this);
        }
    }
    ~KeysUntaken() override {
        for (auto& w : windows)
            if (w != nullptr) w->removeKeyListener(this);
    }
    bool keyPressed(const juce::KeyPress& key, juce::Component* from) override {
        heard << from->getName() << ": " << key.getTextDescription() << "; ";
        return false;
    }
    std::string where(Display* display) const {
        std::string text = "keys no control took: " + heard.toStdString() + "; the keys now on " + focusedName().toStdString();
        for (auto& w : windows)
            if (w != nullptr) text += ", the X focus on " + w->getName().toStdString() + " " + std::to_string(hasXFocus(display, *w));
        return text;
    }
};
#pragma pop_macro("KeyPress")

// The keys the display server delivered to the windows' own X windows, and
// the X focus and the keys held before: whether a key lost reached the program.
struct KeyDelivery {
    Display* display;
    std::vector<std::pair<std::string, ::Window>> windows;
    std::string before;
    KeyDelivery(Display* d, std::initializer_list<juce::Component*> on) : display(d) {
        for (auto* w : on) {
            windows.emplace_back(w->getName().toStdString(), xWindowOf(*w));
            XSelectInput(display, windows.back().second, KeyPressMask);
        }
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        char keys[32] = {};
        XQueryKeymap(display, keys);
        before = "the X focus before on window " + std::to_string(focus) + "; keys held before:";
        for (int i = 0; i < 256; ++i)
            if (keys[i / 8] & (1 << (i % 8))) before += " " + std::to_string(i);
    }
    ~KeyDelivery() {
        for (const auto& w : windows) XSelectInput(display, w.second, NoEventMask);
        XSync(display, False);
    }
    std::string report() {
        std::string text = before;
        XEvent event;
        for (const auto& [name, window] : windows) {
            text += "; " + name + " (window " + std::to_string(window) + ") got";
            while (XCheckTypedWindowEvent(display, window, KeyPress, &event))
                text += " keycode " + std::to_string(event.xkey.keycode) + " state " + std::to_string(event.xkey.state);
        }
        return text;
    }
};

// Each text a field showed, from its state before the keys.
struct TextHistory {
    juce::TextEditor& field;
    juce::String last;
    std::string seen;
    explicit TextHistory(juce::TextEditor& f) : field(f), last(f.getText()) {
        const auto selected = f.getHighlightedRegion();
        seen = "\"" + last.toStdString() + "\" (read only " + std::to_string(f.isReadOnly()) + ", selected " +
               std::to_string(selected.getStart()) + "-" + std::to_string(selected.getEnd()) + ", caret " +
               std::to_string(f.getCaretPosition()) + ")";
    }
    const juce::String& changed() {
        if (field.getText() != last) {
            last = field.getText();
            seen += " then \"" + last.toStdString() + "\"";
        }
        return last;
    }
};

// Each dialog up over a main window; the main window brought to the front
// on each road: the dialog is shown above it and has the keys, letters typed
// before and after go into its name box in order and Escape closes it, with
// nothing made or saved and the program still running.
TEST_F(RealKeysTest, ADialogThatTakesTheKeysStaysAboveTheWindowBroughtToTheFront) {
    test::TempDir dir;
    const auto dialogs = dialogsSavingIn(dir, display);
    struct Road {
        const char* what;
        std::function<bool(Fresh&, juce::Component& dialog)> take;  // true once the window manager acted
        // Taken as soon as the dialog has the keys, before the program has
        // read that its window lost them: a busy machine's pace, where the
        // program heard of the loss only after the window had them again.
        bool beforeTheProgramReadsIt = false;
    };
    const Road roads[] = {
        // Activated, raised and then asked to close; a box asking about
        // unsaved changes, where one comes, is sent away.
        {"a click on the window's close button",
         [&](Fresh& f, juce::Component&) {
             if (!closeAsItsButtonDoes(display, f.window)) return false;
             if (auto* unsaved = f.shown("Unsaved changes")) {
                 if (!waitForKeys(display, *unsaved)) return false;
                 pressAndLetGo(display, XK_Escape);
                 return f.waitGone("Unsaved changes");
             }
             return true;
         }},
        // As a task bar, a pager or Alt+Tab asks the window manager.
        {"the window activated by the window manager",
         [&](Fresh& f, juce::Component&) {
             return focusedByWindowManager(display, f.window, [&] {
                 askWindowManager(display, xWindowOf(f.window), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
                 return true;
             });
         }},
        {"the window activated by the window manager before the program read that the dialog has the keys",
         [&](Fresh& f, juce::Component&) {
             askWindowManager(display, xWindowOf(f.window), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
             return whileTheProgramReadsNothing([&] { return hasXFocus(display, f.window); });
         },
         true},
        // Beside the dialog, on no control, where the window manager has
        // placed both (it may put the dialog in a corner, even above the
        // window's top edge, also after it was seen elsewhere): aimed again
        // where the dialog came over the spot before the press.
        {"a click on the window beside the dialog",
         [&](Fresh& f, juce::Component& dialog) {
             return focusedByWindowManager(display, f.window, [&] {
                 return test::pumpUntil([&] {
                     if (!onScreenAsLaidOut(display, dialog)) return false;
                     const auto beside = aBareSpotOf(display, f.window, {dialog.getScreenBounds()});
                     return beside.has_value() && clickWhereOnTop(display, f.window, *beside);
                 }, 20000);
             });
         }},
    };
    for (const auto& d : dialogs)
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(d.title) + ", " + road.what);
            Fresh f(d.zem);
            int quits = 0;
            f.main.setQuitAction([&] { ++quits; });
            ASSERT_TRUE(f.ready(display)) << focusedName();
            juce::Component* dialog = nullptr;
            if (road.beforeTheProgramReadsIt) {
                d.openAtOnce(f);
                dialog = f.shown(d.title);
                ASSERT_NE(dialog, nullptr);
                ASSERT_TRUE(whileTheProgramReadsNothing([&] { return hasXFocus(display, *dialog); }))
                    << "the window manager never gave the dialog the keys";
            } else {
                d.open(f);
                ASSERT_TRUE(f.waitShown(d.title)) << focusedName();
                dialog = f.shown(d.title);
                ASSERT_TRUE(waitForKeys(display, *dialog)) << focusedName();
                ASSERT_TRUE(test::pumpUntil([&] { return typingIn(*dialog) != nullptr; }, 20000)) << focusedName();
                ASSERT_TRUE(test::pumpUntil([&] { return onScreenAsLaidOut(display, *dialog); }, 20000));
            }
            // A letter typed before: the keyboard coming back with the
            // window keeps it, and the next letter goes after it.
            if (!road.beforeTheProgramReadsIt) {
                auto* line = typingIn(*dialog);
                ASSERT_NE(line, nullptr) << focusedName();
                strike(display, XK_q);
                ASSERT_TRUE(test::pumpUntil([&] { return line->getText().endsWith("q"); }, 20000))
                    << "the name box has \"" << line->getText() << "\"";
            }
            // The window manager keeps it above that window also where the
            // program's own request to raise it comes late or not at all.
            EXPECT_EQ(ownerOf(display, *dialog), xWindowOf(f.window)) << "the dialog belongs to no window";
            ASSERT_TRUE(road.take(f, *dialog)) << "the window manager did not act: the window at "
                                               << f.window.getScreenBounds().toString() << ", the dialog at "
                                               << dialog->getScreenBounds().toString();
            ASSERT_EQ(f.shown(d.title), dialog);
            EXPECT_TRUE(test::pumpUntil([&] {
                return shownAbove(display, *dialog, f.window) && hasXFocus(display, *dialog);
            }, 20000)) << "the dialog is not shown above the window with the keys: above the window "
                       << shownAbove(display, *dialog, f.window) << ", the keys " << hasXFocus(display, *dialog);
            ASSERT_TRUE(test::pumpUntil([&] { return typingIn(*dialog) != nullptr; }, 20000)) << focusedName();
            auto* name = typingIn(*dialog);
            {
                KeysUntaken unused({dialog, &f.window});
                if (road.beforeTheProgramReadsIt) strike(display, XK_q);
                strike(display, XK_z);
                EXPECT_TRUE(test::pumpUntil([&] { return name->getText().endsWith("qz"); }, 20000))
                    << "the name box has \"" << name->getText() << "\"; " << unused.where(display);
            }
            pressAndLetGo(display, XK_Escape);
            EXPECT_TRUE(f.waitGone(d.title)) << "Escape did not close the dialog";
            EXPECT_EQ(quits, 0);
            EXPECT_FALSE(juce::File(juce::String(dir.path("library"))).exists()) << "saved";
        }
}

// A key the dialog itself hears goes into the field that had the keys. The
// framework sends a window the keys struck while its focus is nowhere, as
// it is left when it reads a change of the X focus late (a busy program,
// the window manager activating the window behind and the dialog again):
// such a key went nowhere, and a name typed lost a letter.
TEST_F(RealKeysTest, AKeyTheDialogHearsWhileNoControlHasTheKeysGoesIntoItsField) {
    test::TempDir dir;
    for (const auto& d : dialogsSavingIn(dir, display)) {
        SCOPED_TRACE(d.title);
        Fresh f(d.zem);
        ASSERT_TRUE(f.ready(display)) << focusedName();
        d.open(f);
        ASSERT_TRUE(f.waitShown(d.title)) << focusedName();
        auto* dialog = f.shown(d.title);
        ASSERT_TRUE(waitForKeys(display, *dialog)) << focusedName();
        ASSERT_TRUE(test::pumpUntil([&] { return typingIn(*dialog) != nullptr; }, 20000)) << focusedName();
        // As the user sees it, before typing.
        ASSERT_TRUE(test::pumpUntil([&] { return onScreenAsLaidOut(display, *dialog); }, 20000));
        auto* name = typingIn(*dialog);
        ASSERT_NE(name, nullptr) << focusedName();
        {
            KeysUntaken unused({dialog, &f.window});
            KeysUntaken field({name});
            KeyDelivery delivered(display, {dialog, &f.window});
            TextHistory text(*name);
            strike(display, XK_q);
            ASSERT_TRUE(test::pumpUntil([&] { return text.changed().endsWith("q"); }, 20000))
                << "the field has \"" << name->getText() << "\"; " << unused.where(display)
                << "; the field heard: " << field.heard << "; " << delivered.report() << "; its text: " << text.seen;
        }
        juce::Component::unfocusAllComponents();
        test::pumpFor(50);
        ASSERT_EQ(focused(), nullptr) << "the framework's focus came back by itself";
        ASSERT_TRUE(hasXFocus(display, *dialog));
        strike(display, XK_z);
        EXPECT_TRUE(test::pumpUntil([&] { return name->getText().endsWith("qz"); }, 20000))
            << "the field has \"" << name->getText() << "\"";
        pressAndLetGo(display, XK_Escape);
        EXPECT_TRUE(f.waitGone(d.title)) << "Escape did not close the dialog";
        EXPECT_FALSE(juce::File(juce::String(dir.path("library"))).exists()) << "saved";
    }
}

// A name typed as New ZEM opens, before the program has read any of it
// (Ctrl+N and the name reach a busy program together), is the name the
// dialog shows and makes. The field was filled as the dialog was made, and
// the framework told it of that later, through the message queue: the late
// message put the proposed name back over the keys typed meanwhile.
TEST_F(RealKeysTest, ANameTypedAsNewZemOpensIsTheNameItMakes) {
    Fresh f(Fresh::empty);
    ASSERT_TRUE(f.ready(display)) << focusedName();
    // Ctrl+N and the first letters while the program reads nothing.
    strike(display, XK_n, XK_Control_L);
    for (const KeySym key : {XK_k, XK_i}) strike(display, key);
    XSync(display, False);
    ASSERT_TRUE(f.waitShown("New ZEM")) << focusedName();
    auto* dialog = dynamic_cast<NewZemDialog*>(f.shown("New ZEM"));
    ASSERT_NE(dialog, nullptr);
    auto& name = dynamic_cast<juce::TextEditor&>(dialog->content().nameField());
    // Every message the keys left behind has been read.
    ASSERT_TRUE(test::pumpUntil([&] { return name.getText().endsWith("ki"); }, 20000))
        << "the field has \"" << name.getText() << "\"";
    ASSERT_TRUE(test::pumpPosted());
    EXPECT_EQ(name.getText(), "ki");
    // The rest once the window manager has activated the dialog.
    ASSERT_TRUE(waitForKeys(display, *dialog)) << focusedName();
    ASSERT_TRUE(test::pumpUntil([&] { return typingIn(*dialog) == &name; }, 20000)) << focusedName();
    for (const KeySym key : {XK_c, XK_k}) strike(display, key);
    ASSERT_TRUE(test::pumpUntil([&] { return name.getText().endsWith("ck"); }, 20000))
        << "the field has \"" << name.getText() << "\"";
    EXPECT_EQ(name.getText(), "kick");
    pressAndLetGo(display, XK_Return);
    ASSERT_TRUE(f.waitGone("New ZEM"));
    EXPECT_EQ(f.access.asOpened().metadata.name, std::optional<std::string>("kick"));
}

}  // namespace
}  // namespace vt6::maker
