// The framework-free decode under what an import meets at its edges: a small
// coded file that declares a huge length or none at all, one that really
// holds more than a sample may, and the admission that gives a decode the room the import has
// left (refusing plain data that declares more before any audio is read,
// and judging coded data that declares more by what it really yields,
// without keeping it). Built without the window, so it also runs under the
// sanitizers.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/decode_audio_core.hpp"
#include "app/hostile_audio.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZEM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEM_TEST_ASAN 1
#endif
#endif

namespace vt6::maker {
namespace {

// A short loud FLAC written by libsndfile, read back as bytes.
test::ByteVec flacBytes(const test::TempDir& dir, int channels, int frames) {
    const std::string path = dir.path("short.flac");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        ADD_FAILURE() << sf_strerror(nullptr);
        return {};
    }
    std::vector<float> audio(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(0.7 * std::sin(0.05 * static_cast<double>(i)));
    EXPECT_EQ(sf_writef_float(f, audio.data(), frames), frames);
    sf_close(f);
    std::ifstream in(path, std::ios::binary);
    return test::ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ChildOutcome {
    bool ran = false;
    int kind = -1;
    long mappedGrowthKb = -1;  // how far the mapped memory peaked above the start
};

// Runs `work` in a forked child, so its peak of mapped memory can be read on
// its own (a child starts with its peak at what it maps), optionally under an
// address-space limit of `limitGrowth` bytes above that (0: none).
ChildOutcome inChild(const std::function<int()>& work, uint64_t limitGrowth) {
    const auto values = test::inChild([&]() -> std::array<long, 2> {
        const long base = test::statusKb("VmSize:");
        if (limitGrowth > 0) {
            const rlimit limit{static_cast<rlim_t>(base) * 1024 + limitGrowth, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        }
        return {work(), test::statusKb("VmPeak:") - base};
    });
    if (!values) return {};
    return {true, static_cast<int>((*values)[0]), (*values)[1]};
}

TEST(DecodeCore, ASmallFlacDeclaringAHugeLengthIsDamagedAndReservesOnlyWhatDecodes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        int channels;
        uint64_t declared;  // frames
    };
    const Case cases[] = {
        {"mono, 2^26 frames (256 MB)", 1, uint64_t{1} << 26},
        {"stereo, 2^25 frames (256 MB)", 2, uint64_t{1} << 25},
        {"mono, 60 million frames", 1, 60000000},
        // Past the 256 MB a sample may hold: still only what it really
        // yields decides, so these are damaged, not too long.
        {"stereo, 2^26 frames (512 MB)", 2, uint64_t{1} << 26},
        {"mono, 2^26 + 1 frames", 1, (uint64_t{1} << 26) + 1},
        {"stereo, 2^36 - 1 frames, the most the field holds", 2, (uint64_t{1} << 36) - 1},
    };
    constexpr long kSmallKb = 24 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ByteVec bytes = flacBytes(dir, c.channels, 3000);
        ASSERT_TRUE(test::setFlacTotalFrames(bytes, c.declared));
        ASSERT_LT(bytes.size(), 20000u);
        const auto decode = [&] {
            int kind = -1;
            auto result = decodeAudioBytes(bytes.data(), bytes.size(), {}, &kind);
            return result.ok() ? -1 : kind;
        };
        // The bytes hold 3000 frames: that much decodes, then the stream ends
        // short of its declared length.
        const ChildOutcome unlimited = inChild(decode, 0);
        ASSERT_TRUE(unlimited.ran);
        EXPECT_EQ(unlimited.kind, kImportDamaged);
        EXPECT_LT(unlimited.mappedGrowthKb, kSmallKb);
#ifndef ZEM_TEST_ASAN
        // The verdict does not depend on the memory at hand. (The sanitizer's
        // own mappings make an address-space limit meaningless there.)
        const ChildOutcome limited = inChild(decode, uint64_t{64} << 20);
        ASSERT_TRUE(limited.ran);
        EXPECT_EQ(limited.kind, kImportDamaged);
#endif
    }
}

// An encoder writing to a pipe cannot go back to fill in STREAMINFO, so its
// FLAC gives no length (0, "unknown"). Such a file is decoded and judged by
// what it holds, like a stream declaring more than may be kept; one that
// declares a length and holds less stays damaged.
TEST(DecodeCore, AFlacGivingNoLengthIsJudgedByWhatItHolds) {
    test::TempDir dir;
    constexpr int kSecond = 44100;
    enum class Header { AsWritten, NoLength, Declares };
    struct Case {
        const char* name;
        int channels;
        Header header;
        uint64_t declared = 0;  // Declares: frames the header claims
        int64_t room = -1;      // values the import has left; -1: any
        int kind = -1;          // -1: decodes
    };
    const Case cases[] = {
        {"mono, no length", 1, Header::NoLength},
        {"stereo, no length", 2, Header::NoLength},
        {"mono, its length declared", 1, Header::AsWritten},
        {"stereo, its length declared", 2, Header::AsWritten},
        {"stereo, no length, exactly the room left", 2, Header::NoLength, 0, 2 * kSecond},
        {"mono, no length, one value past the room", 1, Header::NoLength, 0, kSecond - 1, kImportNoRoom},
        {"mono, declares one frame more than it holds", 1, Header::Declares, kSecond + 1, -1, kImportDamaged},
        {"stereo, declares twice what it holds", 2, Header::Declares, 2 * kSecond, -1, kImportDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ByteVec written = flacBytes(dir, c.channels, kSecond);
        test::ByteVec bytes = written;
        if (c.header == Header::NoLength) {
            ASSERT_TRUE(test::leaveFlacHeaderAsStreamed(bytes));
        }
        if (c.header == Header::Declares) {
            ASSERT_TRUE(test::setFlacTotalFrames(bytes, c.declared));
        }
        const std::string path = dir.path("case.flac");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        int kind = -1;
        DecodeAdmission admit;
        if (c.room >= 0) admit = [&](int64_t) { return c.room; };
        auto result = decodeAudioPath(path, "case", {}, &kind, admit);
        if (c.kind >= 0) {
            EXPECT_FALSE(result.ok());
            EXPECT_EQ(kind, c.kind);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
        EXPECT_EQ(result->channels, c.channels);
        EXPECT_EQ(result->sampleRate, 44100);
        // The same audio as the file that declares its length.
        auto reference = decodeAudioBytes(written.data(), written.size(), {}, nullptr);
        ASSERT_TRUE(reference.ok());
        ASSERT_EQ(result->samples.size(), static_cast<size_t>(kSecond * c.channels));
        EXPECT_EQ(result->samples, reference->samples);
    }
}

// A mono FLAC of silence that really holds `frames` frames (256 MB and more
// stay a few hundred KB on disk), written in blocks by libsndfile.
std::string longFlac(const test::TempDir& dir, const std::string& name, int64_t frames) {
    const std::string path = dir.path(name);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        ADD_FAILURE() << sf_strerror(nullptr);
        return path;
    }
    std::vector<float> block(1 << 16, 0.0f);
    block[100] = 0.5f;  // a click, so it is not silent
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), frames - done);
        EXPECT_EQ(sf_writef_float(f, block.data(), n), n);
        block[100] = 0.0f;
        done += n;
    }
    sf_close(f);
    return path;
}

