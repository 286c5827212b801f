#include "app/file_choosers.hpp"

#include "widgets/message_boxes.hpp"

namespace vt6::maker {

namespace {

FileChooserPresenter& presenter() {
    static FileChooserPresenter current;
    return current;
}

// The framework's own open dialog, used where the system offers none. The
// framework's chooser answers a typed file that no longer exists with no file
// at all, as if the user had cancelled; this one hands back what the user
// chose, so that the open can say the file is gone. The parts come first so
// that they outlive the dialog box, which the framework deletes once it is
// dismissed.
struct OpenDialogParts {
    OpenDialogParts(const FileChooserRequest& request)
        : filter(request.patterns, {}, {}), browser(request.flags, request.start, &filter, nullptr) {}
    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
};

class OpenDialog final : private OpenDialogParts, public juce::FileChooserDialogBox {
public:
    OpenDialog(const FileChooserRequest& request)
        : OpenDialogParts(request),
          juce::FileChooserDialogBox(request.title, {}, browser, false,
                                     browser.findColour(juce::AlertWindow::backgroundColourId)) {
        for (auto* child : browser.getChildren())
            if (nameBox_ == nullptr) nameBox_ = dynamic_cast<juce::TextEditor*>(child);
        // The name box keeps Escape from the Cancel button's shortcut; with
        // the keyboard there, Escape still cancels.
        if (nameBox_ != nullptr) nameBox_->onEscapeKey = [this] { exitModalState(0); };
    }

    // The file the user chose, whether it still exists or not.
    juce::File chosen() const { return browser.getSelectedFile(0); }

private:
    // The keyboard given to the dialog (as it opens, and each time its
    // window is activated with nothing inside focused) goes on to the name
    // box, so a path can be typed at once: with the dialog itself, typing
    // went nowhere.
    void focusGained(FocusChangeType) override {
        if (nameBox_ != nullptr) nameBox_->grabKeyboardFocus();
    }

    // Return in the name box and a double click in the list land here with
    // a file (folders are entered before this). The framework's box presses
    // Open only while the file exists, so Return on one that went meanwhile
    // did nothing at all; it is chosen as a click on Open chooses it.
    void fileDoubleClicked(const juce::File&) override { exitModalState(1); }

    juce::TextEditor* nameBox_ = nullptr;  // the browser's, which owns it
};

bool needsOwnOpenDialog(const FileChooserRequest& request) {
    using Flags = juce::FileBrowserComponent;
    return !juce::FileChooser::isPlatformDialogAvailable() && (request.flags & Flags::openMode) != 0 &&
           (request.flags & Flags::canSelectFiles) != 0 && (request.flags & Flags::canSelectMultipleItems) == 0;
}

void launchOwnOpenDialog(const FileChooserRequest& request, std::function<void(const juce::File&)> onResult) {
    auto* dialog = new OpenDialog(request);
    dialog->centreWithDefaultSize(nullptr);
    juce::Component::SafePointer<OpenDialog> safe(dialog);
    dialog->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [safe, done = std::move(onResult), back = ui::widgets::KeyboardReturn()](int result) {
                                    // Read before the framework deletes the dismissed dialog.
                                    const juce::File chosen =
                                        result != 0 && safe != nullptr ? safe->chosen() : juce::File();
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

std::unique_ptr<juce::FileChooser> makeZemFileChooser(const juce::String& title, const juce::File& start) {
    return std::make_unique<juce::FileChooser>(title, start, "*.zem", true);
}

void launchFileChooser(std::unique_ptr<juce::FileChooser>& holder, const FileChooserRequest& request,
                       std::function<void(const juce::File&)> onResult) {
    if (const auto& present = presenter()) {
        holder.reset();
        present(request, std::move(onResult));
        return;
    }
    if (needsOwnOpenDialog(request)) {
        holder.reset();
        launchOwnOpenDialog(request, std::move(onResult));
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
    holder = std::make_unique<juce::FileChooser>(request.title, request.start, request.patterns, true);
    holder->launchAsync(request.flags, [done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                                           const juce::FileChooser& chooser) {
        back.windowClosed();
        done(chooser.getResults());
    });
}

}  // namespace vt6::maker
