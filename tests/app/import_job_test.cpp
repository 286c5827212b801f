// The import job without a window: listing and ordering, skips, every
// refusal as a report line, the 512 MiB stop, cancel at each stage, and the
// same outcome on the decode pool as on one thread.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/audio_fixtures.hpp"
#include "app/hostile_audio.hpp"
#include "app/import_job.hpp"
#include "editor/ui/user_messages.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vt6::maker {
namespace {

// Builds the juce::File from the path's narrow string read as UTF-8, so a name from
// std::filesystem reaches JUCE as the same text.
juce::File at(const std::filesystem::path& p) { return juce::File(juce::String::fromUTF8(p.string().c_str())); }

// Creates the parent folder first, so tests can write straight into nested paths such as
// "kit/sub/b.wav". The ASSERT returns only from this helper, so a failed write lets the caller's
// test run on, and the failure is reported with the full path.
void writeHit(const juce::File& f, int frames = 4410, int channels = 1, float peak = 0.8f) {
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE(test::writeAudioFile(f, test::hitAudio(frames, channels, peak), 44100, 24)) << f.getFullPathName();
}

// Sample names in the order the result holds them; tests compare whole vectors, so this order is
// part of what they check.
std::vector<std::string> namesOf(const ImportResult& r) {
    std::vector<std::string> names;
    for (const auto& s : r.samples) names.push_back(s.name);
    return names;
}

// Report lines as std::string, so EXPECT_EQ can compare them with expected vectors and print both
// sides on failure.
std::vector<std::string> linesOf(const ImportResult& r) {
    std::vector<std::string> lines;
    for (const auto& l : r.reportLines) lines.push_back(l.toStdString());
    return lines;
}

// Runs the import job in a child, whose peak of resident memory can be
// reset: the peak's growth in KiB, and what `judge` makes of the result.
std::optional<std::array<long, 2>> importPeakInChild(const ImportJobRequest& request, int threads,
                                                    const std::function<long(const ImportResult&)>& judge) {
    // The child keeps the peak reset and the decode's memory away from this test process; the
    // optional is empty when the child does not deliver its values.
    return test::inChild([&]() -> std::array<long, 2> {
        // Hands freed heap back to the system first, so memory left over from setup does not hide
        // or inflate the growth.
        malloc_trim(0);
        // Writing 5 to clear_refs resets the process's peak resident size (VmHWM) to its current
        // size, so the peak read afterwards covers only the job.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = test::statusKb("VmRSS:");
        std::atomic<int> done{0};
        auto result = runImportJob(request, {}, done, threads);
        // First value: peak resident KiB minus the KiB resident before the job; second: whatever
        // `judge` makes of the result.
        return {test::statusKb("VmHWM:") - before, judge(*result)};
    });
}

// Runs with no cancel check and a progress counter that is thrown away; a request whose page layer
// is negative is sent to page {0, 0}, so tests that never set a page still get one.
std::shared_ptr<ImportResult> run(ImportJobRequest request, int threads = 1, std::function<bool()> cancel = {}) {
    std::atomic<int> done{0};
    if (request.page.layer < 0) request.page = {0, 0};
    return runImportJob(request, cancel, done, threads);
}

// The hidden ".h.wav" and the text file inside the folder are dropped without a report line.
// Natural order puts "hit 2" before "Hit 10" whatever the case; both pool sizes must give it.
TEST(ImportJob, FolderIsListedInNaturalOrderWithoutHiddenOrForeignFiles) {
    test::TempDir dir;
    const auto folder = dir.root() / "kit";
    writeHit(at(folder / "hit 2.wav"));
    writeHit(at(folder / "Hit 10.wav"));
    writeHit(at(folder / ".h.wav"));
    ASSERT_TRUE(at(folder / "notes.txt").replaceWithText("notes"));
    ImportJobRequest request;
    request.files = {at(folder)};
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        auto result = run(request, threads);
        EXPECT_FALSE(result->cancelled);
        EXPECT_EQ(namesOf(*result), (std::vector<std::string>{"hit 2", "Hit 10"}));
        EXPECT_TRUE(result->reportLines.isEmpty()) << result->reportLines.joinIntoString("\n");
    }