test::ByteVec readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return test::ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Real audio past 256 MB is too long whatever its header says, and finding
// that out holds none of it: the decode counts what it yields and stops
// once the limit is passed.
TEST(DecodeCore, RealAudioPastTheSampleLimitIsTooLongAndHeldNowhere) {
    test::TempDir dir;
    const int64_t holds = kMaxImportValues + 4096;
    const test::ByteVec honest = readAll(longFlac(dir, "long.flac", holds));
    ASSERT_LT(honest.size(), 4u << 20);
    struct Case {
        const char* name;
        uint64_t declared;  // frames the header says; 0: as written
        bool noLength = false;
    };
    const Case cases[] = {
        {"an honest header", 0},
        {"a header claiming 2^30 frames", uint64_t{1} << 30},
        {"a header that gives no length", 0, true},
    };
    constexpr long kSmallKb = 24 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ByteVec bytes = honest;
        if (c.declared > 0) {
            ASSERT_TRUE(test::setFlacTotalFrames(bytes, c.declared));
        }
        if (c.noLength) {
            ASSERT_TRUE(test::leaveFlacHeaderAsStreamed(bytes));
        }
        const auto decode = [&] {
            int kind = -1;
            auto result = decodeAudioBytes(bytes.data(), bytes.size(), {}, &kind);
            return result.ok() ? -1 : kind;
        };
        const ChildOutcome outcome = inChild(decode, 0);
        ASSERT_TRUE(outcome.ran);
        EXPECT_EQ(outcome.kind, kImportTooLong);
        EXPECT_LT(outcome.mappedGrowthKb, kSmallKb);
    }
}

