// The real program, started as a user starts it, with timing marks for
// scripts/bench_against.sh, which runs this driver built from two commits
// alternately and sets their medians against each other. It uses only the
// application and main-component calls that every build of the program has,
// so one source builds against both.
//
// Every mark is a line "<name> <ns>" on stdout, <ns> from the monotonic
// clock, which the runner shares:
//
//   zem_program_timing --kit <path> <samples> <frames>
//                      writes a kit of raw 16-bit stereo samples there
//   zem_program_timing --session <file.zem>
//                      "painted" at the window's first paint; after 300 ms
//                      "open" (OPEN ZEM's open starts), "opened" at the first
//                      paint of the mounted file; an edit, Ctrl+S: "save",
//                      then "saved" when the save job ended well; another
//                      edit, quit, and "answer" when the "Unsaved changes"
//                      question is answered Discard; the process then ends
//   zem_program_timing --hold <file.zem>
//                      opens the file, prints "opened" at its first paint
//                      and stays until killed
//   zem_program_timing --start
//                      "painted" at the window's first paint, then quits
//
// Any message box ends the driver with status 3, its text on stdout.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/application.hpp"
#include "app/main_component.hpp"
#include "audio/sample_file_builder.hpp"
#include "format/writer.hpp"
#include "widgets/message_boxes.hpp"

namespace {

enum class Mode { session, hold, start };

Mode gMode = Mode::start;
std::string gPath;

void mark(const char* name) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%s %lld\n", name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
}

// A transparent layer on top of the window's content, larger than it: any
// repaint of the window paints it too.
struct PaintMark : juce::Component {
    std::function<void()> onPaint;
    PaintMark() {
        setAlwaysOnTop(true);
        setOpaque(false);
        setInterceptsMouseClicks(false, false);
        setBounds(0, 0, 16384, 16384);
    }
    void paint(juce::Graphics&) override {
        if (onPaint) onPaint();
    }
};

class TimingApplication : public vt6::maker::Application {
public:
    void initialise(const juce::String& commandLine) override {
        vt6::maker::Application::initialise(commandLine);
        vt6::ui::widgets::setMessageBoxPresenter([](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            if (gMode == Mode::session && o.getTitle() == "Unsaved changes") {
                juce::MessageManager::callAsync([done] {
                    mark("answer");
                    done(2);  // Discard
                });
                return;
            }
            std::printf("box %s: %s\n", o.getTitle().toRawUTF8(), o.getMessage().toRawUTF8());
            std::fflush(stdout);
            std::exit(3);
        });
        main_ = dynamic_cast<vt6::maker::MainComponent*>(mainWindow()->getContentComponent());
        if (main_ == nullptr) std::exit(4);
        paintMark_.onPaint = [this] { painted(); };
        main_->addAndMakeVisible(paintMark_);
    }

    void shutdown() override {
        poll_.stopTimer();
        if (paintMark_.getParentComponent() != nullptr) paintMark_.getParentComponent()->removeChildComponent(&paintMark_);
        vt6::maker::Application::shutdown();
    }

private:
    struct Poll : juce::Timer {
        std::function<void()> function;
        void timerCallback() override { function(); }
    };

    void painted() {
        if (!windowPainted_) {
            windowPainted_ = true;
            mark("painted");
            juce::MessageManager::callAsync([this] { afterFirstPaint(); });
            return;
        }
        if (opening_ && !main_->isBusy() && main_->overlay() != nullptr) {
            opening_ = false;
            mark("opened");
            juce::MessageManager::callAsync([this] { afterOpen(); });
        }
    }

    void afterFirstPaint() {
        if (gMode == Mode::start) {
            main_->requestQuit();  // nothing open: quits at once
            return;
        }
        // What the start set going settles before the open is timed.
        juce::Timer::callAfterDelay(300, [this] {
            mark("open");
            opening_ = true;
            main_->openFile(juce::File(juce::String::fromUTF8(gPath.c_str())));
            poll_.function = [this] {
                if (!main_->isBusy() && main_->overlay() == nullptr) {
                    std::printf("failed to open\n");
                    std::fflush(stdout);
                    std::exit(5);
                }
            };
            poll_.startTimer(50);
        });
    }

    // A name no earlier run saved, so that every run's edit is a change.
    bool edit(const char* name) {
        const std::string unique = std::string(name) + " " + std::to_string(juce::Time::currentTimeMillis());
        return main_->overlay() != nullptr && main_->overlay()->document().renameBand(0, unique);
    }

    void afterOpen() {
        poll_.stopTimer();
        if (gMode == Mode::hold) return;  // until killed
        if (!edit("Timed Save")) std::exit(4);
        mark("save");
        main_->keyPressed(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
        if (!main_->isBusy()) std::exit(5);  // no save started
        poll_.function = [this] {
            if (main_->isBusy()) return;
            mark("saved");
            poll_.stopTimer();
            if (!edit("Timed Quit")) std::exit(4);
            main_->requestQuit();
        };
        poll_.startTimer(1);
    }

    vt6::maker::MainComponent* main_ = nullptr;
    PaintMark paintMark_;
    Poll poll_;
    bool windowPainted_ = false;
    bool opening_ = false;
};

juce::JUCEApplicationBase* createApplication() { return new TimingApplication(); }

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
    auto model = builder.model();
    model.metadata.name = "Timed";
    vt6::fmt::LayerDef direct;
    direct.id = 1;
    direct.name = "Direct";
    direct.slot = 0;
    model.metadata.layers.push_back(direct);
    vt6::fmt::ArticulationDef center;
    center.id = 1;
    center.name = "CENTER";
    model.metadata.articulations.push_back(center);
    constexpr int kGroups = 8;
    for (int g = 0; g < kGroups; ++g) {
        vt6::fmt::BandDef band;
        band.id = static_cast<uint64_t>(g + 1);
        band.low = static_cast<double>(g) / kGroups;
        band.high = static_cast<double>(g + 1) / kGroups;
        band.name = "G" + std::to_string(g + 1);
        model.metadata.dynamics.push_back(band);
    }
    for (size_t i = 0; i < model.samples.size(); ++i) {
        auto& row = model.samples[i];
        row.name = "Hit " + std::to_string(i + 1);
        row.layer = 1;
        row.articulation = 1;
        row.band = i % kGroups + 1;
    }
    const auto written = vt6::fmt::writeZem6File(path, model, builder.payloads());
    if (!written.ok()) {
        std::fprintf(stderr, "%s\n", written.message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (argc == 5 && mode == "--kit") return writeKit(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if (argc == 3 && mode == "--session") {
        gMode = Mode::session;
        gPath = argv[2];
    } else if (argc == 3 && mode == "--hold") {
        gMode = Mode::hold;
        gPath = argv[2];
    } else if (argc == 2 && mode == "--start") {
        gMode = Mode::start;
    } else {
        std::fprintf(stderr, "usage: zem_program_timing --session <file.zem> | --hold <file.zem> | --start | "
                             "--kit <path> <samples> <frames>\n");
        return 2;
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    const char* noArgs[] = {argv[0]};
    return juce::JUCEApplicationBase::main(1, noArgs);
}
