// Test-only driver for the kill-during-save script: the real program window
// opens a file, makes one edit, saves it over the file with Ctrl+S and quits.
// Prints "saving" when the save job starts and "saved" when it ended well.
//
//   zem_save_driver <file.zem>                    open, edit, save, quit
//   zem_save_driver --kit <path> <samples> <frames>  writes a stereo kit there
//   zem_save_driver --hits <folder> <count> <frames>  writes that many stereo
//                                                 24-bit WAV hits there
//   zem_save_driver --steps <file.zem> [--import <audio file or folder>]...
//                   [--save-as <new.zem>]
//                                                 a user's session in a row:
//                                                 open, import, edit, save
//                                                 (over the file, or as the new
//                                                 name), quit. Prints "step
//                                                 <name> <wall-clock ns>" as
//                                                 each begins (open, import,
//                                                 edit, save, quit), and
//                                                 "samples <n>" before the
//                                                 save
//   zem_save_driver --quit <file.zem>             open, edit, wait for the hit
//                                                 analysis, ask to quit, answer
//                                                 Discard; prints the answer's
//                                                 wall-clock time in ns
//   zem_save_driver --check <file.zem> [samples]  prints "new" when the file
//                                                 opens, every chunk reads
//                                                 whole, and it holds the edit
//                                                 (and, when given, exactly
//                                                 that many samples), "other"
//                                                 when it opens without, else
//                                                 "broken"
//   zem_save_driver --killed-before-replace <file.zem>
//                                                 open, edit, save; killed
//                                                 (SIGKILL) when the save's
//                                                 whole temporary is about to
//                                                 replace the file
//   zem_save_driver --await                       prints "ready" once started,
//                                                 then reads a file to open and,
//                                                 on a second line, the name to
//                                                 save it as (empty: over
//                                                 itself; "-": quit unsaved);
//                                                 open, edit ("Kept Here"),
//                                                 save, quit
//   zem_save_driver --held-before-replace <file.zem>
//                                                 open, edit, save; the save's
//                                                 whole temporary never
//                                                 replaces the file: prints
//                                                 "held" and stays until killed
//   zem_save_driver --paused-before-replace <file.zem>
//                                                 the same, but goes on with
//                                                 the save once a line comes
//                                                 on stdin
//
// --named-temporaries, anywhere among the arguments of a mode that starts the
// window, makes every file it makes a named one, as where the file system
// refuses unnamed files.
//
// A message box it did not expect is printed on stdout as "box <title>:
// <text>", and the driver ends with status 3.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/audio_fixtures.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "format/reader.hpp"
#include "platform/deferred_close.hpp"
#include "platform/unnamed_file.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::ui::zemedit {
// Whether the overlay's hit analysis is measuring.
class HitAnalysisTestAccess {
public:
    static bool running(const ZemEditOverlay& o) {
        return o.hitWork != nullptr && o.hitThread.joinable() && !o.hitWork->done.load();
    }
};
}  // namespace vt6::ui::zemedit

