#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "app/fake_audio.hpp"
#include "app/settings.hpp"
#include "platform/own_names.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"
#include "support/signalled_child.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"

namespace vt6::maker {
namespace {

TEST(Settings, SnapsToTheNearestAllowedThreshold) {
    const std::pair<int, int> start[] = {{-27, -24}, {-60, -60}, {-61, -60}, {-64, -66}, {-200, -72},
                                         {0, -24},   {INT_MAX, -24}, {INT_MIN, -72}, {INT_MIN + 1, -72}};
    for (const auto& [in, out] : start) EXPECT_EQ(snapTrimStartDb(in), out) << in;
    const std::pair<int, int> end[] = {{-63, -60}, {-100, -102}, {-200, -120}, {-90, -90},
                                       {INT_MAX, -60}, {INT_MIN, -120}};
    for (const auto& [in, out] : end) EXPECT_EQ(snapTrimEndDb(in), out) << in;
}

TEST(Settings, WholeDbUsesTheTrueMinusSign) {
    EXPECT_EQ(formatWholeDb(-24), "\xE2\x88\x92" "24 dB");
    EXPECT_EQ(formatWholeDb(0), "0 dB");
    EXPECT_EQ(formatWholeDb(6), "6 dB");
    EXPECT_EQ(formatWholeDb(INT_MIN), "\xE2\x88\x92" "2147483648 dB");
}

TEST(Settings, FileLivesUnderTheConfigFolder) {
    const juce::File expected = juce::File(juce::String::fromUTF8(getenv("XDG_CONFIG_HOME")))
                                    .getChildFile("Quellmoor/ZemMaker/ZEM Rivir.settings");
    EXPECT_EQ(settingsFileLocation(), expected);
}

struct SettingsFileTest : ::testing::Test {
    juce::TemporaryFile temp{".settings"};
    juce::File file = temp.getFile();

    void write(const juce::String& xml) { ASSERT_TRUE(file.replaceWithText(xml)); }
    std::unique_ptr<juce::XmlElement> onDisk() { return juce::parseXML(file); }
    static juce::String entry(const char* key, const char* value) {
        return juce::String("<VALUE name=\"") + key + "\" val=\"" + value + "\"/>";
    }
};

TEST_F(SettingsFileTest, FirstStartUsesDefaults) {
    SettingsStore store(file);
    EXPECT_TRUE(store.trimSilence);
    EXPECT_EQ(store.startThresholdDb, -60);
    EXPECT_EQ(store.endThresholdDb, -90);
    EXPECT_EQ(store.audioDeviceState(), nullptr);
}

TEST_F(SettingsFileTest, ReadsSnapsAndDropsObsoleteKeys) {
    write("<PROPERTIES>" + entry("trimSilenceOnImport", "0") + entry("trimStartDbOnImport", "-27") +
          entry("trimEndDbOnImport", "-200") + entry("autoTrimOnImport", "1") + entry("trimPreRollMs", "5") +
          entry("otherKey", "kept") + "</PROPERTIES>");
    SettingsStore store(file);
    EXPECT_FALSE(store.trimSilence);
    EXPECT_EQ(store.startThresholdDb, -24);
    EXPECT_EQ(store.endThresholdDb, -120);
    // The removal is on disk at once.
    const auto xml = onDisk();
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getChildByAttribute("name", "autoTrimOnImport"), nullptr);
    EXPECT_EQ(xml->getChildByAttribute("name", "trimPreRollMs"), nullptr);
    EXPECT_NE(xml->getChildByAttribute("name", "otherKey"), nullptr);
    EXPECT_NE(xml->getChildByAttribute("name", "trimStartDbOnImport"), nullptr);
}

TEST_F(SettingsFileTest, ExtremeStoredValuesSnap) {
    write("<PROPERTIES>" + entry("trimStartDbOnImport", "2147483647") + entry("trimEndDbOnImport", "-2147483648") +
          "</PROPERTIES>");
    SettingsStore store(file);
    EXPECT_EQ(store.startThresholdDb, -24);
    EXPECT_EQ(store.endThresholdDb, -120);
}

TEST_F(SettingsFileTest, SaveTrimWritesImmediately) {
    SettingsStore store(file);
    store.trimSilence = false;
    store.startThresholdDb = -42;
    store.endThresholdDb = -114;
    store.saveTrim();
    const auto xml = onDisk();
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getChildByAttribute("name", "trimSilenceOnImport")->getStringAttribute("val"), "0");
    EXPECT_EQ(xml->getChildByAttribute("name", "trimStartDbOnImport")->getStringAttribute("val"), "-42");
    EXPECT_EQ(xml->getChildByAttribute("name", "trimEndDbOnImport")->getStringAttribute("val"), "-114");
    SettingsStore again(file);
    EXPECT_FALSE(again.trimSilence);
    EXPECT_EQ(again.startThresholdDb, -42);
}