// A source whose header says whatever a test wants and that counts reads.
class CountingSource : public AudioFrameSource {
public:
    CountingSource(int channels, double rate, int64_t frames, int64_t present, bool fixed = true, int64_t holds = -1,
                   bool exact = true, bool canRewind = true)
        : channels_(channels), rate_(rate), frames_(frames), present_(present), fixed_(fixed),
          holds_(holds < 0 ? frames : holds), exact_(exact), canRewind_(canRewind) {}
    int channels() const override { return channels_; }
    double sampleRate() const override { return rate_; }
    int64_t declaredFrames() const override { return frames_; }
    int64_t presentFrames() const override { return present_; }
    bool fixedFrameSize() const override { return fixed_; }
    bool exactLength() const override { return exact_; }
    int64_t read(float* out, int64_t count) override {
        ++reads;
        const int64_t n = std::min(count, holds_ - given_);
        for (int64_t i = 0; i < n * channels_; ++i) out[i] = 0.25f;
        given_ += n;
        return n;
    }
    bool rewind() override {
        ++rewinds;
        if (!canRewind_) return false;
        given_ = 0;
        return true;
    }
    int reads = 0;
    int rewinds = 0;

private:
    int channels_;
    double rate_;
    int64_t frames_;
    int64_t present_;
    bool fixed_;
    int64_t holds_;  // frames the coded stream really yields
    bool exact_;
    bool canRewind_;
    int64_t given_ = 0;
};

