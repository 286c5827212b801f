// What a killed instance's large working copy (1 GiB, then 2 GiB, synced to
// disk before the kill, as after a session that ran for a while) costs the
// user of a window, measured in the same run against floors:
//
// BM_OpenGoneOwnersFileStall: a shown window opens the killed instance's
// save temporary, which settles that instance (its leftovers go, the large
// working copy among them). A probe thread posts to the message thread
// every 2 ms from the open's start until the window is enabled again and
// has settled for 300 ms; the floor is the same probe on the idle shown
// window in the same iteration. open_over_idle is the ratio of the longest
// waits, open_frames_over_idle their difference in frames of 60 Hz, which
// should stay within 2. open_over_plain_open sets the stall against the
// open of the same small file under a name of nobody's (mounting it in the
// shown window costs frames of its own), also in the same iteration.
//
// BM_StartAfterACrash: the program starts (its application object, as the
// runner starts it) while a killed instance's lock and working copy are in
// the temporary folder, and the time to the window's first paint is set
// against a clean start (no leftovers) in the same iteration:
// crash_over_clean should stay near 1. The message thread's longest wait
// during the start is set against the idle floor of the same run.
//
// Each iteration leaves a new killed instance: a child process of this
// program that makes its files the way the program does and ends without
// its normal end. Run under xvfb-run: the window needs a display. Needs the
// largest size free in the temporary folder.

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/fake_audio.hpp"
#include "app/main_component.hpp"
#include "bench_kit.hpp"
#include "editor/logic/view_model.hpp"
#include "format/writer.hpp"
#include "platform/deferred_close.hpp"
#include "platform/leftovers.hpp"
#include "platform/write_file.hpp"
#include "stall_probe.hpp"
#include "support/window_manager_atoms.hpp"
#include "widgets/message_boxes.hpp"

namespace {

namespace fmt = vt6::fmt;
using vt6::bench::msSince;
using vt6::bench::StallProbe;
using Clock = std::chrono::steady_clock;

std::filesystem::path gFolder;
std::string gSelf;

// A small kit of 16 short hits at `path`.
bool writeSmallKit(const std::string& path) {
    fmt::Zem6Model m = vt6::bench::benchmarkKitModel({16, 4, 1, 4, 16, 4096});
    std::vector<fmt::StagedPayload> payloads;
    for (const fmt::SmplEntry& e : m.samples) {
        std::vector<float> hit(4096);
        for (size_t i = 0; i < hit.size(); ++i)
            hit[i] = 0.5f * std::exp(-static_cast<float>(i) / 600.0f) * std::sin(0.07f * static_cast<float>(i));
        payloads.push_back({e.audi_uid, fmt::kTagAUDI, vt6::ui::zemedit::logic::encodePcmPayload(hit, 1, 48000)});
    }
    return fmt::writeZem6File(path, m, payloads).ok();
}

// The killed instance: takes its lock, notes the folder, leaves a working
// copy of `bytes` and a small whole save temporary there, prints the
// temporary's path and ends without removing anything.
int leaveGoneOwner(const std::string& folder, uint64_t bytes) {
    namespace platform = vt6::platform;
    if (!platform::holdInstanceLock()) return 1;
    const std::string temporary = folder + "/lib_temp" + platform::ownedHexTag() + ".zem";
    platform::noteSaveFolder(temporary);
    platform::OutputFile working;
    if (!working.createNew(platform::newOwnedTemporaryPath(".zem")).ok()) return 1;
    std::vector<uint8_t> chunk(size_t{8} << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131u + 7u);
    for (uint64_t done = 0; done < bytes; done += chunk.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - done));
        if (!working.writeAll(std::span<const uint8_t>(chunk.data(), n)).ok()) return 1;
    }
    // On disk before the kill: its removal then frees blocks, not only
    // cached pages that were never written.
    if (!working.sync().ok() || !working.close().ok()) return 1;
    if (!writeSmallKit(temporary)) return 1;
    std::printf("%s\n", temporary.c_str());
    std::fflush(stdout);
    ::_exit(0);  // killed: its lock and files stay
}

// Starts a killed instance and returns its save temporary's path.
std::string goneOwnersFile(uint64_t bytes) {
    const std::string command = "'" + gSelf + "' --leave-gone-owner '" + gFolder.string() + "' " + std::to_string(bytes);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[4096] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !got) return {};
    std::string path = line;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