    // The same text file dropped by itself is reported.
    request.files = {at(folder / "notes.txt")};
    // Given as a file of its own rather than found in a folder, the same text file earns a skip
    // line.
    auto alone = run(request);
    EXPECT_TRUE(alone->samples.empty());
    EXPECT_EQ(linesOf(*alone), (std::vector<std::string>{"notes.txt isn't audio and was skipped."}));
}

// Without a guard, "sub/up" would lead back to "kit" and list it again; each of the two files must
// come back exactly once.
TEST(ImportJob, ALinkBackToTheParentIsNotFollowed) {
    test::TempDir dir;
    const auto folder = dir.root() / "kit";
    writeHit(at(folder / "a.wav"));
    writeHit(at(folder / "sub" / "b.wav"));
    std::filesystem::create_directory_symlink(folder, folder / "sub" / "up");
    ImportJobRequest request;
    request.files = {at(folder)};
    auto result = run(request);
    auto names = namesOf(*result);
    // Sorted, because this test checks which files arrive, not the order across folders.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(ImportJob, DuplicatesAreSkippedPerPage) {
    test::TempDir dir;
    const auto a = at(dir.root() / "a.wav");
    writeHit(a);
    ImportJobRequest request;
    // The same file twice in one request: the first imports, the second gets the duplicate line.
    request.files = {a, a};
    auto twice = run(request);
    EXPECT_EQ(namesOf(*twice), (std::vector<std::string>{"a"}));
    EXPECT_EQ(linesOf(*twice), (std::vector<std::string>{"a.wav is already on this page."}));

    request.files = {a};
    // A key from an earlier import on page {0, 0} skips the file just as a repeat within the
    // request does.
    request.alreadyImported = {importKey(a.getFullPathName().toStdString(), {0, 0})};
    auto again = run(request);
    EXPECT_TRUE(again->samples.empty());
    EXPECT_EQ(linesOf(*again), (std::vector<std::string>{"a.wav is already on this page."}));

    request.page = {0, 1};  // another articulation
    auto elsewhere = run(request);
    EXPECT_EQ(namesOf(*elsewhere), (std::vector<std::string>{"a"}));
    // The key joins the path and both page numbers with '|': "/x/a.wav" on page {1, 2} gives
    // "/x/a.wav|1|2".
    EXPECT_EQ(importKey("/x/a.wav", {1, 2}), "/x/a.wav|1|2");
}

// One file for every way a file can be left out, and the line each gets.
struct RefusalKit {
    // Holds the files until the kit is destroyed; `files` is the drop order and `lines` the report
    // lines expected for it.
    test::TempDir dir;
    std::vector<juce::File> files;
    std::vector<std::string> lines;

    RefusalKit() {
        // Appends the reference number the user message carries for each refusal kind.
        const auto ref = [](const std::string& text, int n) { return withReferenceNumber(text, n); };
        const auto root = dir.root();
        writeHit(at(root / "01 good.wav"));
        EXPECT_TRUE(at(root / "02 text.wav").replaceWithText("not audio"));
        lines.push_back(ref("02 text.wav could not be read as audio and was left out.", 418));
        // A three-channel WAV: readable, but outside the mono-or-stereo rule.
        test::RawWav three{3, 44100, std::vector<int16_t>(300, 9000), -1};
        EXPECT_TRUE(test::writeRawWav(at(root / "03 three.wav"), three));
        lines.push_back(ref("03 three.wav was left out. ZEM Rivir imports mono or stereo audio recorded at 8 kHz to "
                            "384 kHz.",
                            414));
        // 300 MB of 16-bit audio really present (sparse on disk): 600 MB of floats.
        const test::ByteVec hugeHead = test::wav16(0, {}, 300000000);
        dir.write("04 huge.wav", hugeHead);
        std::filesystem::resize_file(root / "04 huge.wav", hugeHead.size() + 300000000u);
        lines.push_back(ref("04 huge.wav is too long to import. A sample can hold up to 256 MB of audio.", 429));
        test::Channels damaged = test::hitAudio(2000);
        // One NaN at frame 700, written at 32 bits, which is how the test expects the NaN to reach
        // the file and be refused as damaged.
        damaged[0][700] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(test::writeAudioFile(at(root / "05 damaged.wav"), damaged, 44100, 32));
        lines.push_back(ref("05 damaged.wav contains damaged audio and was left out.", 430));
        // 2000 zero frames: readable, but silent.
        EXPECT_TRUE(test::writeAudioFile(at(root / "06 silent.wav"), test::Channels(1, std::vector<float>(2000)), 44100));
        lines.push_back(ref("06 silent.wav is silent and was left out.", 431));
        // Listed twice below: the first copy imports, the second is the duplicate.
        writeHit(at(root / "07 dup.wav"));
        lines.push_back("07 dup.wav is already on this page.");
        // Refused by its extension alone, so it is skipped and never decoded.
        EXPECT_TRUE(at(root / "08 song.wma").replaceWithText("windows media"));
        lines.push_back("08 song.wma isn't audio and was skipped.");
        writeHit(at(root / "09 good.wav"));
        // A few hundred bytes whose header claims 300 MB: damaged, not long.
        test::RawWav claims{1, 44100, std::vector<int16_t>(300, 9000), 300000000};
        EXPECT_TRUE(test::writeRawWav(at(root / "10 claims.wav"), claims));
        lines.push_back(ref("10 claims.wav contains damaged audio and was left out.", 430));
        // Given in reverse; the job sorts them, so the expected lines run 02 to 10 while the drop
        // order runs backwards.
        for (const char* name : {"10 claims.wav", "09 good.wav", "08 song.wma", "07 dup.wav", "07 dup.wav", "06 silent.wav",
                                 "05 damaged.wav", "04 huge.wav", "03 three.wav", "02 text.wav", "01 good.wav"})
            files.push_back(at(root / name));
    }
};

