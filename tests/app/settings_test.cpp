#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/fake_audio.hpp"
#include "app/main_component_access.hpp"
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

// --- Telling what could not be stored ----------------------------------------

// A folder this process truly cannot write in while this lives. Root passes
// over permission bits, so for root the folder is bound read-only onto
// itself, in a mount table of this thread's own that no other process sees
// and that goes with the process; anyone else gets the bits.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            chmodded_ = ::chmod(folder_.c_str(), 0555) == 0;
        } else {
            // Once per thread: the test's own thread keeps its table.
            static thread_local const bool ownTable =
                ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            if (!ownTable) {
                why_ = std::string("no mount table of its own: ") + std::strerror(errno);
                return;
            }
            bound_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (!bound_ || ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                why_ = std::string("cannot bind the folder read-only: ") + std::strerror(errno);
                return;
            }
        }
        const std::string probe = folder_ + "/probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            why_ = "the folder can still be written";
        }
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder is read-only; else why it could not be made so.
    const std::string& why() const { return why_; }
    // Writable again.
    void release() {
        if (bound_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (chmodded_) ::chmod(folder_.c_str(), 0755);
        bound_ = chmodded_ = false;
    }

private:
    std::string folder_;
    std::string why_;
    bool bound_ = false;
    bool chmodded_ = false;
};

// What the store tells, sentence by sentence.
struct Told {
    std::vector<juce::String> sentences;
    void listen(SettingsStore& store) {
        store.onProblem = [this](const juce::String& s) {
            sentences.push_back(s);
            return true;
        };
    }
};

const char* const kHolds = " The change holds until ZEM Rivir quits.";

// The folder's own words for a folder this process may not write in: the
// read-only mount for root, the bits for anyone else.
std::string refusedFolderText(const std::string& folder) {
    return ::geteuid() == 0 ? "the folder " + folder + " is read-only"
                            : "this user may not write in the folder " + folder;
}

// Untick auto-trim with the settings folder read-only: said once, with the
// folder and the reason; the change holds in the store, the file keeps the
// earlier settings and nothing is left beside it. Once writing works again
// the next change is written, and a new failure after that is said again.
TEST_F(SettingsWriteTest, AReadOnlyFolderIsToldOnceAndTheChangeHolds) {
    SettingsStore store(file);
    Told told;
    told.listen(store);
    EXPECT_EQ(store.takeProblem(), "");
    ReadOnlyFolder readOnly(dir.root());
    if (!readOnly.why().empty()) GTEST_SKIP() << readOnly.why();

    const juce::String expected =
        juce::String::fromUTF8(("Settings could not be saved: " + refusedFolderText(dir.root()) + ".").c_str()) +
        kHolds;
    store.trimSilence = false;
    store.saveTrim();
    ASSERT_EQ(told.sentences.size(), 1u);
    EXPECT_EQ(told.sentences[0], expected);
    store.startThresholdDb = -72;
    store.saveTrim();
    store.endThresholdDb = -60;
    store.saveTrim();
    EXPECT_EQ(told.sentences.size(), 1u) << "the same failure is said once";
    EXPECT_EQ(store.takeProblem(), "");
    EXPECT_FALSE(store.trimSilence);
    EXPECT_EQ(store.startThresholdDb, -72);
    EXPECT_EQ(test::TempDir::contents(path), before);
    EXPECT_EQ(names(), std::vector<std::string>{"ZEM Rivir.settings"});

    readOnly.release();
    store.endThresholdDb = -66;
    store.saveTrim();
    EXPECT_EQ(told.sentences.size(), 1u);
    {
        const SettingsStore again(file);
        EXPECT_FALSE(again.trimSilence);
        EXPECT_EQ(again.startThresholdDb, -72);
        EXPECT_EQ(again.endThresholdDb, -66);
    }
    ReadOnlyFolder readOnlyAgain(dir.root());
    ASSERT_EQ(readOnlyAgain.why(), "");
    store.trimSilence = true;
    store.saveTrim();
    ASSERT_EQ(told.sentences.size(), 2u) << "a new failure after a write that worked";
    EXPECT_EQ(told.sentences[1], expected);
}

