// Hostile and unusual audio files through the whole one-file decode: headers
// that declare more than the file holds, metadata chunks claiming 4 GiB,
// floods of empty chunks, content no reader claims, odd bit depths, files a
// writer never closed, MPEG-2 and 2.5 MP3, and CANCEL inside one file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/audio_fixtures.hpp"
#include "app/decode_audio.hpp"
#include "app/hostile_audio.hpp"
#include "editor/ui/user_messages.hpp"
#include "support/temp_dir.hpp"

namespace vt6::maker {
namespace {

juce::File writeBytes(const test::TempDir& dir, const std::string& name, const test::ByteVec& bytes) {
    const juce::File file(juce::String::fromUTF8(dir.path(name).c_str()));
    file.deleteFile();
    EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    return file;
}

TEST(DecodeHostileAudio, EachFileEndsWithItsOutcomeAndNoMoreMemoryThanItHolds) {
    test::TempDir dir;
    struct Expect {
        const char* name;
        int kind;       // -1: decodes
        int64_t frames;  // when it decodes
    };
    const Expect expects[] = {
        {"comt_flood.aiff", -1, 400},
        // Each metadata chunk claims to run past the end, over the data
        // chunk: no data can be found, so nothing is read or allocated.
        {"smpl_4g.wav", kImportUndecodable, 0},
        {"bext_4g.wav", kImportUndecodable, 0},
        {"inst_4g.aiff", kImportUndecodable, 0},
        {"claims_25_minutes.wav", kImportDamaged, 0},
        {"cut_short.wav", kImportDamaged, 0},
        {"cut_short.aiff", kImportDamaged, 0},
        {"unknown.wav", kImportUndecodable, 0},
        {"unclosed_list.wav", -1, 300},
        {"unclosed.aiff", -1, 300},
        {"streamed_junk_start.wav", -1, 300},
        {"streamed_no_audio.wav", kImportSilent, 0},
        {"streamed_list_stray_bytes.wav", -1, 300},
    };
    const auto files = test::hostileAudioFiles();
    ASSERT_EQ(files.size(), std::size(expects));
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& e = expects[i];
        SCOPED_TRACE(e.name);
        ASSERT_STREQ(files[i].name, e.name);
        const auto file = writeBytes(dir, e.name, files[i].bytes);
        int kind = -1;
        auto result = decodeAudioFile(file, &kind);
        if (e.kind >= 0) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(kind, e.kind) << result.message();
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_EQ(result->samples.size(), static_cast<size_t>(e.frames));
        EXPECT_LE(result->samples.capacity() * sizeof(float), files[i].bytes.size() * 4);
    }
}

TEST(DecodeHostileAudio, OddBitDepthsDecodeToAudioOrAreUnreadable) {
    test::TempDir dir;
    struct Case {
        const char* name;
        test::ByteVec bytes;
        int kind = -1;  // -1: decodes to audio
    };
    const Case cases[] = {
        {"wav12.wav", test::riffWave({test::wavFmt(1, 44100, 12, 2), {"data", test::pcm16(500, 1), -1}})},
        {"wav20.wav", test::riffWave({test::wavFmt(1, 44100, 20, 3), {"data", test::ByteVec(1500, 0x40), -1}})},
        {"aiff20.aiff", test::aiff(500, 20)},
        // No reader knows 33- or 64-bit integer samples: said so, not
        // imported as silence.
        {"aiff33.aiff", test::aiff(500, 33), kImportUndecodable},
        {"aiff64.aiff", test::aiff(500, 64), kImportUndecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int kind = -1;
        auto result = decodeAudioFile(writeBytes(dir, c.name, c.bytes), &kind);
        if (c.kind >= 0) {
            EXPECT_FALSE(result.ok());
            EXPECT_EQ(kind, c.kind);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
        EXPECT_EQ(result->samples.size(), 500u);
        auto checked = importAudioFile(std::move(result).value(), {}, {}, &kind);
        ASSERT_TRUE(checked.ok()) << checked.message() << " kind " << kind;
        EXPECT_GT(checked->peak, 0.01);
    }
}

// Interleaved audio as a file holds it, and the floats it must decode to.
struct Pcm {
    test::ByteVec bytes;
    std::vector<float> floats;
};

enum class Encoding { U8, S16, S24, F32 };

Pcm ramp(int64_t frames, int channels, Encoding encoding, bool bigEndian = false) {
    Pcm p;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const int64_t k = (f * 131 + c * 977) % 2001 - 1000;
            switch (encoding) {
                case Encoding::U8: {
                    const int64_t v = k * 127 / 1000;
                    p.bytes.push_back(static_cast<uint8_t>(v + 128));
                    p.floats.push_back(static_cast<float>(v) / 128.0f);
                    break;
                }
                case Encoding::S16: {
                    const int64_t v = k * 32;
                    test::putWord(p.bytes, static_cast<uint16_t>(v), 2, bigEndian);
                    p.floats.push_back(static_cast<float>(v) / 32768.0f);
                    break;
                }
                case Encoding::S24: {
                    const int64_t v = k * 8388;
                    test::putWord(p.bytes, static_cast<uint64_t>(v) & 0xFFFFFF, 3, bigEndian);
                    p.floats.push_back(static_cast<float>(v) / 8388608.0f);
                    break;
                }
                case Encoding::F32: {
                    const float v = static_cast<float>(k) / 1001.0f;
                    uint32_t word = 0;
                    std::memcpy(&word, &v, sizeof word);
                    test::putWord(p.bytes, word, 4, bigEndian);
                    p.floats.push_back(v);
                    break;
                }
            }
        }
    return p;
}

// The floats plain 8-bit (unsigned) or 16-bit little-endian bytes decode to.
Pcm pcmOf(test::ByteVec bytes, Encoding encoding) {
    Pcm p;
    if (encoding == Encoding::U8) {
        for (const uint8_t b : bytes) p.floats.push_back(static_cast<float>(b - 128) / 128.0f);
    } else {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            p.floats.push_back(static_cast<float>(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
    }
    p.bytes = std::move(bytes);
    return p;
}

// Bytes that read as a chunk head: an id and a little-endian size.
struct Head {
    size_t at;
    const char* id;
    uint32_t size;
};

// A 441 Hz mono tone, 8-bit or 16-bit, with `heads` written over its bytes:
// audio that merely starts with what looks like a chunk. As 16-bit samples
// "JUNK" is 21834 and 19278, a loud start for a tone.
Pcm toneSpelling(int64_t frames, Encoding encoding, std::initializer_list<Head> heads) {
    test::ByteVec bytes;
    for (int64_t f = 0; f < frames; ++f) {
        const double v = 0.6 * std::sin(2.0 * 3.141592653589793 * 441.0 * static_cast<double>(f) / 44100.0);
        if (encoding == Encoding::U8) bytes.push_back(static_cast<uint8_t>(128 + std::lround(v * 127.0)));
        else test::putLe(bytes, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2);
    }
    for (const Head& h : heads) {
        std::memcpy(bytes.data() + h.at, h.id, 4);
        for (size_t i = 0; i < 4; ++i) bytes[h.at + 4 + i] = static_cast<uint8_t>(h.size >> (8 * i));
    }
    return pcmOf(std::move(bytes), encoding);
}

test::ByteVec plus(test::ByteVec bytes, std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
}

test::Chunk listInfo() {
    test::Chunk list{"LIST", {}, -1};
    test::putTag(list.payload, "INFO");
    test::putTag(list.payload, "INAM");
    test::putLe(list.payload, 5, 4);
    for (const char ch : std::string("take")) list.payload.push_back(static_cast<uint8_t>(ch));
    list.payload.push_back(0);
    return list;
}

// An unclosed AIFF (no audio in it) whose sound chunk lacks its offset and
// block size: what followed them follows the chunk head.
test::ByteVec bareSoundChunk(test::ByteVec aiff) {
    const auto ssnd = std::search(aiff.begin(), aiff.end(), std::begin("SSND"), std::begin("SSND") + 4);
    if (ssnd == aiff.end()) return aiff;
    aiff.erase(ssnd + 8, ssnd + 16);
    const uint64_t form = aiff.size() - 8;
    for (int i = 0; i < 4; ++i) aiff[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(form >> (24 - 8 * i));
    return aiff;
}

TEST(DecodeHostileAudio, AFileItsWriterNeverClosedIsReadByTheAudioItHolds) {
    test::TempDir dir;
    using test::unclosedWav;
    const auto mono16 = ramp(1000, 1, Encoding::S16);
    const auto stereo16 = ramp(700, 2, Encoding::S16);
    const auto mono24 = ramp(900, 1, Encoding::S24);
    const auto stereo24 = ramp(600, 2, Encoding::S24);
    const auto stereoFloat = ramp(500, 2, Encoding::F32);
    const auto monoFloat = ramp(500, 1, Encoding::F32);
    const auto mono8 = ramp(1001, 1, Encoding::U8);
    const auto monoBig16 = ramp(800, 1, Encoding::S16, true);
    const auto stereoBig24 = ramp(400, 2, Encoding::S24, true);
    const auto fmt16 = test::wavFmt(1, 44100, 16, 2);
    const test::Chunk anno{"ANNO", {'t', 'a', 'k', 'e', ' ', '1'}, -1};
    test::Chunk factZero{"fact", {}, -1};
    test::putLe(factZero.payload, 0, 4);
    const auto fmt8 = test::wavFmtOf(1, 1, 22050, 8, 1);
    const auto junkTone = toneSpelling(22054, Encoding::S16, {{0, "JUNK", 16}});
    const auto listTone8 = toneSpelling(22054, Encoding::U8, {{0, "LIST", 40}});
    const auto chainPastEnd = toneSpelling(22054, Encoding::S16, {{0, "JUNK", 8}, {16, "LIST", 0x10000}});
    const auto fiveFrames8 = pcmOf({20, 240, 60, 200, 128}, Encoding::U8);
    test::ByteVec listBytes;
    test::putChunk(listBytes, listInfo(), false);
    const auto listAndEight = pcmOf(plus(listBytes, {1, 2, 3, 4, 5, 6, 7, 8}), Encoding::S16);
    struct Case {
        const char* name;
        test::ByteVec bytes;
        const Pcm& audio;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"data 0, RIFF 36", unclosedWav(fmt16, mono16.bytes, 0, 36), mono16, 1, 44100},
        {"data 0, RIFF the whole file", unclosedWav(fmt16, mono16.bytes, 0, -1), mono16, 1, 44100},
        {"data 0, RIFF 0", unclosedWav(fmt16, mono16.bytes, 0, 0), mono16, 1, 44100},
        {"data 0, RIFF all ones", unclosedWav(fmt16, mono16.bytes, 0, 0xFFFFFFFF), mono16, 1, 44100},
        {"data 0, RIFF 8", unclosedWav(fmt16, mono16.bytes, 0, 8), mono16, 1, 44100},
        {"data all ones, RIFF 36", unclosedWav(fmt16, mono16.bytes, 0xFFFFFFFF, 36), mono16, 1, 44100},
        // Metadata written after the audio is not audio.
        {"data 0, LIST after the audio", unclosedWav(fmt16, mono16.bytes, 0, -1, {listInfo()}), mono16, 1,
         44100},
        {"data all ones, LIST after the audio", unclosedWav(fmt16, mono16.bytes, 0xFFFFFFFF, 36, {listInfo()}),
         mono16, 1, 44100},
        // Streamed: the sizes say "unknown" and the audio runs to the end.
        {"data all ones, RIFF all ones, audio to the end", unclosedWav(fmt16, mono16.bytes, 0xFFFFFFFF, 0xFFFFFFFF),
         mono16, 1, 44100},
        {"stereo data all ones, audio to the end",
         unclosedWav(test::wavFmt(2, 48000, 16, 2), stereo16.bytes, 0xFFFFFFFF, -1), stereo16, 2, 48000},
        // Streamed audio whose first bytes happen to read as a chunk head:
        // the chunk they would make is not followed by whole chunks to the
        // end of the file, so they are sound.
        {"tone opening with JUNK, data and RIFF all ones", unclosedWav(fmt16, junkTone.bytes, 0xFFFFFFFF, 0xFFFFFFFF),
         junkTone, 1, 44100},
        {"tone opening with JUNK, data and RIFF 0", unclosedWav(fmt16, junkTone.bytes, 0, 0), junkTone, 1, 44100},
        {"8-bit tone opening with LIST, data and RIFF all ones",
         unclosedWav(fmt8, listTone8.bytes, 0xFFFFFFFF, 0xFFFFFFFF), listTone8, 1, 22050},
        {"8-bit tone opening with LIST, data and RIFF 0", unclosedWav(fmt8, listTone8.bytes, 0, 0), listTone8, 1,
         22050},
        {"tone opening with JUNK, then LIST running past the end",
         unclosedWav(fmt16, chainPastEnd.bytes, 0xFFFFFFFF, 0xFFFFFFFF), chainPastEnd, 1, 44100},
        // Fewer bytes than a chunk head, with no chunk before them: frames.
        {"8-bit, five frames, data and RIFF all ones", unclosedWav(fmt8, fiveFrames8.bytes, 0xFFFFFFFF, 0xFFFFFFFF),
         fiveFrames8, 1, 22050},
        // A whole chain followed by as much as a chunk head that is none:
        // no short tail, so all of it is what the writer streamed.
        {"LIST then eight stray bytes, data all ones", unclosedWav(fmt16, listAndEight.bytes, 0xFFFFFFFF, -1),
         listAndEight, 1, 44100},
        // A frame the writer had only begun is dropped.
        {"data 0, three bytes of a frame at the end",
         unclosedWav(test::wavFmt(2, 48000, 16, 2), plus(stereo16.bytes, {1, 2, 3}), 0, 36), stereo16, 2, 48000},
        {"24-bit mono, data 0", unclosedWav(test::wavFmt(1, 96000, 24, 3), mono24.bytes, 0, 36), mono24, 1,
         96000},
        {"float stereo, fact and data 0",
         unclosedWav(test::wavFmtOf(3, 2, 44100, 32, 4), stereoFloat.bytes, 0, 36, {}, {factZero}), stereoFloat, 2,
         44100},
        {"extensible 24-bit stereo, data 0",
         unclosedWav(test::wavFmtOf(0xFFFE, 2, 48000, 24, 3), stereo24.bytes, 0, 0), stereo24, 2, 48000},
        {"extensible float mono, data 0, LIST after",
         unclosedWav(test::wavFmtOf(0xFFFE, 1, 44100, 32, 4, false, 3), monoFloat.bytes, 0, -1, {listInfo()}),
         monoFloat, 1, 44100},
        {"8-bit mono, an odd count of bytes, data 0",
         unclosedWav(test::wavFmtOf(1, 1, 22050, 8, 1), mono8.bytes, 0, 36), mono8, 1, 22050},
        {"big-endian RIFX, data 0",
         unclosedWav(test::wavFmtOf(1, 1, 44100, 16, 2, true), monoBig16.bytes, 0, 36, {}, {}, true), monoBig16,
         1, 44100},
        // An AIFF's COMM giving 0 frames, with the sound chunk's size set
        // or left as it was before the audio.
        {"AIFF, COMM 0 frames, SSND sized", test::unclosedAiff(1, 16, monoBig16.bytes, 0, 8 + 1600), monoBig16, 1,
         44100},
        {"AIFF, COMM 0 frames, SSND 8", test::unclosedAiff(1, 16, monoBig16.bytes, 0, 8), monoBig16, 1, 44100},
        {"AIFF, COMM 0 frames, SSND 0", test::unclosedAiff(1, 16, monoBig16.bytes, 0, 0), monoBig16, 1, 44100},
        {"AIFF, COMM 0 frames, SSND all ones", test::unclosedAiff(1, 16, monoBig16.bytes, 0, 0xFFFFFFFF), monoBig16,
         1, 44100},
        {"AIFF, COMM 0 frames, SSND 0, ANNO after", test::unclosedAiff(1, 16, monoBig16.bytes, 0, 0, {anno}),
         monoBig16, 1, 44100},
        {"AIFF, COMM 0 frames, SSND all ones, NAME after",
         test::unclosedAiff(1, 16, monoBig16.bytes, 0, 0xFFFFFFFF, {{"NAME", {'k', 'i', 'c', 'k'}, -1}}), monoBig16,
         1, 44100},
        {"AIFF 24-bit stereo, COMM 0 frames, SSND 8", test::unclosedAiff(2, 24, stereoBig24.bytes, 0, 8),
         stereoBig24, 2, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writeBytes(dir, "unclosed.wav", c.bytes);
        int kind = -1;
        auto result = decodeAudioFile(file, &kind);
        EXPECT_TRUE(result.ok()) << result.message() << " kind " << kind;
        if (!result.ok()) continue;
        EXPECT_EQ(result->channels, c.channels);
        EXPECT_EQ(result->sampleRate, c.rate);
        EXPECT_EQ(result->samples, c.audio.floats);
        EXPECT_LE(result->samples.capacity() * sizeof(float), c.bytes.size() * 4);
        auto checked = importAudioFile(std::move(result).value(), {}, {}, &kind);
        EXPECT_TRUE(checked.ok()) << checked.message() << " kind " << kind;
    }
}

// Metadata a streaming writer appends after the audio, and the few bytes it
// had begun of one more chunk head when it was stopped: the audio ends where
// the chunks begin, frame for frame what the file holds without them. With
// no chunk before them such bytes cannot be told from audio: they are read
// as far as they make whole frames, as the audio runs to the end. As many
// bytes as a chunk head or more after the chunks are not a head begun: the
// chunks are then audio that happens to read as chunks, and everything to
// the end is read as audio.
TEST(DecodeHostileAudio, ChunksAfterStreamedAudioEndItWhateverFewBytesFollowThem) {
    test::TempDir dir;
    struct Layout {
        const char* name;
        Pcm audio;
        int channels;
        int bits;
        bool aiff;
        bool padded;  // an odd count of audio bytes, then the pad byte
    };
    const Layout layouts[] = {
        {"mono 16-bit", ramp(1000, 1, Encoding::S16), 1, 16, false, false},
        {"stereo 16-bit", ramp(1000, 2, Encoding::S16), 2, 16, false, false},
        {"mono 24-bit", ramp(1000, 1, Encoding::S24), 1, 24, false, false},
        {"stereo 24-bit", ramp(1000, 2, Encoding::S24), 2, 24, false, false},
        {"mono 24-bit, 1001 frames and a pad byte", ramp(1001, 1, Encoding::S24), 1, 24, false, true},
        {"AIFF mono 16-bit", ramp(1000, 1, Encoding::S16, true), 1, 16, true, false},
    };
    const auto fileOf = [](const Layout& l, uint32_t field, const test::ByteVec& after) {
        test::ByteVec audio = l.audio.bytes;
        if (l.padded) audio.push_back(0);
        audio.insert(audio.end(), after.begin(), after.end());
        if (l.aiff) return test::unclosedAiff(l.channels, l.bits, audio, 0, field);
        return test::unclosedWav(test::wavFmt(l.channels, 44100, l.bits, l.bits / 8), audio, field, field);
    };
    const test::Chunk junk{"JUNK", test::ByteVec(28, 0), -1};
    const test::Chunk odd{"JUNK", {'t', 'a', 'k', 'e', '1'}, -1};
    struct Trailer {
        const char* name;
        std::vector<test::Chunk> chunks;
        bool dropPad;  // the last chunk's pad byte was never written
    };
    const Trailer trailers[] = {
        {"no chunk", {}, false},
        {"LIST", {listInfo()}, false},
        {"JUNK then LIST", {junk, listInfo()}, false},
        {"LIST then an odd-sized chunk and its pad byte", {listInfo(), odd}, false},
        {"LIST then an odd-sized chunk without its pad byte", {listInfo(), odd}, true},
    };
    // What a writer stopped mid-way leaves: fewer bytes than a chunk head;
    // and, from 8 bytes on, more than it can have begun. None of them reads
    // as a chunk id.
    test::ByteVec stray{0x7F, 0x80, 0x11, 0xEE, 0x42, 0x99, 0x03};
    while (stray.size() < 63) stray.push_back(static_cast<uint8_t>(0x80 | (stray.size() * 37)));
    std::vector<size_t> strayCounts{0, 1, 3, 7};
    for (size_t n = 8; n <= 63; ++n) strayCounts.push_back(n);
    for (const Layout& l : layouts)
        for (const uint32_t field : {0u, 0xFFFFFFFFu}) {
            const auto plain = writeBytes(dir, "plain.wav", fileOf(l, field, {}));
            auto alone = decodeAudioFile(plain, nullptr);
            ASSERT_TRUE(alone.ok()) << l.name << ": " << alone.message();
            ASSERT_EQ(alone->samples, l.audio.floats) << l.name;
            for (const Trailer& t : trailers)
                for (const size_t strayBytes : strayCounts) {
                    SCOPED_TRACE(std::string(l.name) + ", size field " + std::to_string(field) + ", " + t.name +
                                 ", " + std::to_string(strayBytes) + " stray bytes");
                    test::ByteVec after;
                    for (const auto& c : t.chunks) test::putChunk(after, c, l.aiff);
                    if (t.dropPad) after.pop_back();
                    after.insert(after.end(), stray.begin(), stray.begin() + static_cast<std::ptrdiff_t>(strayBytes));
                    const auto file = writeBytes(dir, "streamed.wav", fileOf(l, field, after));
                    int kind = -1;
                    auto result = decodeAudioFile(file, &kind);
                    ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
                    EXPECT_EQ(result->channels, l.channels);
                    const auto channels = static_cast<size_t>(l.channels);
                    // A missing pad byte's place is taken by the first byte
                    // that follows.
                    const size_t beyond = t.dropPad && strayBytes > 0 ? strayBytes - 1 : strayBytes;
                    const bool chunksEndTheAudio = !t.chunks.empty() && beyond < 8;
                    const size_t frames =
                        chunksEndTheAudio
                            ? l.audio.floats.size() / channels
                            : (l.audio.bytes.size() + (l.padded ? 1 : 0) + after.size()) / (channels * l.bits / 8);
                    EXPECT_EQ(result->samples.size(), frames * channels) << "values";
                    if (result->samples.size() < alone->samples.size()) continue;
                    EXPECT_TRUE(std::equal(alone->samples.begin(), alone->samples.end(), result->samples.begin()))
                        << "not the audio of the file without them";
                }
        }
}

TEST(DecodeHostileAudio, AFileItsWriterNeverClosedIsJudgedByWhatItHolds) {
    test::TempDir dir;
    using test::unclosedWav;
    const auto fmt16 = test::wavFmt(1, 44100, 16, 2);
    auto nan = ramp(300, 2, Encoding::F32);
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.bytes.data() + 4 * 333, &notANumber, sizeof notANumber);
    // One frame past the most a mono sample may hold; the bytes are added
    // as a hole in the file, so nothing is written or read.
    const int64_t tooLong = kMaxImportValues + 1;
    struct Case {
        const char* name;
        test::ByteVec bytes;
        int64_t holeBytes;  // zero bytes added at the end
        const char* line;
        int reference;
    };
    const test::Chunk anno{"ANNO", {'t', 'a', 'k', 'e', ' ', '1'}, -1};
    const test::Chunk name{"NAME", {'k', 'i', 'c', 'k'}, -1};
    const test::Chunk copyright{"(c) ", {'2', '0', '2', '6'}, -1};
    test::Chunk id3{"id3 ", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, -1};
    const test::Chunk junk{"JUNK", test::ByteVec(28, 0), -1};
    const test::Chunk oddJunk{"JUNK", test::ByteVec(5, 0), -1};
    const auto fmt8 = test::wavFmtOf(1, 1, 22050, 8, 1);
    const auto silent = " is silent and was left out.";
    const Case cases[] = {
        // Nothing was recorded: no audio, whatever else the file says.
        {"empty.wav", unclosedWav(fmt16, {}, 0, 36), 0, silent, 431},
        {"empty_list.wav", unclosedWav(fmt16, {}, 0, -1, {listInfo()}), 0, silent, 431},
        // A size of all ones (or 0) says "unknown": the metadata a writer put
        // where the audio would start is not audio.
        {"empty_ff_list.wav", unclosedWav(fmt16, {}, 0xFFFFFFFF, -1, {listInfo()}), 0, silent, 431},
        {"empty_ff_list_riff_ff.wav", unclosedWav(fmt16, {}, 0xFFFFFFFF, 0xFFFFFFFF, {listInfo()}), 0, silent, 431},
        {"empty_ff_id3.wav", unclosedWav(fmt16, {}, 0xFFFFFFFF, -1, {id3}), 0, silent, 431},
        {"empty_ff_list_and_stray_bytes.wav", plus(unclosedWav(fmt16, {}, 0xFFFFFFFF, -1, {listInfo()}), {1, 2, 3}), 0,
         silent, 431},
        // Whole chunks, an odd-sized one padded, running to the end or to
        // fewer bytes before it than a chunk head: metadata, not sound.
        {"empty_ff_junk_list.wav", unclosedWav(fmt16, {}, 0xFFFFFFFF, 0xFFFFFFFF, {junk, listInfo()}), 0, silent, 431},
        {"empty_0_junk_list.wav", unclosedWav(fmt16, {}, 0, 0, {junk, listInfo()}), 0, silent, 431},
        {"empty_ff_odd_junk_list.wav", unclosedWav(fmt16, {}, 0xFFFFFFFF, -1, {oddJunk, listInfo()}), 0, silent, 431},
        {"empty_ff_junk_list_seven_stray_bytes.wav",
         plus(unclosedWav(fmt16, {}, 0xFFFFFFFF, 0xFFFFFFFF, {junk, listInfo()}), {1, 2, 3, 4, 5, 6, 7}), 0, silent,
         431},
        {"empty_0_odd_junk_at_the_end.wav", unclosedWav(fmt8, {}, 0, 0, {listInfo(), oddJunk}), 0, silent, 431},
        {"empty_0_anno.aiff", test::unclosedAiff(1, 16, {}, 0, 0, {anno}), 0, silent, 431},
        {"empty_0_name.aiff", test::unclosedAiff(1, 16, {}, 0, 0, {name}), 0, silent, 431},
        {"empty_ff_anno.aiff", test::unclosedAiff(1, 16, {}, 0, 0xFFFFFFFF, {anno}), 0, silent, 431},
        {"empty_ff_name.aiff", test::unclosedAiff(1, 16, {}, 0, 0xFFFFFFFF, {name}), 0, silent, 431},
        {"empty_ff_name_copyright.aiff", test::unclosedAiff(1, 16, {}, 0, 0xFFFFFFFF, {name, copyright}), 0, silent,
         431},
        {"empty_ff_list.aiff", test::unclosedAiff(1, 16, {}, 0, 0xFFFFFFFF, {listInfo()}), 0, silent, 431},
        // A sound chunk left at 0 without even its offset and block size.
        {"bare_0_name.aiff", bareSoundChunk(test::unclosedAiff(1, 16, {}, 0, 0, {name})), 0, silent, 431},
        {"half_a_frame.wav", unclosedWav(fmt16, {0x34}, 0, 36), 0, silent, 431},
        {"empty.aiff", test::unclosedAiff(1, 16, {}, 0, 8), 0, silent, 431},
        // Audio that is there, then judged as any file is.
        {"quiet.wav", unclosedWav(fmt16, test::ByteVec(2000, 0), 0, 36), 0, silent, 431},
        {"nan.wav", unclosedWav(test::wavFmtOf(3, 2, 44100, 32, 4), nan.bytes, 0, 36), 0,
         " contains damaged audio and was left out.", 430},
        {"three.wav", unclosedWav(test::wavFmt(3, 44100, 16, 2), ramp(300, 3, Encoding::S16).bytes, 0, 36), 0,
         " was left out. ZEM Rivir imports mono or stereo audio recorded at 8 kHz to 384 kHz.", 414},
        {"slow.wav", unclosedWav(test::wavFmt(1, 7999, 16, 2), ramp(300, 1, Encoding::S16).bytes, 0, 36), 0,
         " was left out. ZEM Rivir imports mono or stereo audio recorded at 8 kHz to 384 kHz.", 414},
        {"long.wav", unclosedWav(test::wavFmtOf(1, 1, 44100, 8, 1), {}, 0, 36), tooLong,
         " is too long to import. A sample can hold up to 256 MB of audio.", 429},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writeBytes(dir, c.name, c.bytes);
        if (c.holeBytes > 0)
            std::filesystem::resize_file(file.getFullPathName().toStdString(),
                                         c.bytes.size() + static_cast<uintmax_t>(c.holeBytes));
        int kind = -1;
        auto result = decodeAudioFile(file, &kind);
        if (result.ok()) {
            const size_t frames = result->samples.size() / static_cast<size_t>(std::max(result->channels, 1));
            auto checked = importAudioFile(std::move(result).value(), {}, {}, &kind);
            if (checked.ok()) {
                ADD_FAILURE() << "imported " << frames << " frames";
                continue;
            }
        }
        EXPECT_EQ(importErrorText(c.name, kind), c.name + std::string(c.line) + referencePrefix() +
                                                      std::to_string(c.reference) + ")");
    }
}

TEST(DecodeHostileAudio, AFlacDeclaringMoreFramesThanItHoldsIsDamaged) {
    test::TempDir dir;
    const juce::File file(juce::String::fromUTF8(dir.path("long.flac").c_str()));
    ASSERT_TRUE(test::writeAudioFile(file, test::hitAudio(3000, 1), 44100, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // STREAMINFO's 36-bit total: the low nibble of byte 21 and bytes 22-25.
    auto* p = static_cast<uint8_t*>(bytes.getData());
    const uint32_t declared = 60000000;  // 240 MB of floats, under the limit
    p[21] = static_cast<uint8_t>(p[21] & 0xF0);
    p[22] = static_cast<uint8_t>(declared >> 24);
    p[23] = static_cast<uint8_t>(declared >> 16);
    p[24] = static_cast<uint8_t>(declared >> 8);
    p[25] = static_cast<uint8_t>(declared);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    int kind = -1;
    auto result = decodeAudioFile(file, &kind);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(kind, kImportDamaged) << result.message();
}

TEST(DecodeHostileAudio, Mpeg2And25Mp3Decode) {
    test::TempDir dir;
    for (const int rate : {8000, 11025, 16000, 22050, 24000}) {
        SCOPED_TRACE(rate);
        const juce::File file(juce::String::fromUTF8(dir.path("low" + std::to_string(rate) + ".mp3").c_str()));
        if (!test::writeMp3(file, test::hitAudio(rate, 1, 0.8f, 100, rate), rate))
            GTEST_SKIP() << "lame is not installed; the MP3 case needs it";
        int kind = -1;
        auto result = decodeAudioFile(file, &kind);
        ASSERT_TRUE(result.ok()) << result.message() << " kind " << kind;
        EXPECT_EQ(result->sampleRate, rate);
        EXPECT_GE(result->samples.size(), static_cast<size_t>(rate) * 9 / 10);
    }
}

TEST(DecodeHostileAudio, CancelIsHonouredBetweenBlocksOfOneFile) {
    test::TempDir dir;
    const auto file = writeBytes(dir, "long.wav", test::wav16(44100 * 10));
    std::atomic<int> asked{0};
    int kind = 99;
    auto result = decodeAudioFile(file, &kind, [&] { return asked.fetch_add(1) >= 3; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Import canceled.");
    EXPECT_EQ(kind, 99);  // no kind: the job sees the cancel flag itself
    EXPECT_EQ(asked.load(), 4);
}

}  // namespace
}  // namespace vt6::maker