TEST(ImportJob, EveryRefusalIsAReportLineInListOrder) {
    RefusalKit kit;
    ImportJobRequest request;
    request.files = kit.files;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> done{0};
        request.page = {0, 0};
        auto result = runImportJob(request, {}, done, threads);
        EXPECT_FALSE(result->cancelled);
        EXPECT_EQ(namesOf(*result), (std::vector<std::string>{"01 good", "07 dup", "09 good"}));
        EXPECT_EQ(linesOf(*result), kit.lines);
        // Decoded files count, refused ones too; skips do not.
        EXPECT_EQ(done.load(), 3 + 6);
    }
}

TEST(ImportJob, StopsPastTheByteCapAsOnOneThread) {
    test::TempDir dir;
    std::vector<juce::File> files;
    for (int i = 0; i < 12; ++i) {
        const auto f = at(dir.root() / ("f" + std::to_string(i) + ".wav"));
        // Mono files of 1000, 1100, ... 2100 frames, each held as 4-byte floats against the cap.
        writeHit(f, 1000 + 100 * i);
        files.push_back(f);
    }
    // A cap that ends exactly on a file passes it; one byte less stops there.
    uint64_t firstFive = 0;
    // (1000 + 1100 + 1200 + 1300 + 1400) x 4 = 24000 bytes: a cap of 24000 takes five files, 23999
    // takes four.
    for (int i = 0; i < 5; ++i) firstFive += static_cast<uint64_t>(1000 + 100 * i) * 4;
    // 4000 equals the first file's 4000 bytes exactly, so one file imports; 1 GiB lets all twelve
    // through.
    for (uint64_t cap : {firstFive, firstFive - 1, uint64_t{4000}, uint64_t{1} << 30}) {
        SCOPED_TRACE(cap);
        ImportJobRequest request;
        request.files = files;
        request.byteCap = cap;
        auto one = run(request, 1);
        auto pool = run(request, 4);
        // The pool must stop at the same file as a single thread, though its files finish in any
        // order.
        EXPECT_EQ(namesOf(*pool), namesOf(*one));
        EXPECT_EQ(linesOf(*pool), linesOf(*one));
        EXPECT_FALSE(one->cancelled);
        if (cap == firstFive) {
            EXPECT_EQ(namesOf(*one).size(), 5u);
        }
        if (cap == firstFive - 1) {
            EXPECT_EQ(namesOf(*one).size(), 4u);
        }
        // Expected: one "selection too large" line, then a stop line for the first file that did
        // not fit and every file after it. The count of names indexes the first such file, because
        // natural order keeps f0 to f11 in step with the list.
        if (cap < (uint64_t{1} << 30)) {
            // The file that passes the cap and every one after it is named.
            std::vector<std::string> lines{selectionTooLargeText()};
            for (size_t i = namesOf(*one).size(); i < files.size(); ++i)
                lines.push_back(importStoppedText("f" + std::to_string(i) + ".wav"));
            EXPECT_EQ(linesOf(*one), lines);
        } else {
            EXPECT_EQ(namesOf(*one).size(), 12u);
        }
    }
}