size_t workingCopiesLeft() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(gFolder / "tmp"))
        if (e.path().extension() == ".zem") ++n;
    return n;
}

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

void BM_OpenGoneOwnersFileStall(benchmark::State& state) {
    const auto bytes = static_cast<uint64_t>(state.range(0));
    vt6::test::ScopedFakeAudio fake;
    // The window a user sees, its main component inside.
    auto window = std::make_unique<vt6::maker::Application::Window>();
    auto* main = dynamic_cast<vt6::maker::MainComponent*>(window->getContentComponent());
    pump(200);
    juce::String message;
    vt6::ui::widgets::setMessageBoxPresenter([&](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
        message = o.getTitle() + ": " + o.getMessage();
        if (done) done(0);
    });
    // The longest wait of the message thread while `path` opens and the
    // window settles for 300 ms.
    const auto openStall = [&](const std::string& path) {
        StallProbe probe;
        main->openFile(juce::File(juce::String(path)));
        while (main->isBusy()) pump(1);
        const auto t = Clock::now();
        while (msSince(t) < 300.0) pump(1);
        return probe.longestMs();
    };
    const std::string plain = (gFolder / "plain.zem").string();
    double idle = 0.0, open = 0.0, plainOpen = 0.0;
    bool settled = true;
    // A window's first open also loads what every later one reuses.
    {
        if (!writeSmallKit(plain)) {
            state.SkipWithError("cannot write a kit");
            return;
        }
        (void)openStall(plain);
    }
    for (auto _ : state) {
        const std::string file = goneOwnersFile(bytes);
        if (file.empty()) {
            state.SkipWithError("cannot leave a killed instance's files");
            break;
        }
        {
            const auto t = Clock::now();
            StallProbe probe;
            while (msSince(t) < 500.0) pump(1);
            idle = std::max(idle, probe.longestMs());
        }
        // The same small file under a name of nobody's, which settles
        // nothing: what any open costs the window.
        std::filesystem::copy_file(file, plain, std::filesystem::copy_options::overwrite_existing);
        plainOpen = std::max(plainOpen, openStall(plain));
        const auto t0 = Clock::now();
        open = std::max(open, openStall(file));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (main->overlay() == nullptr || message.isNotEmpty()) {
            state.SkipWithError(("the file did not open: " + message.toStdString()).c_str());
            break;
        }
        // The killed instance's working copy is gone once the settling ends;
        // only the window's own working copy is left.
        vt6::platform::deferredCloser().drain();
        settled = settled && workingCopiesLeft() == 1;
    }
    vt6::ui::widgets::setMessageBoxPresenter({});
    constexpr double kFrameMs = 1000.0 / 60.0;
    state.counters["working_copy_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["idle_stall_ms"] = idle;
    state.counters["open_stall_ms"] = open;
    state.counters["open_over_idle"] = idle > 0.0 ? open / idle : 0.0;
    state.counters["open_frames_over_idle"] = (open - idle) / kFrameMs;
    state.counters["plain_open_stall_ms"] = plainOpen;
    state.counters["open_over_plain_open"] = plainOpen > 0.0 ? open / plainOpen : 0.0;
    state.counters["leftovers_removed"] = settled ? 1.0 : 0.0;
    window.reset();
    pump(20);
    vt6::platform::deferredCloser().drain();
}
BENCHMARK(BM_OpenGoneOwnersFileStall)
    ->ArgName("bytes")
    ->Arg(int64_t{1} << 30)
    ->Arg(int64_t{2} << 30)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Notes when the window it sits in first paints.
struct FirstPaint : juce::Component {
    std::optional<Clock::time_point> at;
    void paint(juce::Graphics&) override {
        if (!at) at = Clock::now();
    }
};

struct Start {
    double firstPaintMs = 0.0;  // from the application's creation
    double longestWaitMs = 0.0;  // of the message thread, from then until settled
    bool shown = false;
};

// One start of the program up to its first paint and 300 ms after, then its
// end; whatever it handed to its worker has finished when this returns.
Start startOnce() {
    Start out;
    std::optional<StallProbe> probe;
    probe.emplace();
    const auto t0 = Clock::now();
    auto app = std::make_unique<vt6::maker::Application>();
    app->initialise({});
    FirstPaint mark;
    if (auto* window = app->mainWindow()) {
        mark.setBounds(0, 0, 1, 1);
        window->getContentComponent()->addAndMakeVisible(mark);
    }
    while (!mark.at && msSince(t0) < 20000.0) pump(1);
    if (mark.at) {
        out.shown = true;
        out.firstPaintMs = std::chrono::duration<double, std::milli>(*mark.at - t0).count();
    }
    const auto t = Clock::now();
    while (msSince(t) < 300.0) pump(1);
    out.longestWaitMs = probe->longestMs();
    probe.reset();
    if (auto* window = app->mainWindow()) window->getContentComponent()->removeChildComponent(&mark);
    app->shutdown();
    app.reset();
    pump(20);
    vt6::platform::deferredCloser().drain();
    return out;
}

void BM_StartAfterACrash(benchmark::State& state) {
    const auto bytes = static_cast<uint64_t>(state.range(0));
    vt6::test::ScopedFakeAudio fake;
    vt6::ui::widgets::setMessageBoxPresenter([](const juce::MessageBoxOptions&, std::function<void(int)> done) {
        if (done) done(0);
    });
    // The first start in a process also loads fonts and the like.
    (void)startOnce();
    double clean = 0.0, crash = 0.0, idle = 0.0, cleanWait = 0.0, crashWait = 0.0;
    int n = 0;
    bool settled = true;
    for (auto _ : state) {
        const Start plain = startOnce();
        if (goneOwnersFile(bytes).empty()) {
            state.SkipWithError("cannot leave a killed instance's files");
            break;
        }
        const auto t0 = Clock::now();
        const Start afterCrash = startOnce();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!plain.shown || !afterCrash.shown) {
            state.SkipWithError("the window did not paint");
            break;
        }
        // The killed instance's working copy is gone once the start's work ends.
        settled = settled && workingCopiesLeft() == 0;
        {
            // The floor: a shown window with nothing to do, in this run.
            vt6::maker::Application::Window window;
            pump(200);
            const auto t = Clock::now();
            StallProbe probe;
            while (msSince(t) < 500.0) pump(1);
            idle = std::max(idle, probe.longestMs());
        }
        clean += plain.firstPaintMs;
        crash += afterCrash.firstPaintMs;
        cleanWait = std::max(cleanWait, plain.longestWaitMs);
        crashWait = std::max(crashWait, afterCrash.longestWaitMs);
        ++n;
    }
    vt6::ui::widgets::setMessageBoxPresenter({});
    if (n == 0) return;
    constexpr double kFrameMs = 1000.0 / 60.0;
    state.counters["working_copy_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["clean_first_paint_ms"] = clean / n;
    state.counters["crash_first_paint_ms"] = crash / n;
    state.counters["crash_over_clean"] = clean > 0.0 ? crash / clean : 0.0;
    state.counters["idle_stall_ms"] = idle;
    state.counters["clean_start_stall_ms"] = cleanWait;
    state.counters["crash_start_stall_ms"] = crashWait;
    state.counters["crash_stall_over_idle"] = idle > 0.0 ? crashWait / idle : 0.0;
    state.counters["crash_stall_over_clean"] = cleanWait > 0.0 ? crashWait / cleanWait : 0.0;
    state.counters["crash_frames_over_clean"] = (crash - clean) / n / kFrameMs;
    state.counters["leftovers_removed"] = settled ? 1.0 : 0.0;
}
BENCHMARK(BM_StartAfterACrash)
    ->ArgName("bytes")
    ->Arg(int64_t{1} << 30)
    ->Arg(int64_t{2} << 30)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--leave-gone-owner")
        return leaveGoneOwner(argv[2], std::strtoull(argv[3], nullptr, 10));
    gSelf = std::filesystem::canonical("/proc/self/exe").string();
    gFolder = std::filesystem::temp_directory_path() / ("zem_open_gone_owner_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(gFolder / "tmp");
    // The killed instances and this one share a temporary folder of their own.
    ::setenv("TMPDIR", (gFolder / "tmp").c_str(), 1);
    createWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gFolder);
    return 0;
}
