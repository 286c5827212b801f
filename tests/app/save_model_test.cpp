/*
 * Tests how buildSaveModel turns an edited kit document into an export model with staged payloads.
 * The save helper runs it with a loader that hands out audioFor audio, records each uid in call
 * order, and checks that the source model comes back unchanged. Other tests cover the refusal
 * codes and texts, which metadata extensions are dropped, room-sample linking and moves, and
 * channel slots after a reorder. buildSamplePayload's waveform bytes are checked point by point.
 * measureAudio and sumSquaresInOrder are compared bit for bit with plainMeasures and plain loops,
 * over NaN, infinities, negative zero, denormals and partial frames.
 */
#include "app/save_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "audio/pcma_head.hpp"
#include "editor/logic/compose_fixture.hpp"
#include "editor/logic/room_linking.hpp"
#include "format/cbor.hpp"
#include "format/checksum.hpp"
#include "format/framing.hpp"
#include "format/mtad.hpp"
#include "format/sample_ext.hpp"

namespace vt6::maker {
namespace {

namespace logic = ui::zemedit::logic;
using logic::test::kitModel;
using logic::test::Opened;
using logic::test::rowOf;

// Distinct stereo audio per uid: frames = 40 + uid (past the stored onset of sample 1).
fmt::SampleAudio audioFor(uint64_t uid) {
    fmt::SampleAudio a;
    a.channels = 2;
    // The rate is offset by the uid, so each row's sample_rate shows which audio it was built
    // from, for example 44101 for uid 1.
    a.sampleRate = 44100 + static_cast<int32_t>(uid);
    const size_t frames = 40 + uid;
    for (size_t f = 0; f < frames; ++f) {
        // Left channel: a seven-step cycle scaled by the uid, shifted down by 0.03 so some values
        // are negative. For uid 1 at f = 3 this gives 0.03 - 0.03 = 0.
        a.samples.push_back(static_cast<float>(uid) * 0.01f * static_cast<float>(f % 7) - 0.03f);
        // Right channel: a ramp from 0 toward -0.5 that never reaches it, since f stays below
        // frames. For uid 1 (41 frames) the last value is -0.5 * 40 / 41.
        a.samples.push_back(-0.5f * static_cast<float>(f) / static_cast<float>(frames));
    }
    return a;
}

// code starts at -1 and result at a WriteIo failure, so a call that never assigns them reads as a
// failure. loaded keeps the uids the loader was asked for, in call order.
struct Saved {
    int code = -1;
    fmt::Result<fmt::Export> result{fmt::ErrorCode::WriteIo, "not run"};
    std::vector<uint64_t> loaded;
};

Saved save(const Opened& o, const std::string& base = "kit") {
    Saved s;
    // Taken before the call, so the check after it compares against the model as it was before the
    // save ran.
    const fmt::Zem6Model pristine = o.source;
    s.result = buildSaveModel(o.doc, o.source, base,
                              [&](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
                                  s.loaded.push_back(uid);
                                  return audioFor(uid);
                              },
                              s.code);
    EXPECT_EQ(o.source, pristine);  // works on a copy
    return s;
}

TEST(SaveModel, EverySampleBecomesOneRawFloatPayload) {
    const Opened o(kitModel());
    const Saved s = save(o);
    ASSERT_TRUE(s.result.ok()) << s.result.error().message;
    EXPECT_EQ(s.code, kSaveOk);
    const fmt::Export& e = s.result.value();
    EXPECT_EQ(e.model.metadata.name, "kit");
    EXPECT_EQ(e.model.metadata.creator_tool, "ZEM Rivir");
    EXPECT_FALSE(e.model.summary.present);
    ASSERT_EQ(e.payloads.size(), e.model.samples.size());
    std::vector<uint64_t> rowUids;
    for (size_t i = 0; i < e.model.samples.size(); ++i) {
        const fmt::SmplEntry& row = e.model.samples[i];
        SCOPED_TRACE(row.uid);
        rowUids.push_back(row.uid);
        const fmt::SampleAudio a = audioFor(row.uid);
        // The plain bytes each payload must carry: the interleaved floats, four bytes each, in
        // memory order. For uid 1 that is 41 frames x 2 channels x 4 = 328 bytes.
        const fmt::ByteView floats(reinterpret_cast<const uint8_t*>(a.samples.data()), a.samples.size() * 4);
        double peak = 0.0, sum = 0.0;
        for (const float v : a.samples) {
            // Reference measures in double: the peak of absolute values and the sum of squares
            // over every value, both channels mixed.
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
            sum += static_cast<double>(v) * v;
        }
        EXPECT_EQ(row.audi_uid, row.uid);
        EXPECT_EQ(row.audt_uid, std::nullopt);
        EXPECT_EQ(row.head_frames, std::nullopt);
        EXPECT_EQ(row.codec, 0u);
        EXPECT_EQ(row.bits, 32u);
        EXPECT_EQ(row.channels, 2u);
        EXPECT_EQ(row.sample_rate, static_cast<uint64_t>(a.sampleRate));
        EXPECT_EQ(row.frames, 40 + row.uid);
        EXPECT_EQ(row.peak, peak);
        // RMS is taken over all values, not over frames. value_or(-1) makes a missing RMS fail
        // instead of matching.
        EXPECT_DOUBLE_EQ(row.rms.value_or(-1), std::sqrt(sum / static_cast<double>(a.samples.size())));
        // The row's hash must be the BLAKE2b-128 of exactly the plain float bytes, which the
        // head's hash at 112 must repeat.
        EXPECT_EQ(row.plain_hash, fmt::blake2b128(floats));

        const fmt::StagedPayload& p = e.payloads[i];
        EXPECT_EQ(p.uid, row.uid);
        EXPECT_EQ(p.tag, fmt::kTagAUDI);
        // Each payload opens with a PCMA head, parsed back here to check the codec, the role, the
        // frame range and the plain size it declares.
        auto head = fmt::parsePcmaHead(p.bytes);
        ASSERT_TRUE(head.ok()) << head.error().message;
        EXPECT_EQ(head.value().codec, fmt::kCodecRawPcm);
        EXPECT_EQ(head.value().bits, 32);
        EXPECT_EQ(head.value().role, fmt::PayloadRole::whole);
        EXPECT_EQ(head.value().flags, 0x01);
        EXPECT_EQ(head.value().first_frame, 0u);
        EXPECT_EQ(head.value().frames, 40 + row.uid);
        EXPECT_EQ(head.value().plain_bytes, floats.size());
        EXPECT_EQ(head.value().plain_hash, *row.plain_hash);
        // The payload is the head followed by the floats and nothing else: its size is the fixed
        // head size plus the float bytes, compared byte for byte at 114.
        ASSERT_EQ(p.bytes.size(), fmt::kPcmaHeadBytes + floats.size());
        EXPECT_TRUE(std::equal(floats.begin(), floats.end(), p.bytes.begin() + fmt::kPcmaHeadBytes));
    }
    // Audio is read once per row, in row order.
    EXPECT_EQ(s.loaded, rowUids);
    // Two waveform bytes, a low and a high, for each point of each sample.
    EXPECT_EQ(e.model.peaks.size(), e.model.samples.size() * 2u * e.model.points_per_sample);
}

TEST(SaveModel, HitLevelAndSortLockComeFromTheDocument) {
    const Opened o(kitModel());
    const Saved s = save(o);
    ASSERT_TRUE(s.result.ok());
    const fmt::Zem6Model& m = s.result.value().model;
    struct Case {
        uint64_t uid;
        bool locked;
        bool measured;
    };
    // From the fixture: uid 1 is locked and measured at -20 dB; uids 2 and 4 are neither locked
    // nor measured.
    for (const Case c : {Case{1, true, true}, Case{2, false, false}, Case{4, false, false}}) {
        SCOPED_TRACE(c.uid);
        const fmt::SmplEntry* row = rowOf(m, c.uid);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(fmt::readSortLockExt(*row), c.locked);
        const fmt::HitLevel level = fmt::readHitLevelExt(*row);
        EXPECT_EQ(level.measured, c.measured);
        if (c.measured) {
            EXPECT_EQ(level.level_db, -20.0);
        }
        // Each row's extension list must come out sorted by ascending key.
        EXPECT_TRUE(std::is_sorted(row->extensions.begin(), row->extensions.end(),
                                   [](const auto& a, const auto& b) { return a.key < b.key; }));
    }
}

// A kit whose four plug-in channels are taken, so its fifth layer stays custom.
fmt::Zem6Model kitWithCustomChannel() {
    // Five layers replace the fixture's. The first four use distinct third arguments, and the
    // fifth layer is the one the surrounding comment calls custom.
    fmt::Zem6Model m = kitModel();
    m.metadata.layers = {logic::test::layerEntry(1, "Direct", 0), logic::test::layerEntry(2, "Room A", 1),
                         logic::test::layerEntry(3, "Amb", 6), logic::test::layerEntry(4, "Room B", 2),
                         logic::test::layerEntry(5, "Room C", 3)};
    return m;
}

TEST(SaveModel, RefusalsSetTheirCodeAndText) {
    struct Case {
        const char* name;
        std::function<fmt::Zem6Model()> model;
        std::function<void(logic::EditDocument&)> edit;
        int audioFails;  // 0 reads, 1 an unreadable sample, 2 memory runs out on the third sample, 3 the
                         // second sample's audio has three channels
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"every sample deleted", kitModel,
         [](logic::EditDocument& d) {
             // Deleting these five uids leaves the document with no samples, which must be refused
             // with kSaveNoSamples before any audio is read.
             for (const uint64_t uid : {1, 2, 3, 4, 6}) logic::test::removeSample(d, uid);
         },
         0, kSaveNoSamples, kNoSamplesText},
        {"custom channel", kitWithCustomChannel, [](logic::EditDocument&) {}, 0, kSaveCustomChannel,
         kCustomChannelText},
        {"audio unreadable", kitModel, [](logic::EditDocument&) {}, 1, kSaveAudioUnreadable, "gone"},
        {"out of memory while building", kitModel, [](logic::EditDocument&) {}, 2, kSaveBuildFailed,
         "not enough memory to build the save"},
        // The engine plays mono and stereo only: a file opened with more
        // channels is not written back as if it could be played.
        {"a stored sample with three channels",
         [] {
             fmt::Zem6Model m = kitModel();
             // The stored row gets three channels and the name that the expected message quotes.
             m.samples[1].channels = 3;
             m.samples[1].name = std::string("Tom Surround");
             return m;
         },
         [](logic::EditDocument&) {}, 0, kSaveTooManyChannels,
         "Tom Surround has 3 channels. ZEM Rivir plays mono or stereo samples only, so the zem was not saved. "
         "Delete the sample or replace its audio with mono or stereo audio, then save again."},
        {"audio that reads with three channels", kitModel, [](logic::EditDocument&) {}, 3, kSaveTooManyChannels,
         "Kick Hard Direct has 3 channels. ZEM Rivir plays mono or stereo samples only, so the zem was not saved. "
         "Delete the sample or replace its audio with mono or stereo audio, then save again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(c.model());
        c.edit(o.doc);
        int code = -1;
        int loads = 0;
        // The sample count and change counter are recorded so that the checks at 218 and 219 can
        // prove a refused save edits nothing.
        const size_t samplesBefore = o.doc.samples.size();
        const uint64_t changesBefore = o.doc.changeCounter;
        auto r = buildSaveModel(o.doc, o.source, "kit",
                                [&](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
                                    // Every read fails. The loader's own text "gone" must come
                                    // through as the refusal's message.
                                    if (c.audioFails == 1) return fmt::fail(fmt::ErrorCode::ReadIo, "gone");
                                    // loads counts reads. The third one throws bad_alloc, which
                                    // must not escape buildSaveModel: it reports kSaveBuildFailed
                                    // with a memory message.
                                    if (c.audioFails == 2 && ++loads == 3) throw std::bad_alloc();
                                    // The second read returns 30 values at three channels. The
                                    // expected text names the row whose audio is read second.
                                    if (c.audioFails == 3 && ++loads == 2) {
                                        fmt::SampleAudio a;
                                        a.channels = 3;
                                        a.sampleRate = 44100;
                                        a.samples.assign(30, 0.1f);
                                        return a;
                                    }
                                    return audioFor(uid);
                                },
                                code);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(r.error().message, c.text);
        // A refused save leaves the document as it was.
        EXPECT_EQ(o.doc.samples.size(), samplesBefore);
        EXPECT_EQ(o.doc.changeCounter, changesBefore);
    }
}

// Saving a signed file gives the user's own unsigned copy: the publisher's
// certificate stays behind, every other metadata extension goes along.
TEST(SaveModel, ACopyNeverCarriesThePublishersCertificate) {
    fmt::Zem6Model m = kitModel();
    // The publisher certificate key sits between two other keys. The expected result keeps 14 and
    // 27 in their order and drops only that key.
    m.metadata.extensions = {fmt::ExtensionPair{14, fmt::encodeCborUint(1)},
                             fmt::ExtensionPair{fmt::kPublisherCertMtadKey, fmt::encodeCborUint(7)},
                             fmt::ExtensionPair{27, fmt::encodeCborUint(2)}};
    const Opened o(m);
    const Saved s = save(o);
    ASSERT_TRUE(s.result.ok()) << s.result.error().message;
    EXPECT_EQ(s.result.value().model.metadata.extensions,
              (std::vector<fmt::ExtensionPair>{{14, fmt::encodeCborUint(1)}, {27, fmt::encodeCborUint(2)}}));
}

TEST(SaveModel, WaveformPeaksPerPoint) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        int32_t channels;
        uint16_t points;
        std::vector<int8_t> expected;
    };
    // Traced through the point bounds: mono halves has 4 frames over 2 points. Point 0 (-1, 0.5)
    // gives -127 and 63.5, which rounds to 64. Point 1 (0.25, 2.0) gives 0 and 2.0 limited to 1,
    // so 127. With 1 frame and 2 points, both points cover frame 0.
    const std::vector<Case> cases = {
        // 0.5 x 127 = 63.5 rounds to even; values beyond full scale are limited.
        {"mono halves", {-1.0f, 0.5f, 0.25f, 2.0f}, 1, 2, {-127, 64, 0, 127}},
        {"stereo takes both channels", {0.1f, -0.2f, 0.3f, -0.4f}, 2, 1, {-51, 38}},
        {"fewer frames than points", {0.3f}, 1, 2, {0, 38, 0, 38}},
        {"no points", {0.3f}, 1, 0, {}},
        {"all positive starts the minimum from zero", {0.2f, 0.4f}, 1, 1, {0, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmt::SmplEntry row;
        row.uid = 9;
        fmt::SampleAudio a{c.samples, c.channels, 48000};
        // A byte is already present, so the checks can show that the row's bytes are appended
        // after it and that it is left untouched.
        fmt::Bytes peaks{0x7F};  // rows append after what is there
        auto p = buildSamplePayload(row, a, fmt::HitLevel::unmeasured(), false, c.points, peaks);
        ASSERT_TRUE(p.ok()) << p.error().message;
        std::vector<int8_t> got;
        // Index 0 is skipped as the pre-existing byte; the rest are read back as signed values.
        for (size_t i = 1; i < peaks.size(); ++i) got.push_back(static_cast<int8_t>(peaks[i]));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(peaks.front(), 0x7F);
    }
}

// The measures as one plain loop over the values makes them: the peak and
// the sum of squares in doubles, value after value, and each point's
// smallest and largest value. A file's stored RMS is this sum's to the last
// bit, so a save that keeps it must come to the same bits.
AudioMeasures plainMeasures(const fmt::SampleAudio& audio, uint16_t points) {
    AudioMeasures m;
    const size_t n = audio.samples.size();
    // A channel count of 0 or less is read as mono, which also keeps the division on the next line
    // from dividing by zero.
    const size_t channels = audio.channels > 0 ? static_cast<size_t>(audio.channels) : 1;
    // frames rounds down, so the values of a trailing partial frame count in the peak and the sum
    // but belong to no point.
    const uint64_t frames = n / channels;
    double peak = 0.0;
    double sum = 0.0;
    for (const float f : audio.samples) {
        const double v = f;
        // std::max keeps its first argument when the second is NaN, so a NaN is passed over. Since
        // fabs(-0) is +0 and the peak starts at +0, the peak is never -0.
        peak = std::max(peak, std::fabs(v));
        sum += v * v;
    }
    for (uint32_t i = 0; i < points; ++i) {
        // Point bounds: to is at least from + 1 but never past frames. For 4 frames over 3 points:
        // [0,1), [1,2), [2,4). With 0 frames every range is empty and each point gives two zeros.
        const uint64_t from = frames * i / points;
        const uint64_t to = std::min(frames, std::max(from + 1, frames * (i + 1) / points));
        // Both start at 0, so an all-positive point reports 0 as its low and an all-negative one 0
        // as its high. std::min and std::max keep lo or hi over a NaN.
        float lo = 0.0f;
        float hi = 0.0f;
        for (uint64_t k = from * channels; k < to * channels; ++k) {
            lo = std::min(lo, audio.samples[k]);
            hi = std::max(hi, audio.samples[k]);
        }
        for (const float v : {lo, hi}) {
            // Values are limited to [-1, 1], so infinities give ±127. nearbyint rounds in the
            // current mode, round-to-nearest-even by default. The byte is the int8 pattern.
            const double limited = std::clamp(static_cast<double>(v), -1.0, 1.0);
            m.wavePeaks.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::nearbyint(limited * 127.0))));
        }
    }
    m.frames = frames;
    m.peak = peak;
    // Empty audio gives RMS 0 rather than 0/0.
    m.rms = n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
    return m;
}