// A mono 16-bit FLAC of `frames` frames: a hit, then digital silence, so a
// long file stays small on disk. Written in blocks, never whole in memory.
void writeLongFlac(const juce::File& f, int64_t frames) {
    // A JUCE FileOutputStream writes after any content already in the file, so an old file is
    // deleted first.
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(f);
    ASSERT_TRUE(stream->openedOk());
    juce::FlacAudioFormat flac;
    // On success the writer owns the stream; it is released only after the check, so a failed
    // writer still leaves the unique_ptr to delete it.
    std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.get(), 44100, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    // 65536 frames a block; only the first block holds the hit, the rest silence, which FLAC keeps
    // small.
    constexpr int kBlock = 1 << 16;
    const auto hit = test::hitAudio(kBlock, 1);
    const std::vector<float> silence(kBlock, 0.0f);
    for (int64_t done = 0; done < frames; done += kBlock) {
        const float* block = done == 0 ? hit[0].data() : silence.data();
        // The last block is shortened to what remains: 70000 frames write 65536, then 4464.
        const auto count = static_cast<int>(std::min<int64_t>(kBlock, frames - done));
        ASSERT_TRUE(writer->writeFromFloatArrays(&block, 1, count));
    }
}

// A loud mono FLAC of `frames` frames whose STREAMINFO declares `declared`.
void writeLyingFlac(const juce::File& f, uint64_t declared, int frames = 3000) {
    // A real FLAC is written and read back whole, its STREAMINFO length is patched, and it is
    // written over the file. The ASSERT fails when the bytes do not begin with a STREAMINFO.
    ASSERT_TRUE(test::writeAudioFile(f, test::hitAudio(frames, 1), 44100, 16));
    juce::MemoryBlock block;
    ASSERT_TRUE(f.loadFileAsData(block));
    test::ByteVec bytes(static_cast<const uint8_t*>(block.getData()),
                        static_cast<const uint8_t*>(block.getData()) + block.getSize());
    ASSERT_TRUE(test::setFlacTotalFrames(bytes, declared));
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
}

// Leaves a FLAC's header as an encoder writing to a pipe leaves it.
void giveFlacNoLength(const juce::File& f) {
    // Same round trip as writeLyingFlac, but the length, frame sizes and MD5 are zeroed.
    juce::MemoryBlock block;
    ASSERT_TRUE(f.loadFileAsData(block));
    test::ByteVec bytes(static_cast<const uint8_t*>(block.getData()),
                        static_cast<const uint8_t*>(block.getData()) + block.getSize());
    ASSERT_TRUE(test::leaveFlacHeaderAsStreamed(bytes));
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
}