TEST_F(SettingsFileTest, AudioDeviceStateIsStoredOnlyWhenThereIsOne) {
    test::ScopedFakeAudio fake;
    SettingsStore store(file);
    juce::AudioDeviceManager fresh;
    store.saveAudioDevice(fresh);  // no state: nothing changes
    EXPECT_EQ(store.audioDeviceState(), nullptr);

    Audition audition;
    ASSERT_TRUE(audition.initialise(nullptr).isEmpty());
    test::chooseOtherBufferSize(audition.deviceManager());  // a user choice makes a state
    store.saveAudioDevice(audition.deviceManager());
    const auto stored = SettingsStore(file).audioDeviceState();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getStringAttribute("audioOutputDeviceName"), "Fake Out");
}

// --- Writing the settings file ----------------------------------------------

// The settings file as the program keeps it, in a private folder of its own,
// with the trim thresholds of an earlier run in it.
struct SettingsWriteTest : ::testing::Test {
    test::TempDir dir;
    std::string path = dir.path("ZEM Rivir.settings");
    juce::File file{juce::String::fromUTF8(path.c_str())};

    void SetUp() override {
        const std::string old = "<PROPERTIES><VALUE name=\"trimStartDbOnImport\" val=\"-36\"/></PROPERTIES>";
        dir.write("ZEM Rivir.settings", fmt::Bytes(old.begin(), old.end()));
        before = test::TempDir::contents(path);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.root())) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fmt::Bytes before;
};

// A write that fails at any step leaves the earlier file as it was and
// nothing beside it; the change stays unsaved, and the next save (here the
// store's end) writes it.
TEST_F(SettingsWriteTest, AFailedWriteLeavesTheEarlierFile) {
    struct Case {
        const char* what;
        platform::WriteFaultCall call;
        int error;
    };
    const Case cases[] = {
        {"disk full", platform::WriteFaultCall::Write, ENOSPC},
        {"sync fails", platform::WriteFaultCall::Sync, EIO},
        {"no private name", platform::WriteFaultCall::Link, EACCES},
        {"rename refused", platform::WriteFaultCall::Rename, EBUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            SettingsStore store(file);
            ASSERT_EQ(store.startThresholdDb, -36);
            store.startThresholdDb = -48;
            {
                const platform::ScopedWriteFault fault(c.call, 1, c.error);
                store.saveTrim();
                EXPECT_TRUE(fault.fired());
            }
            EXPECT_EQ(test::TempDir::contents(path), before);
            EXPECT_EQ(names(), std::vector<std::string>{"ZEM Rivir.settings"});
        }
        EXPECT_EQ(SettingsStore(file).startThresholdDb, -48);
        EXPECT_EQ(names(), std::vector<std::string>{"ZEM Rivir.settings"});
    }
}

// Every name made in a folder and every write through a name there, in order.
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(),
                                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO),
                  0);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    struct Event {
        uint32_t mask;
        std::string name;
    };
    std::vector<Event> events() {
        std::vector<Event> out;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return out;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                out.push_back({e->mask, e->len > 0 ? std::string(e->name) : std::string()});
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_;
};

// Beside the settings no file is ever made and written under a name: the
// new file is written unnamed, and the only other name there ever is (the
// private name of a replacement) is renamed onto the settings the moment it
// is made.
TEST_F(SettingsWriteTest, NoNamedTemporaryIsEverMadeBesideTheFile) {
    std::filesystem::remove(path);
    FolderWatch watch(dir.root());
    {
        SettingsStore store(file);
        store.trimSilence = false;
        store.saveTrim();  // a new file
        store.endThresholdDb = -108;
        store.saveTrim();  // replaced
    }
    const auto events = watch.events();
    ASSERT_FALSE(events.empty());
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        SCOPED_TRACE(e.name);
        if (e.name == "ZEM Rivir.settings") {
            EXPECT_FALSE(e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) << "the settings were written through their name";
            continue;
        }
        if (!(e.mask & IN_CREATE)) continue;
        ASSERT_LT(i + 1, events.size()) << "a name was left";
        EXPECT_TRUE(events[i + 1].mask & IN_MOVED_FROM) << "the name was not renamed at once";
        EXPECT_EQ(events[i + 1].name, e.name);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"ZEM Rivir.settings"});
    const SettingsStore again(file);
    EXPECT_FALSE(again.trimSilence);
    EXPECT_EQ(again.endThresholdDb, -108);
}

// The settings' rename onto their name, slowed down so that a signal comes
// while it is under way.
int slowRename(const char* from, const char* to) {
    test::SignalledChild::report('n');
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ::rename(from, to);
}

// The settings written whole and about to be named: the child waits there.
void waitBeforeNaming(const std::string&) {
    test::SignalledChild::report('b');
    for (;;) ::pause();
}

