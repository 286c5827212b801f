// The window's stall when a save ends over a large file. A kit of 4 MiB
// samples (1 GiB, then 2 GB) is opened and saved twice over the same target
// through the program's main component: the second save replaces the file
// the first one wrote, whose pages are still cached and which the window
// still holds open as its current file. A probe thread posts to the message
// thread every 2 ms through the save; the stall at the save's end is the
// longest wait of a post from the moment the job put the new file in place
// (its rename over the target, the job's last step) until the window is
// enabled again and has settled for 100 ms: the job's own start and its
// long middle are not in it. The floor is the same probe on the idle window
// in the same iteration; end_frames_over_idle is the difference in frames of
// 60 Hz, which should stay within 2. Each size is its own run and reports its
// own figures.
// Run under xvfb-run: the main component needs a display. Needs about three
// times the kit's size free in the temporary folder.

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_audio.hpp"
#include "app/main_component.hpp"
#include "bench_kit.hpp"
#include "editor/logic/view_model.hpp"
#include "format/writer.hpp"
#include "platform/deferred_close.hpp"
#include "platform/write_file.hpp"
#include "stall_probe.hpp"
#include "support/window_manager_atoms.hpp"
#include "widgets/message_boxes.hpp"

namespace {

namespace fmt = vt6::fmt;
using vt6::bench::msSince;
using vt6::bench::StallProbe;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 1 << 20;  // 4 MiB of floats per sample
constexpr const char* kTargetName = "saved.zem";
std::filesystem::path gFolder;

// When the last rename over the target returned: the job's end.
std::atomic<Clock::rep> gReplacedAt{0};

int timedRename(const char* from, const char* to) {
    const int rc = std::rename(from, to);
    if (rc == 0 && std::filesystem::path(to).filename() == kTargetName)
        gReplacedAt.store(Clock::now().time_since_epoch().count());
    return rc;
}

std::vector<float> hit(uint64_t seed) {
    std::vector<float> out(static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        out[static_cast<size_t>(i)] = 0.8f * std::exp(-static_cast<float>(i % 48000) / 3000.0f) *
                                      std::sin(0.05f * static_cast<float>(i) + static_cast<float>(seed % 13));
    return out;
}

bool writeKit(const std::string& path, int samples) {
    fmt::Zem6Model m = vt6::bench::benchmarkKitModel({samples, 4, 1, 4, 32, static_cast<uint64_t>(kFrames)});
    static const char* const kMics[] = {"Direct", "Room A", "Room B", "Room C"};
    for (size_t i = 0; i < m.samples.size(); ++i) m.samples[i].name = "Hit " + std::to_string(i / 4) + " " + kMics[i % 4];
    std::vector<fmt::StagedPayload> payloads;
    for (const fmt::SmplEntry& e : m.samples)
        payloads.push_back({e.audi_uid, fmt::kTagAUDI, vt6::ui::zemedit::logic::encodePcmPayload(hit(e.uid), 1, 48000)});
    return fmt::writeZem6File(path, m, payloads).ok();
}

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

void BM_SaveEndStall(benchmark::State& state) {
    const double bytes = static_cast<double>(state.range(0));
    const int samples = static_cast<int>(std::llround(bytes / (4.0 * 1024 * 1024)));
    const std::string kit = (gFolder / "kit.zem").string();
    if (!writeKit(kit, samples)) {
        state.SkipWithError("cannot write the kit");
        return;
    }
    vt6::test::ScopedFakeAudio fake;
    auto main = std::make_unique<vt6::maker::MainComponent>();
    juce::String message;
    vt6::ui::widgets::setMessageBoxPresenter([&](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
        message = o.getTitle() + ": " + o.getMessage();
        if (done) done(0);
    });
    main->openFile(juce::File(juce::String(kit)));
    while (main->isBusy()) pump(5);
    pump(1000);
    if (main->overlay() == nullptr) {
        state.SkipWithError("the kit did not open");
        return;
    }
    // The kit itself is not needed any more: only the working copy is read.
    std::filesystem::remove(kit);
    const juce::File target(juce::String((gFolder / kTargetName).string()));
    bool saved = false;
    // The first save makes the file that each measured save replaces.
    main->write(target, [&] { saved = true; });
    while (main->isBusy()) pump(5);
    pump(100);
    if (!saved) {
        state.SkipWithError(("the first save failed: " + message.toStdString()).c_str());
        return;
    }
    double idle = 0.0, end = 0.0, whole = 0.0;
    for (auto _ : state) {
        {
            const auto t = Clock::now();
            StallProbe probe;
            while (msSince(t) < 500.0) pump(1);
            idle = std::max(idle, probe.longestMs());
        }
        saved = false;
        gReplacedAt = 0;
        const auto t0 = Clock::now();
        {
            StallProbe probe;
            main->write(target, [&] { saved = true; });
            while (main->isBusy()) pump(1);
            const auto t = Clock::now();
            while (msSince(t) < 100.0) pump(1);
            whole = std::max(whole, probe.longestMs());
            const Clock::rep replaced = gReplacedAt.load();
            if (replaced != 0) end = std::max(end, probe.longestMsSince(Clock::time_point(Clock::duration(replaced))));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!saved || gReplacedAt.load() == 0) {
            state.SkipWithError(("the save failed: " + message.toStdString()).c_str());
            break;
        }
        // What the save handed off is released before the next one starts.
        vt6::platform::deferredCloser().drain();
    }
    vt6::ui::widgets::setMessageBoxPresenter({});
    constexpr double kFrameMs = 1000.0 / 60.0;
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["idle_stall_ms"] = idle;
    state.counters["end_stall_ms"] = end;
    // For comparison: the longest stall anywhere in the save, its start and
    // middle included.
    state.counters["whole_save_stall_ms"] = whole;
    state.counters["end_frames_over_idle"] = (end - idle) / kFrameMs;
    main.reset();
    pump(20);
    std::filesystem::remove(target.getFullPathName().toStdString());
}
BENCHMARK(BM_SaveEndStall)
    ->ArgName("bytes")
    ->Arg(int64_t{1} << 30)
    ->Arg(2000000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    createWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    gFolder = std::filesystem::temp_directory_path() / ("zem_save_end_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(gFolder);
    vt6::platform::setRenameCallForTesting(timedRename);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gFolder);
    return 0;
}