// Compares the bit patterns, so +0 and -0 differ and equal NaNs match, neither of which == would
// do.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SaveModel, MeasuresAreThoseOfOnePlainLoopToTheLastBit) {
    // A fixed seed makes the noise, and so every case, the same on each run.
    std::mt19937 random(17);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    const auto noise = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = normal(random);
        return v;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* name;
        std::vector<float> samples;
        int32_t channels;
        uint16_t points;
    };
    // For example, "a trailing half frame" has 2001 values in stereo: 1000 frames, and the last
    // value only counts in the peak and RMS.
    const std::vector<Case> cases = {
        {"nothing", {}, 1, 4},
        {"one value", {-0.7f}, 1, 4},
        {"stereo noise", noise(96001 * 2), 2, 256},
        {"mono noise, points over few values", noise(37), 1, 8},
        {"a trailing half frame", noise(2 * 1000 + 1), 2, 16},
        {"large values whose sum rounds", {3e7f, 1.0f, -3e7f, 0.5f, 1e-3f, 7e6f, 0.25f, -1.5f, 9.0f}, 1, 3},
        {"negative zero and denormals", {-0.0f, tiny, -tiny, 0.0f, -0.0f, 1e-40f, -1e-39f, 0.0f, tiny}, 1, 2},
        {"a NaN and infinities", {0.1f, nan, -0.4f, inf, 0.2f, -inf, nan, 0.3f, -0.2f, 0.9f, 0.0f}, 1, 4},
        {"the largest magnitude negative", {0.2f, -0.95f, 0.5f, -0.1f, 0.3f, 0.1f, -0.2f, 0.4f, 0.0f}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fmt::SampleAudio audio{c.samples, c.channels, 48000};
        const AudioMeasures want = plainMeasures(audio, c.points);
        // Frames, peak, RMS and waveform bytes must all equal the reference, the doubles to the
        // bit.
        const AudioMeasures got = measureAudio(audio, c.points);
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_TRUE(sameBits(got.peak, want.peak)) << got.peak << " against " << want.peak;
        EXPECT_TRUE(sameBits(got.rms, want.rms)) << got.rms << " against " << want.rms;
        EXPECT_EQ(got.wavePeaks, want.wavePeaks);
    }

    // Several lists summed side by side: each list's sum is its own plain
    // loop's, whatever the lengths beside it (ending first, last, together;
    // as many as go side by side at once, more, fewer, one left over).
    const std::vector<std::vector<size_t>> lengthSets = {
        {5000, 0, 1, 4999, 123457, 5000, 17, 60000, 3},
        {4099, 4097, 4096, 4101, 9001, 4103, 4098, 4100, 5, 4102, 4097, 4099, 4096, 4101, 4098, 4100, 4099},
    };
    for (const std::vector<size_t>& lengths : lengthSets) {
        std::vector<std::vector<float>> lists;
        for (const size_t n : lengths) lists.push_back(noise(n));
        // Both length sets have lists 3 and 4 long enough for these indices. Large squares early
        // make the later additions round, so any reordering of the sum shows.
        lists[3][100] = 4e6f;  // a large value early makes the later ones round
        lists[4][2] = 3e7f;
        // Every prefix of the lists is summed at once, from one list up to all of them, so lists
        // end before, after and together with their neighbours.
        for (size_t count = 1; count <= lists.size(); ++count) {
            std::vector<std::span<const float>> spans(lists.begin(),
                                                      lists.begin() + static_cast<std::ptrdiff_t>(count));
            // Filled with -1 so an entry sumSquaresInOrder never writes cannot pass as a sum.
            std::vector<double> sums(count, -1.0);
            sumSquaresInOrder(spans, sums);
            for (size_t i = 0; i < count; ++i) {
                double plain = 0.0;
                // The reference: each value's square in double, added strictly in list order.
                for (const float f : lists[i]) plain += static_cast<double>(f) * static_cast<double>(f);
                EXPECT_TRUE(sameBits(sums[i], plain))
                    << count << " lists of " << lists.size() << ", list " << i << ": " << sums[i] << " against "
                    << plain;
            }
        }
    }
}