// The cap is judged by the audio files really hold, not by what a header
// declares, nor by a length it does not give. Scaled down: a cap of 512 KiB, two "big" files of 160 KiB of
// floats each, so 192 KiB (49152 mono values) are left for the rest.
TEST(ImportJob, TheCapIsJudgedByRealAudioAndEveryFileLeftOutIsNamed) {
    // 512 KiB is 524288 bytes; two big files of 40960 frames x 4 bytes take 320 KiB, leaving
    // 196608 bytes, i.e. 49152 mono float frames.
    constexpr uint64_t kCap = uint64_t{512} << 10;
    constexpr int kBigFrames = 40960;
    constexpr int kRoomFrames = 49152;
    const auto ref = [](const std::string& text, int n) { return withReferenceNumber(text, n); };
    const auto damaged = [&](const std::string& name) {
        return ref(name + " contains damaged audio and was left out.", 430);
    };
    const auto stopped = [](const std::string& name) { return importStoppedText(name); };
    const std::string capLine = selectionTooLargeText();

    // How each listed file is made: plain files, patched FLACs, block-written long FLACs, a text
    // file, and FLACs with no length.
    enum class Make { Wav, Flac, LyingFlac, LongFlac, Text, NoLengthFlac, NoLengthLongFlac };
    struct File {
        const char* name;
        Make make;
        // frames for the Text kind is unused.
        int frames;             // frames the file holds
        uint64_t declared = 0;  // LyingFlac: frames its header declares
    };
    struct Case {
        const char* what;
        std::vector<File> files;  // in list order
        std::vector<std::string> names;
        std::vector<std::string> lines;
    };
    // Each case lists files in list order, the names expected to import, and the report lines
    // expected, in list order too.
    const std::vector<Case> cases = {
        {"a FLAC declaring 2^26 frames after the big files is damaged; the file after it imports",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 liar.flac", Make::LyingFlac, 3000, uint64_t{1} << 26},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big", "4 one second"},
         {damaged("3 liar.flac")}},
        {"the same FLAC listed first",
         {{"0 liar.flac", Make::LyingFlac, 3000, uint64_t{1} << 26},
          {"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big", "4 one second"},
         {damaged("0 liar.flac")}},
        {"a liar whose real audio fits the room exactly is still damaged",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 liar.flac", Make::LyingFlac, kRoomFrames, uint64_t{1} << 26},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big", "4 one second"},
         {damaged("3 liar.flac")}},
        {"an honest FLAC filling the room exactly is imported",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 fits.flac", Make::Flac, kRoomFrames}},
         {"1 big", "2 big", "3 fits"},
         {}},
        {"an honest FLAC one frame past the room stops the job; every later file is named",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 over.flac", Make::Flac, kRoomFrames + 1},
          {"4 one second.wav", Make::Wav, 44100},
          {"5 notes.txt", Make::Text, 0},
          {"6 liar.flac", Make::LyingFlac, 3000, uint64_t{1} << 26}},
         {"1 big", "2 big"},
         {capLine, stopped("3 over.flac"), stopped("4 one second.wav"), "5 notes.txt isn't audio and was skipped.",
          stopped("6 liar.flac")}},
        // Counted to its end, it holds less than it declares: a damaged file
        // never stops the job, so the file after it imports.
        {"a liar whose real audio passes the room is damaged",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 liar.flac", Make::LyingFlac, kRoomFrames + 5000, uint64_t{1} << 26},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big", "4 one second"},
         {damaged("3 liar.flac")}},
        {"a liar claiming just one frame more than it holds, past the room, is damaged",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 liar.flac", Make::LyingFlac, kRoomFrames + 5000, kRoomFrames + 5001},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big", "4 one second"},
         {damaged("3 liar.flac")}},
        {"a FLAC really holding more than 256 MB is too long; the job goes on",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 long.flac", Make::LongFlac, static_cast<int>(kMaxImportValues + 1)},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big", "4 one second"},
         {ref("3 long.flac is too long to import. A sample can hold up to 256 MB of audio.", 429)}},
        // A FLAC whose header gives no length, as encoders writing to a pipe
        // make it, is counted like one declaring more than may be kept.
        {"a FLAC giving no length, a second of audio, imports after the big files",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 piped.flac", Make::NoLengthFlac, 44100},
          {"4 short.wav", Make::Wav, 4410}},
         {"1 big", "2 big", "3 piped", "4 short"},
         {}},
        {"a FLAC giving no length, filling the room exactly, imports",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 piped.flac", Make::NoLengthFlac, kRoomFrames}},
         {"1 big", "2 big", "3 piped"},
         {}},
        {"a FLAC giving no length, one frame past the room, stops the job",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 piped.flac", Make::NoLengthFlac, kRoomFrames + 1},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big"},
         {capLine, stopped("3 piped.flac"), stopped("4 one second.wav")}},
        {"a FLAC giving no length, holding more than 256 MB, is too long; the job goes on",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"3 long.flac", Make::NoLengthLongFlac, static_cast<int>(kMaxImportValues + 1)},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "4 one second"},
         {ref("3 long.flac is too long to import. A sample can hold up to 256 MB of audio.", 429)}},
        {"a WAV past the room stops the job",
         {{"1 big.wav", Make::Wav, kBigFrames},
          {"2 big.wav", Make::Wav, kBigFrames},
          {"3 over.wav", Make::Wav, kRoomFrames + 1},
          {"4 one second.wav", Make::Wav, 44100}},
         {"1 big", "2 big"},
         {capLine, stopped("3 over.wav"), stopped("4 one second.wav")}},
    };
    // Each case gets a fresh folder, so files from one case never appear in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ImportJobRequest request;
        request.byteCap = kCap;
        for (const File& f : c.files) {
            const auto file = at(dir.root() / f.name);
            switch (f.make) {
                case Make::Wav: writeHit(file, f.frames); break;
                case Make::Flac:
                    ASSERT_TRUE(test::writeAudioFile(file, test::hitAudio(f.frames, 1), 44100, 16));
                    break;
                case Make::LyingFlac: writeLyingFlac(file, f.declared, f.frames); break;
                case Make::LongFlac: writeLongFlac(file, f.frames); break;
                case Make::Text: ASSERT_TRUE(file.replaceWithText("notes")); break;
                case Make::NoLengthFlac:
                    ASSERT_TRUE(test::writeFlacDeclaring(file, test::hitAudio(f.frames, 1), 44100, -1));
                    break;
                case Make::NoLengthLongFlac:
                    writeLongFlac(file, f.frames);
                    giveFlacNoLength(file);
                    break;
            }
            request.files.push_back(file);
        }
        // Listed backwards: the job sorts them.
        std::reverse(request.files.begin(), request.files.end());
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            std::atomic<int> done{0};
            // Set on every run, because runImportJob is called directly here and does not get the
            // default page run() would give.
            request.page = {0, 0};
            auto result = runImportJob(request, {}, done, threads);
            EXPECT_FALSE(result->cancelled);
            EXPECT_EQ(namesOf(*result), c.names);
            EXPECT_EQ(linesOf(*result), c.lines);
        }
    }
}