TEST(DecodeCore, AdmissionIsAskedForTheDeclaredValuesAndBoundsWhatDecodes) {
    constexpr int64_t kMax = kMaxImportValues;
    struct Case {
        const char* name;
        int channels;
        double rate;
        int64_t frames, present;
        int64_t room;   // the admission's answer, in values
        int64_t asked;  // -1: never asked
        int kind;       // -1: decodes
        bool fixed = true;
        int64_t holds = -1;  // frames the stream yields (-1: as declared)
        bool exact = true;
        int maxReads = 0;    // reads allowed (-1: any)
        int rewinds = 0;     // times the stream is read again
        bool canRewind = true;
    };
    const Case cases[] = {
        {"admitted mono", 1, 44100, 20000, 20000, 20000, 20000, -1, true, -1, true, -1},
        {"admitted stereo", 2, 48000, 20000, 20000, 40000, 40000, -1, true, -1, true, -1},
        {"refused: nothing is read", 2, 48000, 20000, 20000, -1, 40000, kImportNoRoom},
        {"plain data past the room: nothing is read", 1, 44100, 20000, 20000, 19999, 20000, kImportNoRoom},
        {"three channels", 3, 44100, 20000, 20000, 20000, -1, kImportUnsupported},
        {"plain data longer than 256 MB", 1, 44100, kMax + 1, kMax + 1, 20000, -1, kImportTooLong},
        // Cut short is told before the length it claims is taken as true.
        {"plain data claiming past 256 MB, cut short", 2, 44100, kMax, 100, 20000, -1, kImportDamaged},
        {"rate out of range", 1, 4000, 20000, 20000, 20000, -1, kImportUnsupported},
        {"cut short", 1, 44100, 20000, 100, 20000, -1, kImportDamaged},
        // Coded data that declares more than the room: counted, kept only
        // when it fits, and judged by what it really holds.
        {"coded, holds less than declared, fits the room: damaged", 1, 44100, 1 << 26, 1 << 26, 30000, 1 << 26,
         kImportDamaged, false, 3000, true, -1},
        {"coded, holds exactly the room, declares more: damaged", 1, 44100, 1 << 26, 1 << 26, 30000, 1 << 26,
         kImportDamaged, false, 30000, true, -1},
        {"coded, holds more than the room, less than declared: damaged", 1, 44100, 1 << 26, 1 << 26, 30000, 1 << 26,
         kImportDamaged, false, 35000, true, -1},
        {"coded with an estimated length, holds less than the room: read again and kept", 2, 44100, 1 << 24, 1 << 24,
         30000, 1 << 25, -1, false, 3000, false, -1, 1},
        {"coded with an estimated length that cannot be read again", 2, 44100, 1 << 24, 1 << 24, 30000, 1 << 25,
         kImportUndecodable, false, 3000, false, -1, 1, false},
        {"coded with an estimated length, holds more than the room", 2, 44100, 1 << 24, 1 << 24, 30000, 1 << 25,
         kImportNoRoom, false, 20000, false, -1},
        // An honest stream past the room is counted to its end.
        {"coded, holds more than the room", 1, 44100, 1 << 26, 1 << 26, 30000, 1 << 26, kImportNoRoom, false,
         1 << 26, true, -1},
        {"coded, no room at all, holds audio", 1, 44100, 1 << 20, 1 << 20, 0, 1 << 20, kImportNoRoom, false, -1, true,
         -1},
        // A header past 256 MB asks for no more than a sample may hold.
        {"coded, declares past 256 MB, holds little: damaged", 2, 44100, int64_t{1} << 40, int64_t{1} << 40, kMax,
         kMax, kImportDamaged, false, 3000, true, -1},
        {"coded with an estimated length past 256 MB, holds little: kept", 1, 44100, int64_t{1} << 30,
         int64_t{1} << 30, kMax, kMax, -1, false, 3000, false, -1, 1},
        // Past 256 MB of real audio the count stops: too long, whatever the
        // room and whatever the header claims beyond.
        {"coded, holds past 256 MB: too long", 2, 44100, kMax, kMax, 30000, kMax, kImportTooLong, false, -1, true,
         static_cast<int>(kMax / 2 / kDecodeBlockFrames + 1)},
        {"coded, holds past 256 MB, declares more: too long", 1, 44100, int64_t{1} << 40, int64_t{1} << 40, kMax,
         kMax, kImportTooLong, false, kMax + 1, true, static_cast<int>(kMax / kDecodeBlockFrames + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource source(c.channels, c.rate, c.frames, c.present, c.fixed, c.holds, c.exact, c.canRewind);
        int64_t asked = -1;
        int kind = -1;
        auto result = decodeAudioFrames(source, "x", "/x.wav", {}, &kind, [&](int64_t values) {
            asked = values;
            return c.room;
        });
        EXPECT_EQ(asked, c.asked);
        if (c.maxReads >= 0) {
            EXPECT_LE(source.reads, c.maxReads);
        }
        EXPECT_EQ(source.rewinds, c.rewinds);
        if (c.kind < 0) {
            ASSERT_TRUE(result.ok()) << result.message();
            const int64_t held = (c.holds < 0 ? c.frames : c.holds) * c.channels;
            EXPECT_EQ(static_cast<int64_t>(result->samples.size()), held);
            continue;
        }
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(kind, c.kind);
    }
}

// A streamed WAV (sizes all ones) whose audio would begin with chunk heads
// no writer makes: more than the walk looks at, or one claiming 4 GiB. The
// walk ends either way, and the bytes, being no whole chain to the end of
// the file, are read as what the writer streamed.
TEST(DecodeCore, ChunkHeadsWhereStreamedAudioBeginsAreWalkedWithinBounds) {
    struct Case {
        const char* name;
        test::ByteVec after;  // the bytes after the audio chunk's head
    };
    test::ByteVec flood;
    for (int i = 0; i < 70000; ++i) test::putChunk(flood, {"JUNK", {}, -1}, false);
    test::ByteVec huge;
    test::putChunk(huge, {"JUNK", test::pcm16(100, 1), 0xFFFFFFFF}, false);
    test::ByteVec hugeAfterWhole;
    test::putChunk(hugeAfterWhole, {"LIST", test::ByteVec(12, 'a'), -1}, false);
    hugeAfterWhole.insert(hugeAfterWhole.end(), huge.begin(), huge.end());
    const Case cases[] = {
        {"70,000 empty chunks", flood},
        {"a chunk claiming 4 GiB", huge},
        {"a whole chunk, then one claiming 4 GiB", hugeAfterWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = test::unclosedWav(test::wavFmt(1, 44100, 16, 2), c.after, 0xFFFFFFFF, 0xFFFFFFFF);
        int kind = -1;
        auto result = decodeAudioBytes(bytes.data(), bytes.size(), {}, &kind);
        ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
        EXPECT_EQ(result->samples.size(), c.after.size() / 2);
    }
}

// Streamed audio followed by a whole chunk and then a few bytes: fewer than
// a chunk head is what a writer stopped mid-way leaves, so the audio ends at
// the chunk; a chunk head's worth or more is no such tail, and everything
// after the audio's head is read as audio.
TEST(DecodeCore, OnlyATailShorterThanAChunkHeadEndsStreamedAudioAtTheChunksBeforeIt) {
    const test::ByteVec tone = test::pcm16(400, 1);
    for (size_t stray = 0; stray <= 10; ++stray) {
        SCOPED_TRACE(std::to_string(stray) + " stray bytes");
        test::ByteVec audio = tone;
        test::putChunk(audio, {"LIST", test::ByteVec(12, 'a'), -1}, false);
        for (size_t i = 0; i < stray; ++i) audio.push_back(static_cast<uint8_t>(0x80 | (i * 37)));
        const auto bytes = test::unclosedWav(test::wavFmt(1, 44100, 16, 2), audio, 0xFFFFFFFF, 0xFFFFFFFF);
        int kind = -1;
        auto result = decodeAudioBytes(bytes.data(), bytes.size(), {}, &kind);
        ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
        EXPECT_EQ(result->samples.size(), (stray < 8 ? tone.size() : audio.size()) / 2);
    }
}

// Streamed audio followed by more empty chunks than the search for where
// the audio ends may walk, then 8 to 63 stray bytes: more than a writer
// stopped mid-way leaves of one more chunk head. A walk that ran out of
// steps proves nothing, wherever it stopped, also a few chunks short of the
// end or right at the stray bytes: everything after the audio's head is
// read as audio. The chain's length, and chunk heads inside the audio
// itself (each walked a step or two), set where the shared steps run out;
// for the lengths below that is within a few chunks of the stray bytes, and
// for some exactly at them, where only the bound on a short tail decides.
TEST(DecodeCore, AWalkOutOfStepsNearTheEndLeavesStrayBytesAudio) {
    struct Chain {
        int headsInAudio;
        int fewest, most;  // empty chunks after the audio
    };
    const Chain chains[] = {{0, 340, 400}, {1, 405, 412}, {2, 358, 364}};
    for (const Chain& chain : chains)
        for (int chunks = chain.fewest; chunks <= chain.most; ++chunks)
            for (const size_t stray : {8, 9, 31, 56, 63}) {
                SCOPED_TRACE(std::to_string(chain.headsInAudio) + " heads in the audio, " + std::to_string(chunks) +
                             " empty chunks, " + std::to_string(stray) + " stray bytes");
                test::ByteVec audio = test::pcm16(400, 1);
                for (int i = 0; i < chain.headsInAudio; ++i) {
                    // An empty chunk's head, followed by bytes that are no chunk's.
                    test::putChunk(audio, {"JUNK", {}, -1}, false);
                    audio.insert(audio.end(), 16, uint8_t{0x81});
                }
                for (int i = 0; i < chunks; ++i) test::putChunk(audio, {"JUNK", {}, -1}, false);
                for (size_t i = 0; i < stray; ++i) audio.push_back(static_cast<uint8_t>(0x80 | (i * 37)));
                const auto bytes = test::unclosedWav(test::wavFmt(1, 44100, 16, 2), audio, 0xFFFFFFFF, 0xFFFFFFFF);
                int kind = -1;
                auto result = decodeAudioBytes(bytes.data(), bytes.size(), {}, &kind);
                ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
                EXPECT_EQ(result->samples.size(), audio.size() / 2);
            }
}

}  // namespace
}  // namespace vt6::maker