// The peak is taken in the waveform points' own pass: the largest of each
// point's |lo| and hi, and of the values of a last, partial frame, which no
// point holds. Whatever the vector width, a NaN anywhere is passed over and
// a -0 never makes the peak -0, as in the plain loop.
TEST(SaveModel, PeakOfTheWaveformPassIsThePlainLoopsToTheLastBit) {
    std::mt19937 random(29);
    std::uniform_real_distribution<float> uniform(-0.9f, 0.9f);
    const auto noise = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = uniform(random);
        return v;
    };
    // v.at throws on an index past the end, so a case built with a wrong position fails loudly
    // instead of writing out of bounds.
    const auto with = [](std::vector<float> v, size_t at, float value) {
        v.at(at) = value;
        return v;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        std::string name;
        std::vector<float> samples;
        int32_t channels;
        uint16_t points;
    };
    std::vector<Case> cases = {
        {"empty", {}, 2, 512},
        {"empty, no points", {}, 1, 0},
        {"only a partial frame", {-0.8f}, 2, 4},
        {"only negative zeros", std::vector<float>(37, -0.0f), 1, 3},
        {"negative zeros, stereo, no points", std::vector<float>(70, -0.0f), 2, 0},
        {"only NaN", std::vector<float>(45, nan), 1, 2},
        {"only negative denormals", std::vector<float>(41, -tiny), 1, 2},
        {"denormals both ways", {tiny, -tiny, 1e-40f, -1e-39f, -0.0f, tiny, 1e-39f}, 1, 2},
        {"all negative", {-0.1f, -0.7f, -0.3f, -0.2f, -0.05f, -0.6f, -0.4f, -0.25f, -0.15f}, 1, 4},
        {"all negative, stereo, many values", with(std::vector<float>(300, -0.25f), 201, -0.5f), 2, 3},
        {"all positive", {0.1f, 0.7f, 0.3f, 0.2f, 0.05f}, 1, 2},
        {"minus infinity", with(noise(99), 50, -inf), 1, 4},
        {"plus infinity", with(noise(99), 98, inf), 1, 4},
        {"both infinities, stereo", with(with(noise(130), 3, inf), 127, -inf), 2, 5},
        {"fewer frames than points, stereo", {0.2f, -0.6f, 0.1f, 0.3f, -0.4f, 0.5f}, 2, 8},
        {"one frame, many points", {-0.3f, 0.2f}, 2, 512},
        {"odd length, mono", noise(1001), 1, 7},
        {"no points, stereo", noise(2 * 333), 2, 0},
        {"channel count 0 read as mono", noise(77), 0, 3},
        {"partial frame holds the peak", with(noise(2 * 50 + 1), 2 * 50, 0.95f), 2, 4},
        {"partial frame holds the peak, negative", with(noise(2 * 50 + 1), 2 * 50, -0.97f), 2, 4},
        {"partial frame holds the peak, no points", with(noise(2 * 50 + 1), 2 * 50, -0.97f), 2, 0},
        {"partial frame holds the peak, fewer frames than points", {0.1f, -0.2f, 0.3f, -0.4f, -0.9f}, 2, 16},
        {"partial frame of NaN", with(noise(2 * 40 + 1), 2 * 40, nan), 2, 4},
        {"partial frame of minus infinity", with(noise(2 * 40 + 1), 2 * 40, -inf), 2, 4},
        {"partial frame of negative zero, all else zero", with(std::vector<float>(2 * 40 + 1, 0.0f), 2 * 40, -0.0f),
         2, 4},
        {"three channels, two left over", with(noise(3 * 30 + 2), 3 * 30 + 1, 0.99f), 3, 4},
        {"as a save measures: stereo, 512 points", noise(107376), 2, 512},
    };
    // A NaN, the largest magnitude and the smallest value at every place of
    // a stretch long enough for the widest vectors, several of them at once,
    // and their leftovers: the first lane, the last, the values after.
    for (const size_t n : {size_t{67}, size_t{135}}) {
        // Every position of a 67- or 135-value stretch is tried, covering the first lane, the last
        // lane and the leftovers past whole vectors.
        for (size_t at = 0; at < n; ++at) {
            const std::string where = std::to_string(n) + " values, at " + std::to_string(at);
            cases.push_back({"NaN, " + where, with(noise(n), at, nan), 1, 1});
            // The NaN at at, the peak at (at + 7) % n: for n = 67 and at = 63 the peak lands at
            // index 3.
            cases.push_back({"NaN beside the peak, " + where, with(with(noise(n), at, nan), (at + 7) % n, 0.95f), 1, 2});
            cases.push_back({"peak, " + where, with(noise(n), at, 0.99f), 1, 1});
            cases.push_back({"negative peak, " + where, with(noise(n), at, -0.99f), 1, 3});
            cases.push_back({"negative peak, stereo, " + where, with(noise(n), at, -0.99f), 2, 2});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fmt::SampleAudio audio{c.samples, c.channels, 48000};
        const AudioMeasures want = plainMeasures(audio, c.points);
        // A plain sum of squares lets the second call take it precomputed. Both calls must match
        // the reference.
        double sum = 0.0;
        for (const float f : c.samples) sum += static_cast<double>(f) * static_cast<double>(f);
        // Each case is measured both with measureAudio computing the sum itself and with the sum
        // given.
        for (const AudioMeasures& got : {measureAudio(audio, c.points), measureAudio(audio, c.points, sum)}) {
            EXPECT_EQ(got.frames, want.frames);
            EXPECT_TRUE(sameBits(got.peak, want.peak)) << got.peak << " against " << want.peak;
            EXPECT_TRUE(sameBits(got.rms, want.rms)) << got.rms << " against " << want.rms;
            EXPECT_EQ(got.wavePeaks, want.wavePeaks);
        }
    }
}