// TERM, HUP and INT while the settings are being named, and a KILL just
// before, end the program and leave nothing but the settings file beside
// it: the earlier one, or the whole new one.
TEST_F(SettingsWriteTest, ASignalWhileSavingLeavesNothingBeside) {
    struct Case {
        int sig;
        void (*pause)();
        char at;
    };
    const Case cases[] = {
        {SIGTERM, [] { platform::setRenameCallForTesting(slowRename); }, 'n'},
        {SIGHUP, [] { platform::setRenameCallForTesting(slowRename); }, 'n'},
        {SIGINT, [] { platform::setRenameCallForTesting(slowRename); }, 'n'},
        {SIGKILL, [] { platform::setBeforeNamingForTesting(waitBeforeNaming); }, 'b'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        if (c.sig != SIGKILL && test::ignoredAtStart(c.sig)) continue;
        SetUp();
        test::SignalledChild child([&] {
            platform::cleanUpOnTerminationSignals();
            c.pause();
            SettingsStore store(file);
            store.startThresholdDb = -54;
            store.saveTrim();
            test::SignalledChild::report('d');
        });
        ASSERT_EQ(child.next(10000), c.at);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(child.pid(), c.sig), 0);
        EXPECT_TRUE(test::endedBy(child.end(5000), c.sig));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
        EXPECT_EQ(names(), std::vector<std::string>{"ZEM Rivir.settings"});
        const int start = SettingsStore(file).startThresholdDb;
        if (c.sig == SIGKILL)
            EXPECT_EQ(start, -36);
        else
            EXPECT_TRUE(start == -36 || start == -54) << start;
    }
}

TEST(Settings, ThresholdBoxes) {
    juce::ComboBox start, end;
    fillStartThresholdBox(start, -27);
    fillEndThresholdBox(end, -100);
    EXPECT_EQ(start.getNumItems(), 9);
    EXPECT_EQ(end.getNumItems(), 11);
    EXPECT_EQ(start.getItemId(8), 9);
    EXPECT_EQ(start.getText(), juce::String::fromUTF8("\xE2\x88\x92" "24 dB"));
    EXPECT_EQ(end.getText(), juce::String::fromUTF8("\xE2\x88\x92" "102 dB"));
    EXPECT_EQ(end.getItemText(0), juce::String::fromUTF8("\xE2\x88\x92" "60 dB"));
}

struct SettingsWindowTest : SettingsFileTest {
    test::ScopedFakeAudio fake;
    Audition audition;
    void SetUp() override { ASSERT_TRUE(audition.initialise(nullptr).isEmpty()); }
};

TEST_F(SettingsWindowTest, ControlsEditTheStoreAndWriteAtOnce) {
    SettingsStore store(file);
    bool done = false;
    SettingsWindow::Content content(store, audition.deviceManager(), [&] { done = true; });
    EXPECT_EQ(content.getWidth(), 640);
    EXPECT_EQ(content.getHeight(), 594);
    EXPECT_TRUE(content.trimToggle.getToggleState());
    EXPECT_TRUE(content.startBox.isEnabled());

    content.endBox.setSelectedItemIndex(10, juce::sendNotificationSync);
    EXPECT_EQ(store.endThresholdDb, -120);
    EXPECT_EQ(SettingsStore(file).endThresholdDb, -120);

    content.trimToggle.triggerClick();
    test::pumpUntil([&] { return !content.trimToggle.getToggleState(); });
    EXPECT_FALSE(store.trimSilence);
    EXPECT_FALSE(content.startBox.isEnabled());
    EXPECT_FALSE(content.endBox.isEnabled());
    EXPECT_FALSE(SettingsStore(file).trimSilence);
    EXPECT_EQ(content.endBox.getSelectedItemIndex(), 10);  // values stay while greyed out

    content.doneButton.triggerClick();
    test::pumpUntil([&] { return done; });
    EXPECT_TRUE(done);
}

TEST_F(SettingsWindowTest, Layout) {
    SettingsStore store(file);
    SettingsWindow::Content content(store, audition.deviceManager(), {});
    content.setSize(640, 594);
    content.resized();
    EXPECT_EQ(content.doneButton.getBounds(), juce::Rectangle<int>(540, 554, 90, 30));
    EXPECT_EQ(content.trimToggle.getBounds(), juce::Rectangle<int>(20, 10, 610, 28));
    EXPECT_EQ(content.startBox.getBounds(), juce::Rectangle<int>(164, 44, 120, 28));
    EXPECT_EQ(content.endBox.getBounds(), juce::Rectangle<int>(164, 78, 120, 28));
    // The selector sizes its own height to its controls.
    EXPECT_EQ(content.deviceSelector.getPosition(), juce::Point<int>(10, 112));
    EXPECT_EQ(content.deviceSelector.getWidth(), 620);
    EXPECT_EQ(content.startLabel.getText(), "Start threshold");
    EXPECT_LE(content.startLabel.getRight(), 164);  // attached to the left of its box
}

}  // namespace
}  // namespace vt6::maker