namespace {

constexpr const char* kEditedName = "Saved Under Fire";
constexpr const char* kAwaitedEditName = "Kept Here";

std::string gPath;
std::string gSaveAs;  // empty: Ctrl+S over the file opened
bool gQuitMode = false;
bool gAwait = false;
// --steps: a whole session in a row, each step announced.
bool gSteps = false;
std::vector<std::string> gImports;
// Renames of the group before the last one: the edit step takes a while, as
// a user's edits do, instead of one message-loop turn.
constexpr int kEditTicks = 12;

// "step <name> <wall-clock ns>", flushed: whoever started the driver times
// its signals by these.
void announceStep(const char* name) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("step %s %lld\n", name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
}

bool isPhysicalPass(const std::string& from) {
    constexpr const char* physical = ".physical";
    return from.size() >= std::strlen(physical) && from.compare(from.size() - std::strlen(physical), std::string::npos,
                                                                physical) == 0;
}

// The save's last step, the replacing of the target by its whole temporary,
// is where this instance dies as by a kill; the physical pass's own
// replacing (by a ".physical" file) goes through.
void killedBeforeReplace(const std::string& from) {
    if (!isPhysicalPass(from)) ::raise(SIGKILL);
}

// The save's last step never happens, and this instance lives on with its
// whole temporary, as a user's window whose save is slow.
void heldBeforeReplace(const std::string& from) {
    if (isPhysicalPass(from)) return;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The same until whoever started it says to go on.
void pausedBeforeReplace(const std::string& from) {
    if (isPhysicalPass(from)) return;
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) std::exit(6);
}

class DriverApplication : public vt6::maker::Application {
public:
    void initialise(const juce::String& commandLine) override {
        vt6::maker::Application::initialise(commandLine);
        // Any other box would wait for a user: say what it was and fail.
        vt6::ui::widgets::setMessageBoxPresenter([](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            if (gQuitMode && o.getTitle() == "Unsaved changes") {
                juce::MessageManager::callAsync([done] {
                    const auto now = std::chrono::system_clock::now().time_since_epoch();
                    std::printf("answer %lld\n",
                                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                    std::fflush(stdout);
                    done(2);
                });
                return;
            }
            std::fprintf(stderr, "%s: %s\n", o.getTitle().toRawUTF8(), o.getMessage().toRawUTF8());
            std::printf("box %s: %s\n", o.getTitle().toRawUTF8(), o.getMessage().toRawUTF8());
            std::fflush(stdout);
            std::exit(3);
        });
        main_ = dynamic_cast<vt6::maker::MainComponent*>(mainWindow()->getContentComponent());
        if (!gAwait) {
            begin();
            return;
        }
        // Started: what to open comes later, from whoever started it.
        vt6::platform::deferredCloser().drain();
        std::printf("ready\n");
        std::fflush(stdout);
        std::thread([safe = juce::Component::SafePointer<vt6::maker::MainComponent>(main_), this] {
            std::string open;
            std::string saveAs;
            if (!std::getline(std::cin, open) || !std::getline(std::cin, saveAs)) std::exit(6);
            juce::MessageManager::callAsync([safe, this, open, saveAs] {
                if (safe.getComponent() == nullptr) return;
                gPath = open;
                gSaveAs = saveAs;
                begin();
            });
        }).detach();
    }

private:
    struct Poll : juce::Timer {
        std::function<void()> function;
        void timerCallback() override { function(); }
    };

    void begin() {
        if (gSteps) announceStep("open");
        main_->openFile(juce::File(juce::String::fromUTF8(gPath.c_str())));
        poll_.function = [this] { step(); };
        poll_.startTimer(5);
    }

    void step() {
        if (main_->isBusy()) return;
        if (gSteps) {
            session();
            return;
        }
        if (gQuitMode) {
            if (stage_ == 0 && main_->overlay() != nullptr) {
                stage_ = 1;
                mountedMs_ = juce::Time::getMillisecondCounter();
            } else if (stage_ == 1 &&
                       (vt6::ui::zemedit::HitAnalysisTestAccess::running(*main_->overlay()) ||
                        juce::Time::getMillisecondCounter() - mountedMs_ >= 2000)) {
                // Quit while the editor's hit analysis measures.
                stage_ = 2;
                poll_.stopTimer();
                main_->overlay()->document().renameBand(0, kEditedName);
                main_->requestQuit();
            }
            return;
        }
        if (stage_ == 0 && gSaveAs == "-") {
            if (main_->overlay() == nullptr) std::exit(4);
            std::printf("opened\n");
            std::fflush(stdout);
            stage_ = 2;
            poll_.stopTimer();
            main_->requestQuit();  // nothing changed: quits at once
            return;
        }
        if (stage_ == 0) {
            auto* overlay = main_->overlay();
            if (overlay == nullptr || !overlay->document().renameBand(0, gAwait ? kAwaitedEditName : kEditedName))
                std::exit(4);
            startSave();
            std::printf("saving\n");
            std::fflush(stdout);
            stage_ = 1;
        } else if (stage_ == 1) {
            std::printf("saved\n");
            std::fflush(stdout);
            stage_ = 2;
            poll_.stopTimer();
            main_->requestQuit();  // clean now: quits at once
        }
    }

    // Saves over the file, or as gSaveAs when set; ends the driver when the
    // save does not start.
    void startSave() {
        if (gSaveAs.empty()) {
            main_->keyPressed(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
        } else {
            vt6::maker::setFileChooserPresenter(
                [](const vt6::maker::FileChooserRequest&, std::function<void(const juce::File&)> done) {
                    done(juce::File(juce::String::fromUTF8(gSaveAs.c_str())));
                });
            main_->keyPressed(juce::KeyPress(
                's', juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), 0));
        }
        if (!main_->isBusy()) std::exit(5);
    }

    // One turn of --steps, whenever no job runs: each step starts once the
    // one before has ended.
    void session() {
        enum { opening, importing, editing, saving, quitting };
        auto* overlay = main_->overlay();
        if (overlay == nullptr) std::exit(4);
        if (stage_ == opening) {
            stage_ = importing;
            if (!gImports.empty()) {
                announceStep("import");
                std::vector<juce::File> files;
                for (const auto& path : gImports) files.emplace_back(juce::String::fromUTF8(path.c_str()));
                main_->import(std::move(files), -1);
                if (!main_->isBusy()) std::exit(5);
                return;
            }
        }
        if (stage_ == importing) {
            stage_ = editing;
            editTicks_ = 0;
            announceStep("edit");
        }
        if (stage_ == editing) {
            const bool last = ++editTicks_ > kEditTicks;
            const std::string name = last ? kEditedName : "Edit " + std::to_string(editTicks_);
            if (!overlay->document().renameBand(0, name)) std::exit(4);
            if (!last) return;
            std::printf("samples %llu\n", static_cast<unsigned long long>(overlay->document().liveSampleCount));
            announceStep("save");
            stage_ = saving;
            startSave();
            return;
        }
        if (stage_ == saving) {
            stage_ = quitting;
            announceStep("quit");
            poll_.stopTimer();
            main_->requestQuit();  // clean now: quits at once
        }
    }

    vt6::maker::MainComponent* main_ = nullptr;
    Poll poll_;
    int editTicks_ = 0;
    int stage_ = 0;
    juce::uint32 mountedMs_ = 0;
};

juce::JUCEApplicationBase* createApplication() { return new DriverApplication(); }

int writeKit(const std::string& path, int samples, uint64_t frames) {
    vt6::test::SampleFileBuilder builder;
    for (int i = 0; i < samples; ++i) {
        vt6::test::SampleRecipe recipe;
        recipe.rate = 44100;
        recipe.channels = 2;
        recipe.frames = frames;
        recipe.seed = static_cast<uint32_t>(i + 1);
        builder.add(recipe);
    }
    // Adds no samples of its own: it names and places the ones above.
    const auto model = vt6::test::kitModel(builder, 0, 4, "Large");
    const auto written = vt6::fmt::writeZem6File(path, model, builder.payloads());
    if (!written.ok()) {
        std::fprintf(stderr, "%s\n", written.message().c_str());
        return 1;
    }
    return 0;
}

// Hits of different lengths and levels, as a drum recording gives them.
int writeHits(const std::string& folder, int count, int frames) {
    const juce::File dir(juce::String::fromUTF8(folder.c_str()));
    if (!dir.createDirectory()) return 1;
    for (int i = 0; i < count; ++i) {
        const int length = frames - (frames / 4) * (i % 3) / 2;
        const float peak = 0.2f + 0.7f * static_cast<float>(i + 1) / static_cast<float>(count);
        const auto file = dir.getChildFile(juce::String::formatted("hit %02d.wav", i + 1));
        if (!vt6::test::writeAudioFile(file, vt6::test::hitAudio(length, 2, peak, 64 * i), 44100.0, 24)) {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}

// `samples` < 0: any number of samples. Every chunk is read with its checks,
// so that a file whose audio is torn or missing is not taken for whole.
int check(const std::string& path, long long samples) {
    auto opened = vt6::fmt::openZem6File(path, vt6::fmt::ReadPolicy{});
    if (!opened.ok()) {
        std::printf("broken\n");
        return 0;
    }
    vt6::fmt::Bytes scratch;
    for (const auto& record : opened.value().chunks) {
        if (!opened.value().readChunkInto(record, scratch).ok()) {
            std::printf("broken\n");
            return 0;
        }
    }
    const auto& model = opened.value().model;
    const bool counted = samples < 0 || static_cast<long long>(model.samples.size()) == samples;
    for (const auto& band : model.metadata.dynamics) {
        if (band.name == kEditedName && counted) {
            std::printf("new\n");
            return 0;
        }
    }
    std::printf("other\n");
    return 0;
}

// --steps <file.zem> [--import <path>]... [--save-as <new.zem>]
bool parseSteps(int argc, char* argv[]) {
    gSteps = true;
    gPath = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--import" && i + 1 < argc) {
            gImports.emplace_back(argv[++i]);
        } else if (arg == "--save-as" && i + 1 < argc) {
            gSaveAs = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Anywhere among the arguments of a mode that starts the window.
    const auto named = std::remove(argv + 1, argv + argc, std::string_view("--named-temporaries"));
    if (named != argv + argc) {
        argc = static_cast<int>(named - argv);
        vt6::platform::setUnnamedFilesRefusedForTesting(true);
    }
    if (argc == 5 && std::string(argv[1]) == "--kit")
        return writeKit(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if (argc == 5 && std::string(argv[1]) == "--hits") return writeHits(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--check")
        return check(argv[2], argc == 4 ? std::atoll(argv[3]) : -1);
    if (argc >= 3 && std::string(argv[1]) == "--steps" && parseSteps(argc, argv)) {
        // a session, its steps announced
    } else if (argc == 3 && std::string(argv[1]) == "--quit") {
        gQuitMode = true;
        gPath = argv[2];
    } else if (argc == 3 && std::string(argv[1]) == "--killed-before-replace") {
        gPath = argv[2];
        vt6::platform::setBeforeNamingForTesting(killedBeforeReplace);
    } else if (argc == 3 && std::string(argv[1]) == "--held-before-replace") {
        gPath = argv[2];
        vt6::platform::setBeforeNamingForTesting(heldBeforeReplace);
    } else if (argc == 3 && std::string(argv[1]) == "--paused-before-replace") {
        gPath = argv[2];
        vt6::platform::setBeforeNamingForTesting(pausedBeforeReplace);
    } else if (argc == 2 && std::string(argv[1]) == "--await") {
        gAwait = true;
    } else if (argc == 2) {
        gPath = argv[1];
    } else {
        std::fprintf(stderr, "usage: zem_save_driver --steps <file.zem> [--import <path>]... [--save-as <new.zem>] | "
                     "--hits <folder> <count> <frames> | --check <file> [samples]; --named-temporaries with any "
                     "that starts the window\n");
        std::fprintf(stderr, "usage: zem_save_driver <file.zem> | --quit <file.zem> | --kit <path> <samples> <frames> | "
                     "--check <file> | --killed-before-replace <file.zem> | --held-before-replace <file.zem> | "
                     "--paused-before-replace <file.zem> | "
                     "--await\n");
        return 2;
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    const char* noArgs[] = {argv[0]};
    return juce::JUCEApplicationBase::main(1, noArgs);
}
