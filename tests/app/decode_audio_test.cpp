// Decoding, checking and trimming one audio file: every format the import
// reads, every refusal with its kind, the header checks that come before
// any audio is read, and the playback region the trim finds.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "analysis/hit_level_measure.hpp"
#include "app/audio_fixtures.hpp"
#include "app/decode_audio.hpp"
#include "editor/ui/user_messages.hpp"
#include "support/temp_dir.hpp"

namespace vt6::maker {
namespace {

using test::Channels;

// Builds the path inside the temporary directory through its UTF-8 form, so a name outside ASCII
// reaches the file system unchanged.
juce::File fileIn(const test::TempDir& dir, const std::string& name) {
    return juce::File(juce::String::fromUTF8(dir.path(name).c_str()));
}

// Pairs the decode result with the refusal kind the decoder reported through its out-parameter, so
// a test can check both from one call.
struct Decoded {
    fmt::Result<ImportedSample> result;
    int kind;
};

Decoded decode(const juce::File& file) {
    // Starts at -1 so that a call which never writes the kind shows as -1 rather than as a real
    // kind.
    int kind = -1;
    auto result = decodeAudioFile(file, &kind);
    return {std::move(result), kind};
}

TEST(DecodeAudioFile, ReadsEveryFormatIntoInterleavedFloats) {
    test::TempDir dir;
    struct Case {
        const char* name;
        int channels;
        double rate;
        int bits;
        // Two steps of the 16-bit grid (1/32768 each) give 1/16384; 1/4e6 is about two steps of
        // the 24-bit grid; 32-bit float must match exactly.
        float tolerance;  // per value against the written audio; < 0: lossy, compare length only
    };
    const Case cases[] = {
        {"mono16.wav", 1, 44100, 16, 1.0f / 16384},  {"stereo24.wav", 2, 48000, 24, 1.0f / 4e6f},
        {"float.wav", 2, 96000, 32, 0.0f},          {"mono.aiff", 1, 44100, 16, 1.0f / 16384},
        {"stereo.aif", 2, 22050, 24, 1.0f / 4e6f},  {"mono.flac", 1, 44100, 16, 1.0f / 16384},
        {"stereo.flac", 2, 88200, 24, 1.0f / 4e6f}, {"stereo.ogg", 2, 44100, 16, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = 5000;
        Channels audio = test::hitAudio(frames, c.channels, 0.8f, 100, c.rate);
        if (c.channels == 2)
            for (auto& v : audio[1]) v *= -0.5f;  // the right channel differs
        const auto file = fileIn(dir, c.name);
        ASSERT_TRUE(test::writeAudioFile(file, audio, c.rate, c.bits));
        auto d = decode(file);
        ASSERT_TRUE(d.result.ok()) << d.result.message();
        const auto& s = d.result.value();
        EXPECT_EQ(s.name, file.getFileNameWithoutExtension().toStdString());
        EXPECT_EQ(s.path, file.getFullPathName().toStdString());
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.sampleRate, static_cast<int>(c.rate));
        EXPECT_EQ(s.trimStart, 0);
        EXPECT_EQ(s.trimEnd, 0);
        EXPECT_FALSE(s.hitLevel.measured);
        // A lossy codec changes values and may pad or cut frames, so only at least nine tenths of
        // the written values must come back.
        if (c.tolerance < 0) {
            EXPECT_GE(s.samples.size(), static_cast<size_t>(frames * c.channels) * 9 / 10);
            continue;
        }
        ASSERT_EQ(s.samples.size(), static_cast<size_t>(frames * c.channels));
        // Interleaved order puts frame f, channel k at f * channels + k: in stereo, frame 3's
        // right value is at index 7.
        for (int f = 0; f < frames; ++f)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_NEAR(s.samples[static_cast<size_t>(f * c.channels + k)], audio[static_cast<size_t>(k)][static_cast<size_t>(f)],
                            c.tolerance)
                    << "frame " << f << " channel " << k;
    }
}

TEST(DecodeAudioFile, ReadsMp3EncodedByLame) {
    test::TempDir dir;
    const auto file = fileIn(dir, "hit.mp3");
    if (!test::writeMp3(file, test::hitAudio(44100, 2, 0.8f, 1000), 44100))
        GTEST_SKIP() << "lame is not installed; the MP3 case needs it";
    auto d = decode(file);
    ASSERT_TRUE(d.result.ok()) << d.result.message();
    EXPECT_EQ(d.result->channels, 2);
    EXPECT_EQ(d.result->sampleRate, 44100);
    EXPECT_GE(d.result->samples.size(), 2u * 44100u);
    // The decoded MP3 then goes through the import checks with default trim settings, no cancel
    // callback and no kind pointer; a peak above 0.5 shows the hit survived encoding.
    auto checked = importAudioFile(std::move(d.result).value(), {}, {}, nullptr);
    ASSERT_TRUE(checked.ok()) << checked.message();
    EXPECT_GT(checked->peak, 0.5);
}

// An MP3 without a length tag declares an estimate, here a little more than
// it holds. Past the room it is counted first; when what it really holds
// fits, it is read again from the start and kept whole.
TEST(DecodeAudioFile, AnEstimatedLengthPastTheRoomIsCountedThenReadAgain) {
    test::TempDir dir;
    const auto file = fileIn(dir, "untagged.mp3");
    if (!test::writeMp3(file, test::hitAudio(44100, 2, 0.8f, 1000), 44100, false))
        GTEST_SKIP() << "lame is not installed; the MP3 case needs it";
    auto whole = decode(file);
    ASSERT_TRUE(whole.result.ok()) << whole.result.message();
    const auto holds = static_cast<int64_t>(whole.result->samples.size());
    int64_t asked = -1;
    int kind = -1;
    // The last argument receives the number of values the decoder wants room for and returns the
    // room granted; returning the request unchanged grants it all, and `asked` keeps the estimate.
    auto probe = decodeAudioFile(file, &kind, {}, [&](int64_t values) {
        asked = values;
        return values;
    });
    ASSERT_TRUE(probe.ok());
    // Only an estimate larger than the real content exercises the count-then-reread path; some
    // encoders leave none.
    if (asked <= holds) GTEST_SKIP() << "this lame leaves no estimate past the audio";

    struct Case {
        const char* name;
        int64_t room;
        int kind;  // -1: kept
    };
    // Exactly the real size must be enough after the recount; one value less must be refused as no
    // room, not cut short.
    const Case cases[] = {
        {"the room it really needs", holds, -1},
        {"one value less", holds - 1, kImportNoRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kind = -1;
        // The callback ignores what is asked and grants the case's fixed room.
        auto result = decodeAudioFile(file, &kind, {}, [&](int64_t) { return c.room; });
        if (c.kind >= 0) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(kind, c.kind);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_EQ(result->samples, whole.result->samples);
    }
}

TEST(DecodeAudioFile, HeaderRefusalsComeBeforeAnyAudioIsRead) {
    test::TempDir dir;
    struct Case {
        const char* name;
        test::RawWav wav;
        int kind;  // -1: decodes
    };
    // 200 values at 12000 out of 32767 give each file real sound, so no case is refused as silent
    // by accident.
    const std::vector<int16_t> loud(200, 12000);
    // The fourth field, where not -1, is the declared data length in bytes; for 16-bit stereo,
    // (33554432 + 1) * 4 bytes is one frame past the 32 Mi stereo limit, yet with only a few
    // hundred bytes present it is damaged, not too long.
    const Case cases[] = {
        {"three channels", {3, 44100, std::vector<int16_t>(300, 1000), -1}, kImportUnsupported},
        // Mono at 44.1 kHz with nothing recorded: told it holds no sound,
        // not that its layout or rate is wrong.
        {"no frames", {1, 44100, {}, -1}, kImportSilent},
        {"three channels, no frames", {3, 44100, {}, -1}, kImportUnsupported},
        {"rate 7999, no frames", {1, 7999, {}, -1}, kImportUnsupported},
        {"rate 7999", {1, 7999, loud, -1}, kImportUnsupported},
        {"rate 8000", {1, 8000, loud, -1}, -1},
        {"rate 384000", {2, 384000, loud, -1}, -1},
        {"rate 384001", {1, 384001, loud, -1}, kImportUnsupported},
        // The framework reads the field as -1 and gives no reader at all.
        {"rate field all ones", {1, 0xFFFFFFFFu, loud, -1}, kImportUndecodable},
        // 300 MB declared, a few hundred bytes present: the header claims
        // more than the file holds, whatever length it claims.
        {"declares 300 MB", {1, 44100, loud, 300000000}, kImportDamaged},
        {"stereo declares one frame past 256 MB", {2, 44100, loud, (33554432LL + 1) * 4}, kImportDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file, so no earlier case's audio can be read in place of
        // this one's.
        const auto file = fileIn(dir, "raw.wav");
        ASSERT_TRUE(test::writeRawWav(file, c.wav));
        auto d = decode(file);
        if (c.kind < 0) {
            ASSERT_TRUE(d.result.ok()) << d.result.message();
            EXPECT_EQ(d.result->sampleRate, static_cast<int>(c.wav.rate));
            continue;
        }
        ASSERT_FALSE(d.result.ok());
        // Every header refusal carries the same error code; only the kind tells the reasons apart.
        EXPECT_EQ(d.result.code(), fmt::ErrorCode::ModelInvalid);
        EXPECT_EQ(d.kind, c.kind);
    }
}

TEST(DecodeAudioFile, UnreadableFilesAreKindZero) {
    test::TempDir dir;
    const auto text = fileIn(dir, "notes.wav");
    ASSERT_TRUE(text.replaceWithText("these are notes, not audio"));
    const auto missing = fileIn(dir, "gone.wav");
    // A text file with an audio extension and a path that does not exist both fail the same way,
    // with the undecodable kind.
    for (const auto& file : {text, missing}) {
        SCOPED_TRACE(file.getFileName());
        auto d = decode(file);
        ASSERT_FALSE(d.result.ok());
        EXPECT_EQ(d.kind, kImportUndecodable);
    }
}

// A source whose header says whatever a test wants and that counts reads.
class FakeSource : public AudioFrameSource {
public:
    // A negative `present` means every declared frame is present; with `failReads` set, each read
    // reports failure with -1.
    FakeSource(double rate, int channels, int64_t frames, bool failReads = false, int64_t present = -1)
        : rate_(rate), channels_(channels), frames_(frames), present_(present < 0 ? frames : present),
          failReads_(failReads) {}
    int channels() const override { return channels_; }
    double sampleRate() const override { return rate_; }
    int64_t declaredFrames() const override { return frames_; }
    int64_t presentFrames() const override { return present_; }
    bool fixedFrameSize() const override { return true; }
    // Fills `count` frames with 0.5 on every frame index that is a multiple of 100, in every
    // channel, and zero elsewhere; `position_` keeps that index running across calls, so block
    // boundaries cannot shift the pattern.
    int64_t read(float* out, int64_t count) override {
        reads.fetch_add(1);
        if (failReads_) return -1;
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < channels_; ++c)
                out[i * channels_ + c] = ((position_ + i) % 100 == 0) ? 0.5f : 0.0f;
        position_ += count;
        return count;
    }
    // Atomic so it can be read after the decode; tests require zero reads to show that a refusal
    // came from the header alone.
    std::atomic<int> reads{0};

private:
    double rate_;
    int channels_;
    int64_t frames_;
    int64_t present_;
    bool failReads_;
    int64_t position_ = 0;
};

fmt::Result<ImportedSample> decodeSource(AudioFrameSource& source, int& kind) {
    return decodeAudioFrames(source, "x", "/tmp/x.wav", {}, &kind);
}

TEST(DecodeAudioFrames, RateIsCheckedAsADoubleBeforeConversion) {
    struct Case {
        const char* name;
        double rate;
        int kind;  // -1: decodes
        int expectRate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 4295011396 is 2^32 + 44100, the value that becomes a valid rate if it is narrowed before the
    // range check; NaN, infinity and values just outside 8000 to 384000 must all be refused with
    // nothing read.
    const Case cases[] = {
        // Rounded first, 4295011396 wraps to 44100 and would pass.
        {"wraps to 44100", 4295011396.0, kImportUnsupported, 0},
        {"not a number", nan, kImportUnsupported, 0},
        {"infinite", inf, kImportUnsupported, 0},
        {"negative", -44100.0, kImportUnsupported, 0},
        {"just under 8000", 7999.9, kImportUnsupported, 0},
        {"just over 384000", 384000.01, kImportUnsupported, 0},
        {"8000", 8000.0, -1, 8000},
        {"half rounds away from zero", 44100.5, -1, 44101},
        {"384000", 384000.0, -1, 384000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One mono channel of 1000 frames, so only the rate decides each case.
        FakeSource reader(c.rate, 1, 1000);
        int kind = -1;
        auto result = decodeSource(reader, kind);
        if (c.kind < 0) {
            ASSERT_TRUE(result.ok()) << result.message();
            EXPECT_EQ(result->sampleRate, c.expectRate);
            continue;
        }
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(reader.reads.load(), 0);
    }
}

TEST(DecodeAudioFrames, LengthLimitIsTheDeclaredLengthAndReadsNothing) {
    struct Case {
        const char* name;
        int channels;
        int64_t frames;
    };
    // Both limits are 64 Mi values, 256 MB as 4-byte floats, the size the too-long message names;
    // one frame over either limit, or an absurd 2^40, must be refused on the declared length
    // alone.
    const Case cases[] = {
        {"mono one past 64 Mi frames", 1, 67108864LL + 1},
        {"stereo one past 32 Mi frames", 2, 33554432LL + 1},
        {"a header claiming 2^40 frames", 2, 1LL << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource reader(44100, c.channels, c.frames);
        int kind = -1;
        auto result = decodeSource(reader, kind);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(kind, kImportTooLong);
        EXPECT_EQ(reader.reads.load(), 0);
    }
}

TEST(DecodeAudioFrames, AHeaderDeclaringMoreThanTheBytesHoldIsDamagedBeforeAnyRead) {
    // 25 minutes declared, 20 frames present: nothing is reserved or read.
    FakeSource reader(44100, 1, 25LL * 60 * 44100, false, 20);
    int kind = -1;
    auto result = decodeSource(reader, kind);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(kind, kImportDamaged);
    EXPECT_EQ(reader.reads.load(), 0);
}

TEST(DecodeAudioFrames, AFailedReadIsKindZero) {
    // Every read fails, so the decode reports a read I/O error with the undecodable kind rather
    // than any content kind.
    FakeSource reader(44100, 2, 200000, true);
    int kind = -1;
    auto result = decodeSource(reader, kind);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.code(), fmt::ErrorCode::ReadIo);
    EXPECT_EQ(kind, kImportUndecodable);
}

TEST(DecodeAudioFrames, StereoIsInterleavedAcrossReadBlocks) {
    // Frame 200000 is a multiple of 100, so the final value of the short last block is checked as
    // 0.5 in both channels.
    FakeSource reader(48000, 2, 200001);  // several blocks and a short last one
    int kind = -1;
    auto result = decodeSource(reader, kind);
    ASSERT_TRUE(result.ok()) << result.message();
    ASSERT_EQ(result->samples.size(), 400002u);
    for (size_t f = 0; f < 200001; ++f) {
        const float want = f % 100 == 0 ? 0.5f : 0.0f;
        ASSERT_EQ(result->samples[2 * f], want) << f;
        ASSERT_EQ(result->samples[2 * f + 1], want) << f;
    }
}

// Builds the smallest sample import needs: mono at 44.1 kHz unless the caller says otherwise.
ImportedSample sampleOf(std::vector<float> values, int channels = 1, int rate = 44100) {
    ImportedSample s;
    s.name = "s";
    s.samples = std::move(values);
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

TEST(ImportAudioFile, RefusesEachBadSampleWithItsKind) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A single 0.9 at index 10 keeps the base audio loud, so in each `with` copy only the one
    // replaced value decides the case.
    std::vector<float> loud(4000, 0.0f);
    loud[10] = 0.9f;
    const auto with = [&](size_t at, float v) {
        auto values = loud;
        values[at] = v;
        return values;
    };
    struct Case {
        const char* name;
        std::vector<float> values;
        int channels, rate, kind;  // kind -1: accepted
    };
    // NaN in the last value beside loud audio is still damaged, so the whole buffer is scanned; a
    // constant 9e-10 counts as silent while 1.1e-9 is accepted.
    const Case cases[] = {
        {"three channels", loud, 3, 44100, kImportUnsupported},
        {"no channels", loud, 0, 44100, kImportUnsupported},
        {"rate 7999", loud, 1, 7999, kImportUnsupported},
        {"rate 384001", loud, 1, 384001, kImportUnsupported},
        {"rate 8000", loud, 1, 8000, -1},
        {"no values", {}, 1, 44100, kImportUnsupported},
        {"half a stereo frame", std::vector<float>(5, 0.5f), 2, 44100, kImportUnsupported},
        {"NaN first", with(0, nan), 1, 44100, kImportDamaged},
        {"NaN last beside loud audio", with(3999, nan), 1, 44100, kImportDamaged},
        {"minus infinity", with(2000, -inf), 1, 44100, kImportDamaged},
        {"all zero", std::vector<float>(4000, 0.0f), 1, 44100, kImportSilent},
        {"below 1e-9", std::vector<float>(4000, 9e-10f), 1, 44100, kImportSilent},
        {"just above 1e-9", std::vector<float>(4000, 1.1e-9f), 1, 44100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int kind = -1;
        auto result = importAudioFile(sampleOf(c.values, c.channels, c.rate), {}, {}, &kind);
        if (c.kind < 0) {
            EXPECT_TRUE(result.ok()) << result.message();
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.code(), fmt::ErrorCode::ModelInvalid);
        EXPECT_EQ(kind, c.kind);
    }
    // A null kind pointer is allowed.
    EXPECT_FALSE(importAudioFile(sampleOf({}), {}, {}, nullptr).ok());
}

TEST(ImportAudioFile, TrimsAFileThatRisesFromSilenceAtFrame1000) {
    // Silence, full scale from frame 1000 to 1999, a decay whose last value
    // at or above 0.001 (-60 dB) is at frame 5000, then a quiet hiss.
    std::vector<float> values(30000, 0.0f);
    // Alternating +1 and -1 puts the peak at exactly 1.0 without a DC offset.
    for (int f = 1000; f < 2000; ++f) values[static_cast<size_t>(f)] = (f % 2 == 0) ? 1.0f : -1.0f;
    // At f = 5000 the exponent is 1, so the value is 0.5 * 0.002 = 0.001; the assert below checks
    // that float rounding kept it at or above the -60 dB threshold, while the 0.0009 hiss after it
    // stays below.
    for (int f = 2000; f <= 5000; ++f) values[static_cast<size_t>(f)] = 0.5f * static_cast<float>(std::pow(0.002, (f - 2000) / 3000.0));
    for (int f = 5001; f < 30000; ++f) values[static_cast<size_t>(f)] = 0.0009f;
    ASSERT_GE(values[5000], 0.001f);

    // Trim on, start at -24 dB (about 0.063), end at -60 dB (0.001): frame 1000 is the first at or
    // above the start level, and the region ends one past frame 5000 plus a 441-frame tail.
    ImportTrimSettings trim{true, -24, -60};
    auto trimmed = importAudioFile(sampleOf(values), trim, {}, nullptr);
    ASSERT_TRUE(trimmed.ok()) << trimmed.message();
    EXPECT_EQ(trimmed->trimStart, 1000);
    EXPECT_EQ(trimmed->trimEnd, 5001 + 441);
    // rms and peak cover the whole file; the level covers the region.
    EXPECT_DOUBLE_EQ(trimmed->peak, 1.0);
    double sum = 0;
    for (float v : values) sum += static_cast<double>(v) * v;
    EXPECT_DOUBLE_EQ(trimmed->rms, std::sqrt(sum / values.size()));
    // The hit level is measured over the trimmed region only, so it must equal a direct
    // measurement of frames 1000 to 5442.
    const auto expected = fmt::measureHitLevel(values, 1, 44100.0, 1000, 5001 + 441);
    EXPECT_EQ(trimmed->hitLevel, expected);
    EXPECT_TRUE(trimmed->hitLevel.measured);
    EXPECT_EQ(trimmed->samples.size(), values.size());  // the whole audio stays

    // With trimming off, the region is the whole file, 0 to 30000.
    auto whole = importAudioFile(sampleOf(values), ImportTrimSettings{false, -24, -60}, {}, nullptr);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->trimStart, 0);
    EXPECT_EQ(whole->trimEnd, 30000);
}

TEST(FindImportTrimRegion, Edges) {
    struct Case {
        const char* name;
        std::vector<float> values;
        int channels, rate;
        double startDb, endDb;
        std::pair<int64_t, int64_t> want;
    };
    std::vector<float> quiet(1000, 0.01f);  // -40 dB: below -24
    std::vector<float> click(1000, 0.0f);
    click.back() = 1.0f;
    std::vector<float> shortTail(1000, 0.0f);
    shortTail[900] = 1.0f;
    std::vector<float> stereoRight(2000, 0.0f);  // loud only in the right channel of frame 300
    stereoRight[2 * 300 + 1] = 0.9f;
    std::vector<float> longFile(100000, 0.0f);
    longFile[10] = 1.0f;
    // Stereo frame 300 is loud only on the right, giving 300 to 301 + 441 = 742; tails of 441 at
    // 44.1 kHz and 480 at 48 kHz show the last argument is 10 ms.
    const Case cases[] = {
        {"no frame reaches the start threshold", quiet, 1, 44100, -24, -60, {0, 1000}},
        {"a click in the last frame", click, 1, 44100, -24, -60, {999, 1000}},
        {"tail clamped to the frame count", shortTail, 1, 44100, -24, -60, {900, 1000}},
        {"either channel counts", stereoRight, 2, 44100, -24, -60, {300, 742}},
        {"tail of 480 frames at 48 kHz", longFile, 1, 48000, -24, -60, {10, 11 + 480}},
        {"tail of 441 frames at 44.1 kHz", longFile, 1, 44100, -24, -120, {10, 11 + 441}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fmt::InterleavedAudioView view{c.values.data(), static_cast<int64_t>(c.values.size()) / c.channels,
                                             c.channels, c.rate};
        EXPECT_EQ(findImportTrimRegion(view, c.startDb, c.endDb, 10.0), c.want);
    }
    // No data pointer gives the whole declared range, and zero frames gives an empty region.
    EXPECT_EQ(findImportTrimRegion({nullptr, 10, 1, 44100}, -24, -60, 10), (std::pair<int64_t, int64_t>{0, 10}));
    EXPECT_EQ(findImportTrimRegion({quiet.data(), 0, 1, 44100}, -24, -60, 10), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(ImportAudioFile, CancelInsideTheMeasureEndsTheCall) {
    std::vector<float> values(441000, 0.0f);
    values[5] = 0.9f;
    std::atomic<int> asked{0};
    int kind = 99;
    // `fetch_add` returns the old count, so the callback first answers true on its fourth call;
    // 441000 frames (ten seconds at 44.1 kHz) keep the measure asking that long.
    auto result = importAudioFile(sampleOf(values), {}, [&] { return asked.fetch_add(1) >= 3; }, &kind);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Import canceled.");
    EXPECT_EQ(kind, 99);  // no kind: the job sees the cancel flag itself
    EXPECT_GE(asked.load(), 4);
}

TEST(ImportErrorText, EveryKindHasItsLineAndReference) {
    // A kind with a reference number gets the line, then this prefix, the number and a closing
    // parenthesis; kinds without one get the bare line.
    const std::string prefix = referencePrefix();
    struct Case {
        int kind;
        const char* line;
        int reference;  // 0: none
    };
    const Case cases[] = {
        {0, "a.wav could not be read as audio and was left out.", 418},
        {1, "a.wav was left out. ZEM Rivir imports mono or stereo audio recorded at 8 kHz to 384 kHz.", 414},
        {2, "a.wav is too long to import. A sample can hold up to 256 MB of audio.", 429},
        {3, "a.wav contains damaged audio and was left out.", 430},
        {4, "a.wav is silent and was left out.", 431},
        {5, "a.wav is already on this page.", 0},
        {6, "a.wav isn't audio and was skipped.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(importReferenceNumber(c.kind), c.reference);
        const std::string want =
            c.reference == 0 ? std::string(c.line) : c.line + prefix + std::to_string(c.reference) + ")";
        EXPECT_EQ(importErrorText("a.wav", c.kind), want);
    }
    // Kinds outside 0 to 6 give empty text and reference 0.
    EXPECT_EQ(importErrorText("a.wav", 7), "");
    EXPECT_EQ(importErrorText("a.wav", -1), "");
    EXPECT_EQ(importReferenceNumber(7), 0);
}

}  // namespace
}  // namespace vt6::maker