// 16 MiB of 16-bit data is 8 Mi values, 32 MiB as floats. Two at once reach the 64 MiB cap, three
// would need 96 MiB.
TEST(ImportJob, FilesDecodingAtOnceNeverHoldMoreThanTheCap) {
    // Six mono 16-bit WAVs of 16 MiB each (32 MiB of floats), sparse on disk
    // and silent, so none is accepted; with a cap of 64 MiB the pool of four
    // may decode only two of them at a time.
    test::TempDir dir;
    std::vector<juce::File> files;
    constexpr int64_t kDataBytes = int64_t{16} << 20;
    for (int i = 0; i < 6; ++i) {
        const auto path = dir.root() / ("s" + std::to_string(i) + ".wav");
        const test::ByteVec head = test::wav16(0, {}, kDataBytes);
        dir.write(path.filename().string(), head);
        std::filesystem::resize_file(path, head.size() + static_cast<uintmax_t>(kDataBytes));
        files.push_back(at(path));
    }
    ImportJobRequest request;
    request.files = files;
    request.page = {0, 0};
    request.byteCap = uint64_t{64} << 20;

    // The judge returns the number of report lines: one per file, since all six are refused.
    const auto values = importPeakInChild(request, 4, [](const ImportResult& result) {
        return static_cast<long>(result.reportLines.size());
    });
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ((*values)[1], 6);  // each file is silent
    // 80 MiB sits above two 32 MiB decodes plus slack and below the 96 MiB three decodes at once
    // would need.
    EXPECT_LT((*values)[0], 80 * 1024) << "peak growth in KiB";
}