// A first start whose config folder may not be written in: the folders of
// the settings cannot be made, and the sentence names the folder they were
// to be made in.
TEST(SettingsStoreTold, FoldersThatCannotBeMadeAreTold) {
    test::TempDir dir;
    ReadOnlyFolder readOnly(dir.root());
    if (!readOnly.why().empty()) GTEST_SKIP() << readOnly.why();
    const std::string path = dir.path("Quellmoor/ZemMaker/ZEM Rivir.settings");
    SettingsStore store(juce::File(juce::String::fromUTF8(path.c_str())));
    EXPECT_EQ(store.takeProblem(), "");
    store.trimSilence = false;
    store.saveTrim();
    EXPECT_EQ(store.takeProblem(),
              juce::String::fromUTF8(("Settings could not be saved: " + refusedFolderText(dir.root()) + ".").c_str()) +
                  kHolds);
    EXPECT_EQ(store.takeProblem(), "") << "taken is told";
    EXPECT_FALSE(store.trimSilence);
    EXPECT_FALSE(test::TempDir::exists(dir.path("Quellmoor")));
}

// Each failure of the system, injected where a write meets it, in the
// program's words; the same failure twice is said once, a different one
// is said again.
TEST_F(SettingsWriteTest, EachWriteFailureIsToldInPlainWords) {
    const std::string folder = dir.root().string();
    struct Case {
        platform::WriteFaultCall call;
        int error;
        std::string why;
    };
    const Case cases[] = {
        {platform::WriteFaultCall::Link, EROFS, "the folder " + folder + " is read-only"},
        {platform::WriteFaultCall::Link, EACCES, "this user may not write in the folder " + folder},
        {platform::WriteFaultCall::Rename, EPERM, "this user may not write in the folder " + folder},
        {platform::WriteFaultCall::Write, ENOSPC, "the disk holding " + folder + " is full"},
        {platform::WriteFaultCall::Write, EDQUOT, "this user's disk quota is used up"},
        {platform::WriteFaultCall::Sync, EIO, "the disk reported an input/output error"},
        {platform::WriteFaultCall::Rename, EBUSY, "device or resource busy (in the folder " + folder + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        SettingsStore store(file);
        Told told;
        told.listen(store);
        for (int change = 0; change < 2; ++change) {
            store.startThresholdDb = change == 0 ? -48 : -54;
            const platform::ScopedWriteFault fault(c.call, 1, c.error);
            store.saveTrim();
            ASSERT_TRUE(fault.fired());
        }
        ASSERT_EQ(told.sentences.size(), 1u);
        EXPECT_EQ(told.sentences[0],
                  juce::String::fromUTF8(("Settings could not be saved: " + c.why + ".").c_str()) + kHolds);
        // Another failure is another sentence.
        store.startThresholdDb = -60;
        {
            const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, 1,
                                                   c.error == ENOSPC ? EIO : ENOSPC);
            store.saveTrim();
        }
        EXPECT_EQ(told.sentences.size(), 2u);
        EXPECT_EQ(store.startThresholdDb, -60);
        EXPECT_EQ(test::TempDir::contents(path), before);
    }
}

// A write failure with nobody to tell (or a teller that cannot show it
// now) waits: for the next failure, or for whoever takes it.
TEST_F(SettingsWriteTest, AnUntoldFailureWaits) {
    SettingsStore store(file);
    bool canShow = false;
    std::vector<juce::String> shown;
    store.onProblem = [&](const juce::String& s) {
        if (canShow) shown.push_back(s);
        return canShow;
    };
    store.trimSilence = false;
    {
        const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, 1, ENOSPC);
        store.saveTrim();
    }
    EXPECT_TRUE(shown.empty());
    canShow = true;
    {
        const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, 1, ENOSPC);
        store.saveTrim();
    }
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(store.takeProblem(), "");

    // Taken, it is told: the same failure is not said again.
    SettingsStore other(file);
    other.trimSilence = false;
    {
        const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, 1, ENOSPC);
        other.saveTrim();
    }
    EXPECT_TRUE(other.takeProblem().startsWith("Settings could not be saved: the disk holding "));
    other.onProblem = [&](const juce::String& s) {
        shown.push_back(s);
        return true;
    };
    {
        const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, 1, ENOSPC);
        other.saveTrim();
    }
    EXPECT_EQ(shown.size(), 1u);
}

