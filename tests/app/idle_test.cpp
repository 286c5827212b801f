// A window left alone wakes nothing of the program's: with no file, with a
// file open and its hit analysis finished, and behind another window, every
// timer the program owns has stopped once the window has settled, and stays
// stopped while the framework goes on running its own timers.

#include <functional>
#include <string>
#include <vector>

#include "app/guard_support.hpp"
#include "app/new_zem_dialog_support.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "editor/ui/sample_editor.hpp"

namespace vt6::ui::zemedit {

class ZemEditOverlayTestAccess {
public:
    explicit ZemEditOverlayTestAccess(ZemEditOverlay& o) : o_(o) {}
    bool hitAnalysisRuns() const { return o_.hitWork != nullptr; }
    bool hitTick() const { return o_.hitSortTimer.isTimerRunning(); }
    bool snapshotTick() const { return o_.snapshotTimer.isTimerRunning(); }
    bool captureTick() const { return o_.liveCaptureTimer.isTimerRunning(); }
    bool sampleEditorTick() const {
        auto* editor = dynamic_cast<SampleEditor*>(o_.sampleEditor.get());
        return editor != nullptr && editor->isTimerRunning();
    }

private:
    ZemEditOverlay& o_;
};

}  // namespace vt6::ui::zemedit

namespace vt6::maker {
namespace {

using test_guard::AppFixture;
using OverlayAccess = ui::zemedit::ZemEditOverlayTestAccess;

// Counts the framework's timer rounds: a stretch of them run while the
// program's timers are watched, whatever the machine's speed.
struct TimerRounds : juce::Timer {
    int rounds = 0;
    void timerCallback() override { ++rounds; }
};

struct Probe {
    const char* name;
    std::function<bool()> running;
};

struct IdleWindow : AppFixture {
    std::vector<Probe> probes() {
        std::vector<Probe> list{
            {"status tick", [this] { return main->isTimerRunning(); }},
            {"animation clock", [this] { return main->animationClock().isTimerRunning(); }},
            {"tooltip delay", [this] { return access().tooltip().isArmed(); }},
        };
        // Each asks the editor shown at the time, if any.
        auto editor = [this](bool (OverlayAccess::*probe)() const) {
            return [this, probe] { return main->overlay() != nullptr && (OverlayAccess(*main->overlay()).*probe)(); };
        };
        list.push_back({"hit analysis tick", editor(&OverlayAccess::hitTick)});
        list.push_back({"hit analysis run", editor(&OverlayAccess::hitAnalysisRuns)});
        list.push_back({"snapshot tick", editor(&OverlayAccess::snapshotTick)});
        list.push_back({"capture tick", editor(&OverlayAccess::captureTick)});
        list.push_back({"playhead tick", editor(&OverlayAccess::sampleEditorTick)});
        return list;
    }

    std::string running() {
        std::string names;
        for (const auto& probe : probes())
            if (probe.running()) names += std::string(names.empty() ? "" : ", ") + probe.name;
        return names;
    }
};

struct IdleCase {
    const char* name;
    bool openFile;
    bool behindAnotherWindow;
};

TEST_F(IdleWindow, SettledWindowRunsNoTimerOfTheProgram) {
    const IdleCase cases[] = {
        {"no file", false, false},
        {"a file open", true, false},
        {"a file open, another window in front", true, true},
    };
    // No mouse: the pointer rests off every window, where no layout change
    // brings it an enter or a move.
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
    test::warpPointer(screen.getBottomRight() - juce::Point<int>(1, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openFile && main->overlay() == nullptr) {
            const auto path = test::writeKit(files.path("kit.zem"), 24, 4);
            ASSERT_FALSE(path.empty());
            openDirect(path);
        }
        std::unique_ptr<juce::DocumentWindow> other;
        if (c.behindAnotherWindow) {
            other = std::make_unique<juce::DocumentWindow>("Other", juce::Colours::grey, 0);
            other->setBounds(40, 40, 300, 200);
            other->setVisible(true);
            other->toFront(true);
            ASSERT_TRUE(test::pumpUntil([&] { return other->isActiveWindow() && !main->getPeer()->isFocused(); }, 10000));
        }
        // Settled: what the window started (the open job, the hit analysis
        // of the opened samples, the first paints) has ended.
        ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && running().empty(); }, 20000))
            << "still running: " << running();
        // A stretch of the framework's own timer rounds, in which a timer of
        // the program's that restarts itself would show.
        TimerRounds rounds;
        rounds.startTimer(20);
        std::string seen;
        ASSERT_TRUE(test::pumpUntil([&] {
            if (seen.empty()) seen = running();
            return rounds.rounds >= 25;
        }, 20000));
        rounds.stopTimer();
        EXPECT_EQ(seen, "") << "woke while idle";
        EXPECT_EQ(running(), "");
    }
}

}  // namespace
}  // namespace vt6::maker
