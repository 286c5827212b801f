// A full repaint of the program window at 1600x1000 with a 500-sample file
// open, its image put to the display server through shared memory (as the
// program does) and through the server connection (as without shared memory
// images), each against the floor: the same paint into an image in memory,
// measured in the same run. Frames follow each other as the window paints:
// one put through shared memory is reused only once the server reported it
// done. The counters carry the ratios.
//
// Needs a display (run under xvfb-run with a screen of at least 1600x1000x24).

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/fake_audio.hpp"
#include "app/main_component.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "platform/shared_memory.hpp"
#include "support/window_manager_atoms.hpp"

namespace juce {
// The framework's own step of its message loop: one message or display
// event, waiting for it unless told not to.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

using Clock = std::chrono::steady_clock;

std::string gKit;

// Segments this process made that exist now (its window images').
int ownSegments() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, perms = 0, size = 0, maker = 0;
        if (fields >> key >> id >> perms >> size >> maker && maker == ::getpid()) ++count;
    }
    return count;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The program's main component in a window whose paints are counted.
struct Host : juce::Component {
    int paints = 0;
    void paint(juce::Graphics&) override { ++paints; }
};

struct Window {
    vt6::test::ScopedFakeAudio fake;
    Host host;
    std::unique_ptr<vt6::maker::MainComponent> main = std::make_unique<vt6::maker::MainComponent>();
    Window() {
        host.setSize(1600, 1000);
        main->setBounds(host.getLocalBounds());
        host.addAndMakeVisible(*main);
        host.addToDesktop(0);
        host.setVisible(true);
        main->openFile(juce::File(juce::String::fromUTF8(gKit.c_str())));
        while (main->isBusy()) juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        frame();
    }
    ~Window() {
        host.removeFromDesktop();
        main.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    // One whole repaint put to the server, as soon as the window may paint.
    void frame() {
        host.repaint();
        const int before = host.paints;
        for (;;) {
            if (auto* peer = host.getPeer()) peer->performAnyPendingRepaintsNow();
            if (host.paints != before) return;
            juce::dispatchNextMessageOnSystemQueue(false);
        }
    }
};

void repaint(benchmark::State& state, bool sharedMemory) {
    vt6::platform::setFrameworkSharedMemoryRefusedForBenchmark(!sharedMemory);
    {
        Window window;
        // The image in use is the kind asked for.
        const int segments = ownSegments();
        if ((segments > 0) != sharedMemory) {
            state.SkipWithError(sharedMemory ? "no shared memory image" : "a shared memory image");
            return;
        }
        state.counters["own_segments"] = segments;
        juce::Image memory(juce::Image::ARGB, 1600, 1000, true);
        double frames = 0.0, floor = 0.0;
        for (auto _ : state) {
            auto start = Clock::now();
            {
                juce::Graphics g(memory);
                window.host.paintEntireComponent(g, false);
            }
            floor += msSince(start);
            start = Clock::now();
            window.frame();
            const double f = msSince(start);
            frames += f;
            state.SetIterationTime(f / 1000.0);
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["frame_ms"] = frames / n;
        state.counters["paint_in_memory_ms"] = floor / n;
        state.counters["frame_per_paint_in_memory"] = frames / std::max(floor, 1e-9);
    }
    vt6::platform::setFrameworkSharedMemoryRefusedForBenchmark(false);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / ("zem_repaint_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    gKit = vt6::test::writeKit((folder / "kit.zem").string(), 500, 4, "Kit");
    void* atomKeeper = createWindowManagerAtoms();
    {
        juce::ScopedJuceInitialiser_GUI gui;
        benchmark::RegisterBenchmark("WindowRepaint/1600x1000/SharedMemoryImages", repaint, true)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
        benchmark::RegisterBenchmark("WindowRepaint/1600x1000/ImagesThroughTheConnection", repaint, false)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
        benchmark::RunSpecifiedBenchmarks();
    }
    closeWindowManagerAtoms(atomKeeper);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