// A settings file that is there but cannot be read: the defaults are used,
// the reason is told once, and the file is left as it is for the rest of
// the run, whatever the user changes: it may be the user's own work. The
// change holds in the store, and the first change that is not written says
// so, once.
TEST(SettingsStoreTold, AnUnreadableFileIsToldAndLeftAsItIs) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::string why;  // after the path
    };
    const std::string garbage = "<PROPERTIES><VALUE name=\"trimSilenceOnImport\" val=\"0\"";
    const Case cases[] = {
        {"not well-formed", [&](const std::string& p) { std::ofstream(p) << garbage; },
         " is not a settings file ZEM Rivir can read"},
        {"other XML", [](const std::string& p) { std::ofstream(p) << "<settings trim=\"0\"/>"; },
         " is not a settings file ZEM Rivir can read"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, " is a folder, not a file"},
        {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         " is not a regular file"},
        {"no permission",
         [&](const std::string& p) {
             std::ofstream(p) << garbage;
             ::chmod(p.c_str(), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root reads every file whatever its bits.
        if (c.why.empty() && ::geteuid() == 0) continue;
        test::TempDir dir;
        const std::string path = dir.path("ZEM Rivir.settings");
        c.make(path);
        const auto kind = std::filesystem::symlink_status(path).type();
        ::chmod(path.c_str(), 0600);
        const bool regular = kind == std::filesystem::file_type::regular;
        const fmt::Bytes bytes = regular ? test::TempDir::contents(path) : fmt::Bytes();
        if (c.why.empty()) ::chmod(path.c_str(), 0);
        const juce::String shownPath = juce::String::fromUTF8(path.c_str());
        const juce::String why = c.why.empty() ? "this user may not read " + shownPath : shownPath + c.why.c_str();
        {
            SettingsStore store{juce::File(shownPath)};
            EXPECT_TRUE(store.trimSilence);
            EXPECT_EQ(store.startThresholdDb, -60);
            EXPECT_EQ(store.takeProblem(), "Settings could not be read: " + why +
                                               ". ZEM Rivir uses its defaults and leaves the file as it is.");
            EXPECT_EQ(store.takeProblem(), "");
            Told told;
            told.listen(store);
            store.trimSilence = false;
            store.saveTrim();
            store.endThresholdDb = -120;
            store.saveTrim();
            ASSERT_EQ(told.sentences.size(), 1u);
            EXPECT_EQ(told.sentences[0],
                      "Settings could not be saved: " + shownPath + " could not be read, so it is left as it is." +
                          kHolds);
            EXPECT_FALSE(store.trimSilence);
            EXPECT_EQ(store.endThresholdDb, -120);
        }
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
        if (regular) {
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(test::TempDir::contents(path), bytes);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1);
    }
}

// An empty file holds nothing to keep: the defaults, nothing told, and the
// first change is written over it.
TEST(SettingsStoreTold, AnEmptyFileIsNoSettingsYet) {
    test::TempDir dir;
    const std::string path = dir.write("ZEM Rivir.settings", {});
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    {
        SettingsStore store(file);
        EXPECT_EQ(store.takeProblem(), "");
        store.trimSilence = false;
        store.saveTrim();
        EXPECT_EQ(store.takeProblem(), "");
    }
    EXPECT_FALSE(SettingsStore(file).trimSilence);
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

// --- Through the program's window -------------------------------------------

// The program's own settings (the test run's private config folder), and
// the main component over them.
struct SettingsInMainTest : ::testing::Test {
    test::ScopedFakeAudio fake;
    juce::File location = settingsFileLocation();
    std::string folder = location.getParentDirectory().getFullPathName().toStdString();
    std::unique_ptr<MainComponent> main;

    void SetUp() override {
        location.getParentDirectory().deleteRecursively();
        ASSERT_TRUE(location.getParentDirectory().createDirectory());
    }
    void TearDown() override {
        main.reset();
        location.getParentDirectory().deleteRecursively();
    }
    SettingsWindow::Content& openSettings() {
        main->showSettings();
        MainComponentTestAccess a(*main);
        EXPECT_NE(a.settingsWindow(), nullptr);
        return a.settingsWindow()->content();
    }
};

// The user's report: with the settings folder read-only, untick auto-trim
// in SETTINGS and press DONE. The status line says why it was not saved,
// once; the change holds for this run; a change while a job owns the line
// waits for the next change after the job.
TEST_F(SettingsInMainTest, AChangeThatCannotBeSavedIsSaidOnce) {
    main = std::make_unique<MainComponent>();
    MainComponentTestAccess a(*main);
    EXPECT_EQ(a.status(), "");
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.why().empty()) GTEST_SKIP() << readOnly.why();

    auto& content = openSettings();
    ASSERT_TRUE(content.trimToggle.getToggleState());
    content.trimToggle.triggerClick();
    test::pumpUntil([&] { return !content.trimToggle.getToggleState(); });
    content.doneButton.triggerClick();
    test::pumpUntil([&] { return !a.settingsWindow()->isVisible(); });
    const juce::String expected =
        juce::String::fromUTF8(("Settings could not be saved: " + refusedFolderText(folder) + ".").c_str()) + kHolds;
    EXPECT_EQ(a.status(), expected);
    EXPECT_FALSE(main->settings().trimSilence);
    EXPECT_FALSE(location.exists());

    // Said once: a further change with the same failure leaves the line.
    a.statusLabel().setText("something later", juce::dontSendNotification);
    auto& again = openSettings();
    again.endBox.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(a.status(), "something later");
    EXPECT_EQ(main->settings().endThresholdDb, -60);

    // Writable again, then read-only again: said again, but not over a job.
    readOnly.release();
    again.startBox.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(a.status(), "something later");
    ReadOnlyFolder readOnlyAgain(folder);
    ASSERT_EQ(readOnlyAgain.why(), "");
    a.setBusy(true);
    again.startBox.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(a.status(), "something later");
    // The job's end says it with the job's own line.
    auto cancelled = std::make_shared<ImportResult>();
    cancelled->cancelled = true;
    a.finishImport(cancelled, {0, 0});
    EXPECT_EQ(a.status(), "Import canceled " + expected);
    a.statusLabel().setText("something later", juce::dontSendNotification);
    again.startBox.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(a.status(), "something later");
    // Writable and read-only once more: said again, at once.
    readOnlyAgain.release();
    again.startBox.setSelectedItemIndex(1, juce::sendNotificationSync);
    ReadOnlyFolder readOnlyThird(folder);
    ASSERT_EQ(readOnlyThird.why(), "");
    again.startBox.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(a.status(), expected);
    EXPECT_EQ(main->settings().startThresholdDb, -36);
    main.reset();
    readOnlyThird.release();
    // What was written while the folder could be written is what a restart sees.
    const SettingsStore restarted;
    EXPECT_FALSE(restarted.trimSilence);
    EXPECT_EQ(restarted.startThresholdDb, -30);
}

// A settings file the program cannot read: the window opens with the
// defaults, the status line says why, and the file outlives the run as it
// was, a changed setting and the stored audio device included.
TEST_F(SettingsInMainTest, AnUnreadableFileIsSaidAtStartAndKept) {
    const std::string text = "<PROPERTIES><VALUE name=\"trimSilenceOnImport\" val=\"0\"/>";
    ASSERT_TRUE(location.replaceWithText(text));
    main = std::make_unique<MainComponent>();
    MainComponentTestAccess a(*main);
    EXPECT_EQ(a.status(), "Settings could not be read: " + location.getFullPathName() +
                              " is not a settings file ZEM Rivir can read. ZEM Rivir uses its defaults and leaves "
                              "the file as it is.");
    auto& content = openSettings();
    EXPECT_TRUE(content.trimToggle.getToggleState());
    content.endBox.setSelectedItemIndex(10, juce::sendNotificationSync);
    EXPECT_EQ(a.status(), "Settings could not be saved: " + location.getFullPathName() +
                              " could not be read, so it is left as it is." + kHolds);
    EXPECT_EQ(main->settings().endThresholdDb, -120);
    test::chooseOtherBufferSize(main->audition().deviceManager());
    main.reset();
    EXPECT_EQ(location.loadFileAsString(), juce::String(text));
}

}  // namespace
}  // namespace vt6::maker