// An honest file whose audio passes the room left is counted, never kept:
// the job's memory stays at the audio it accepts, however much room was
// left for the file that did not fit.
TEST(ImportJob, AFilePastTheCapHoldsNoneOfItsAudio) {
    struct Case {
        const char* name;
        uint64_t cap;
        int64_t firstFrames;   // accepted, mono
        int64_t secondFrames;  // past the room
    };
    // First case: 7 Mi frames take 28 MiB of the 32, leaving 4, before a file of 200 MiB of
    // floats. Second: 2 Mi frames take 8 MiB of 64, leaving 56, before 100 MiB.
    const Case cases[] = {
        {"4 MiB left of 32, a 200 MiB file after", uint64_t{32} << 20, int64_t{7} << 20, int64_t{50} << 20},
        {"56 MiB left of 64, a 100 MiB file after", uint64_t{64} << 20, int64_t{2} << 20, int64_t{25} << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto first = at(dir.root() / "1 long.flac");
        const auto second = at(dir.root() / "2 longer.flac");
        writeLongFlac(first, c.firstFrames);
        writeLongFlac(second, c.secondFrames);
        ImportJobRequest request;
        request.files = {first, second};
        request.page = {0, 0};
        request.byteCap = c.cap;

        // The judge returns 1 only when just the first file imports and the second gets the cap
        // line and a stop line.
        const auto values = importPeakInChild(request, 2, [](const ImportResult& result) -> long {
            return namesOf(result) == std::vector<std::string>{"1 long"} &&
                   linesOf(result) ==
                       std::vector<std::string>{selectionTooLargeText(), importStoppedText("2 longer.flac")};
        });
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ((*values)[1], 1);
        // The accepted file is held twice (its floats and its payload);
        // beside it only the decoders' own buffers.
        const long acceptedKb = static_cast<long>(c.firstFrames * 4 / 1024);
        EXPECT_LT((*values)[0], 2 * acceptedKb + 16 * 1024) << "peak growth in KiB";
    }
}

TEST(ImportJob, CancelAtEachStageImportsNothing) {
    test::TempDir dir;
    const auto folder = dir.root() / "kit";
    // 441000 frames: 10 seconds at 44.1 kHz.
    writeHit(at(folder / "long.wav"), 441000);  // 10 s: the measure asks many times
    ImportJobRequest request;
    request.files = {at(folder)};

    // Count every question of an uncancelled run: one for the path, one per
    // folder entry, one before the file, the measure's, one after it.
    std::atomic<int> asked{0};
    // Counts every cancel question while always answering no, so `total` is the number of
    // questions an uncancelled run asks.
    auto full = run(request, 1, [&] {
        asked.fetch_add(1);
        return false;
    });
    ASSERT_EQ(full->samples.size(), 1u);
    const int total = asked.load();
    // More than ten questions means the measure polls several times, so question 5 falls inside it
    // and total - 1 is its last poll.
    ASSERT_GT(total, 10);

    struct Case {
        const char* stage;
        int cancelAt;  // the question that first answers yes
    };
    // Each case answers yes from its numbered question on: the first question for the path, the
    // second for the folder entry, and so on up to the last.
    const Case cases[] = {{"top-level path", 1}, {"folder entry", 2},      {"before the file", 3},
                          {"inside the measure", 5}, {"last measure poll", total - 1}, {"after the file", total}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        std::atomic<int> n{0};
        std::atomic<int> done{0};
        request.page = {0, 0};
        // fetch_add returns the count before this call, so adding 1 gives the 1-based number of
        // the question now asked.
        auto result = runImportJob(request, [&] { return n.fetch_add(1) + 1 >= c.cancelAt; }, done, 1);
        EXPECT_TRUE(result->cancelled);
        EXPECT_TRUE(result->samples.empty());
        // Even a yes at the very last question, after the measure, leaves no decoded file counted.
        EXPECT_EQ(done.load(), 0);
    }
}

TEST(ImportJob, CancelBetweenFilesStopsBeforeTheNext) {
    test::TempDir dir;
    std::vector<juce::File> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(at(dir.root() / ("f" + std::to_string(i) + ".wav")));
        writeHit(files.back());
    }
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::atomic<int> done{0};
        ImportJobRequest request;
        request.files = files;
        request.page = {0, 0};
        // Cancels once two files are counted; with three threads, no file past those two may
        // finish and raise the count.
        auto result = runImportJob(request, [&] { return done.load() >= 2; }, done, threads);
        EXPECT_TRUE(result->cancelled);
        EXPECT_EQ(done.load(), 2);
        EXPECT_EQ(namesOf(*result).size(), 2u);  // the posted end drops them all
    }
}