TEST(SaveModel, RoomSamplesLinkToTheirDirectSample) {
    const Opened o(kitModel());
    const Saved s = save(o);
    ASSERT_TRUE(s.result.ok());
    const fmt::Zem6Model& m = s.result.value().model;
    // The direct row 1 carries the triple {3, 0, 0}, room row 3 names uid 1 as its owner, and row
    // 2 carries no triple.
    EXPECT_EQ(fmt::readExtUintTriple(*rowOf(m, 1)), (std::array<uint64_t, 3>{3, 0, 0}));
    EXPECT_EQ(rowOf(m, 3)->room_owner_uid, 1u);
    EXPECT_EQ(fmt::readExtUintTriple(*rowOf(m, 2)), std::nullopt);
}

TEST(SaveModel, RoomSampleMatchedByNameMovesOrGivesANote) {
    // Amb takes the free Room B channel, and nothing in the kit is its direct.
    const std::string kAmbNote = "No unique direct match for Amb 1";
    struct Case {
        const char* name;
        bool handPlaced;
        bool secondDirect;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"moved into its direct's group", false, false, {kAmbNote}},
        {"placed by hand", true, false,
         {kAmbNote, "Manually placed room sample Kick Hard Room A must share its direct sample's dynamic group before "
          "saving."}},
        {"two directs with one stem", false, true, {kAmbNote, "No unique direct match for Kick Hard Room A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(kitModel());
        // Room A is layer index 1; the Hard direct sits in the last band, the room in the first.
        const uint64_t room = logic::test::addSample(o.doc, "Kick Hard Room A", 1, 0, 0);
        // A sort lock of 1 marks the room sample as placed by hand. The save then keeps its band
        // and adds a placement note instead of moving it.
        if (c.handPlaced) o.doc.liveRecord(room)->sortLock = 1;
        uint64_t twin = 0;
        // A second sample with the direct's name makes the match ambiguous, so the room is not
        // linked and the twin gets no triple.
        if (c.secondDirect) twin = logic::test::addSample(o.doc, "Kick Hard Direct", 0, 0, 2);
        const Saved s = save(o);
        ASSERT_TRUE(s.result.ok()) << s.result.error().message;
        const fmt::Export& e = s.result.value();
        // The notes must match exactly and in order; the Amb note comes first in every case.
        EXPECT_EQ(e.warnings, c.notes);
        // The shell's advice follows the kind of each note.
        const auto placementNotes = std::count_if(e.warnings.begin(), e.warnings.end(),
                                                  [](const std::string& note) { return logic::isPlacementNote(note); });
        EXPECT_EQ(placementNotes, c.handPlaced ? 1 : 0);
        const fmt::SmplEntry* roomRow = rowOf(e.model, room);
        const fmt::SmplEntry* direct = rowOf(e.model, 2);
        ASSERT_NE(roomRow, nullptr);
        // One note means the room was matched: it takes the band of uid 2, names 2 as its owner,
        // and uid 2's triple names the room.
        if (c.notes.size() == 1) {
            EXPECT_EQ(roomRow->band, direct->band);
            EXPECT_EQ(roomRow->room_owner_uid, 2u);
            EXPECT_EQ(fmt::readExtUintTriple(*direct), (std::array<uint64_t, 3>{room, 0, 0}));
        } else {
            EXPECT_NE(roomRow->band, direct->band);
        }
        if (twin != 0) {
            EXPECT_EQ(fmt::readExtUintTriple(*rowOf(e.model, twin)), std::nullopt);
        }
        // The move is handed on, so that the document makes it too.
        int code = -1;
        // composeSaveModel needs no audio loader. Its plan lists the room moves the document must
        // repeat: one {room, 2} move only when the room was moved.
        auto plan = composeSaveModel(o.doc, o.source, "kit", code);
        ASSERT_TRUE(plan.ok()) << plan.message();
        const std::vector<logic::RoomGroupMove> moved =
            c.notes.size() == 1 ? std::vector<logic::RoomGroupMove>{{room, 2}} : std::vector<logic::RoomGroupMove>{};
        EXPECT_EQ(plan.value().roomMoves, moved);
    }
}

TEST(SaveModel, ChannelsKeepTheirSlotWhenReordered) {
    Opened o(kitModel());
    // After the reorder, each layer must keep the slot its name had, not take its new position.
    ASSERT_TRUE(o.doc.reorderDefs(true, 0, 2, true));  // Direct moved behind Amb
    const Saved s = save(o);
    ASSERT_TRUE(s.result.ok()) << s.result.error().message;
    const std::map<std::string, uint64_t> expected = {{"Direct", 0}, {"Room A", 1}, {"Amb", 2}};
    const auto& layers = s.result.value().model.metadata.layers;
    ASSERT_EQ(layers.size(), expected.size());
    for (const fmt::LayerDef& l : layers) {
        // A layer without a name is looked up as "?", which is not in expected, so expected.at
        // throws and the test fails.
        SCOPED_TRACE(l.name.value_or("?"));
        EXPECT_EQ(l.slot, expected.at(l.name.value_or("?")));
    }
    // The room level stays with its channel.
    for (const fmt::LayerDef& l : layers) {
        if (l.name == "Room A") {
            // Room A's level must come through the reorder unchanged as 0.5.
            EXPECT_EQ(l.level, 0.5);
        }
    }
}

} // namespace
} // namespace vt6::maker