TEST(ImportJob, EveryFormatImports) {
    test::TempDir dir;
    std::vector<juce::File> files;
    // Every format written stereo at 16 bits with 8000 frames.
    for (const char* name : {"a.wav", "b.aiff", "c.flac", "d.ogg"}) {
        files.push_back(at(dir.root() / name));
        ASSERT_TRUE(test::writeAudioFile(files.back(), test::hitAudio(8000, 2), 44100, 16));
    }
    std::vector<std::string> want{"a", "b", "c", "d"};
    // MP3 joins the list only when writeMp3 reports that it could write the file.
    if (test::writeMp3(at(dir.root() / "e.mp3"), test::hitAudio(8000, 2), 44100)) {
        files.push_back(at(dir.root() / "e.mp3"));
        want.push_back("e");
    }
    ImportJobRequest request;
    request.files = files;
    // With trimming on, each accepted sample must come back with a measured hit level and a trim
    // range whose start lies before its end.
    request.trim = {true, -24, -90};
    auto result = run(request, 2);
    EXPECT_EQ(namesOf(*result), want);
    EXPECT_TRUE(result->reportLines.isEmpty()) << result->reportLines.joinIntoString("\n");
    for (const auto& s : result->samples) {
        EXPECT_TRUE(s.hitLevel.measured) << s.name;
        EXPECT_LT(s.trimStart, s.trimEnd) << s.name;
    }
}

TEST(ImportJob, AcceptedAudioComesBackEncodedAndTheTotalIsKnown) {
    test::TempDir dir;
    const auto a = at(dir.root() / "a.wav");
    const auto b = at(dir.root() / "b.wav");
    const auto notes = at(dir.root() / "notes.txt");
    writeHit(a, 4410, 1, 0.3f);
    writeHit(b, 2205, 2, 0.9f);
    ASSERT_TRUE(notes.replaceWithText("notes"));
    ImportJobRequest request;
    // Sorted this becomes a, b; the text file is skipped and the second b is a repeat, so two
    // files are decoded.
    request.files = {b, notes, a, b};
    request.page = {0, 0};
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::atomic<int> done{0};
        std::atomic<int> total{-1};
        // The extra pointer receives the number of files the job will decode once it knows it.
        auto result = runImportJob(request, {}, done, threads, &total);
        // Counted are the files decoded: not the text file, not the repeat.
        EXPECT_EQ(total.load(), 2);
        EXPECT_EQ(done.load(), 2);
        ASSERT_EQ(namesOf(*result), (std::vector<std::string>{"a", "b"}));
        ASSERT_EQ(result->audio.size(), 2u);
        const int channels[] = {1, 2};
        // a: 4410 mono frames give 4410 values; b: 2205 stereo frames give 2205 x 2 = 4410.
        const size_t values[] = {4410, 4410};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const auto& prepared = result->audio[i];
            ASSERT_TRUE(prepared.valid());
            // The values moved on into the prepared audio, encoded with it.
            EXPECT_TRUE(result->samples[i].samples.empty());
            ASSERT_EQ(prepared.valueCount(), values[i]);
            EXPECT_EQ(prepared.pcm()->channels, channels[i]);
            EXPECT_EQ(prepared.pcm()->sampleRate, 44100);
            // The payload must equal what encodePcmPayload makes of the prepared values, channels
            // and rate.
            EXPECT_EQ(prepared.payload(), ui::zemedit::logic::encodePcmPayload(prepared.pcm()->samples, channels[i],
                                                                              44100));
        }
    }
}

// A total of 0 means the total is not yet known, so the text gives only the count done; "file" is
// singular when the last number shown is 1, as in "0 of 1 file" and "1 file".
TEST(ImportJob, ProgressTextSaysNOfNOnceTheTotalIsKnown) {
    const struct {
        int done, total;
        const char* text;
    } cases[] = {
        {0, 0, "Importing 0 files..."},
        {38, 0, "Importing 38 files..."},
        {0, 500, "Importing 0 of 500 files..."},
        {38, 500, "Importing 38 of 500 files..."},
        {1, 1, "Importing 1 of 1 file..."},
        {1, 0, "Importing 1 file..."},
        {0, 1, "Importing 0 of 1 file..."},
    };
    for (const auto& c : cases) EXPECT_EQ(importProgressText(c.done, c.total), juce::String(c.text));
}

// At least one worker even for no files, and never more than four however many files there are.
TEST(ImportJob, PoolSizeFollowsTheFileCount) {
    EXPECT_EQ(importPoolSize(0), 1);
    EXPECT_EQ(importPoolSize(1), 1);
    EXPECT_LE(importPoolSize(100), 4);
    EXPECT_GE(importPoolSize(100), 1);
}

}  // namespace
}  // namespace vt6::maker
