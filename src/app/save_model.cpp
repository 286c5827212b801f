#include "app/save_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <new>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "platform/file_info.hpp"

#include "audio/pcma_head.hpp"
#include "editor/logic/compose.hpp"
#include "editor/logic/data_source.hpp"
#include "editor/logic/group_definitions.hpp"
#include "editor/logic/room_linking.hpp"
#include "format/checksum.hpp"
#include "format/framing.hpp"
#include "format/bytes.hpp"
#include "format/sample_ext.hpp"
#include "platform/file.hpp"

namespace vt6::maker {

namespace logic = ui::zemedit::logic;

namespace {

constexpr uint64_t kSortLockExtKey = 1003;

int8_t peakByte(float value) {
    const double limited = std::clamp(static_cast<double>(value), -1.0, 1.0);
    return static_cast<int8_t>(std::nearbyint(limited * 127.0));  // default rounding: ties to even
}

std::string tooManyChannelsText(const std::string& name, uint64_t channels) {
    return (name.empty() ? std::string("A sample") : name) + " has " + std::to_string(channels) +
           " channels. ZEM Rivir plays mono or stereo samples only, so the zem was not saved. Delete the sample or "
           "replace its audio with mono or stereo audio, then save again.";
}

} // namespace

fmt::Result<SaveModelPlan> composeSaveModel(const logic::EditDocument& document, const fmt::Zem6Model& source,
                                            const std::string& baseName, int& code) {
    code = kSaveOk;
    auto composed = logic::composeModel(document, source, false, nullptr, logic::ComposedPeaks::dropped);
    if (!composed.ok()) {
        code = kSaveBuildFailed;
        return composed.error();
    }
    SaveModelPlan plan;
    fmt::Zem6Model& model = plan.exported.model;
    model = std::move(composed).value();
    fmt::assignOptionalStringCopy(model.metadata.name, baseName);
    fmt::setCreatorToolName(model.metadata.creator_tool);

    fmt::eraseSmplEntriesIf(model.samples, [&](uint64_t uid) { return document.sampleByUid(uid) != nullptr; });
    if (model.samples.empty()) {
        code = kSaveNoSamples;
        return fmt::fail(fmt::ErrorCode::ModelInvalid, kNoSamplesText);
    }
    model.summary = fmt::Summary{};
    model.peaks.clear();
    fmt::dropPreviewAndDescChunks(model.extraChunks);
    // What is saved here is the user's own unsigned file: a publisher's
    // certificate would claim content the publisher never signed.
    std::erase_if(model.metadata.extensions,
                  [](const fmt::ExtensionPair& p) { return p.key == fmt::kPublisherCertMtadKey; });

    // The plug-in plays mono and stereo only; an opened file may hold more.
    for (const fmt::SmplEntry& row : model.samples) {
        const logic::EditSample* record = document.sampleByUid(row.uid);
        const uint64_t channels = record != nullptr ? record->channels : row.channels.value_or(1);
        if (channels > 2) {
            code = kSaveTooManyChannels;
            return fmt::fail(fmt::ErrorCode::ModelInvalid, tooManyChannelsText(row.name.value_or(""), channels));
        }
    }

    // Every payload is rebuilt whole from its audio: no tail, no head split.
    for (fmt::SmplEntry& row : model.samples) row.setWholePayload(row.uid);

    // Composition has set each layer record's slot; the document's
    // definitions are paired with the records by id, never by position, so
    // a reordered channel keeps its own level.
    std::map<uint64_t, size_t> defById;
    for (size_t i = 0; i < document.layers.size(); ++i) defById[document.layers[i].key] = i;
    for (fmt::LayerDef& layer : model.metadata.layers) {
        if (!layer.slot || *layer.slot > 3) {
            code = kSaveCustomChannel;
            return fmt::fail(fmt::ErrorCode::ModelInvalid, kCustomChannelText);
        }
        const auto found = defById.find(layer.id);
        if (!layer.level && found != defById.end()) {
            layer.level = document.layerDefaultLevel(static_cast<int32_t>(found->second), true);
        }
    }

    plan.roomMoves = logic::linkForPlayback(
        model,
        [&](uint64_t uid) {
            const logic::EditSample* record = document.sampleByUid(uid);
            return record != nullptr && record->sortLock != 0;
        },
        plan.exported.warnings);
    // Indexing drops the definitions of bands no row holds; their neighbours
    // take over their ranges as pruning the document after the save does.
    logic::fitBandEdgesToRows(model, document);

    plan.levels.reserve(model.samples.size());
    plan.sortLocks.reserve(model.samples.size());
    for (const fmt::SmplEntry& row : model.samples) {
        const logic::EditSample* record = document.sampleByUid(row.uid);
        plan.levels.push_back(record != nullptr ? record->hitLevel : fmt::HitLevel::unmeasured());
        plan.sortLocks.push_back(record != nullptr ? record->sortLock : 0);
    }
    return plan;
}

namespace {

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Doubles4 = double __attribute__((vector_size(32)));

// Lane j of the four sums takes list j's next square: the four values of
// each list at k..k+3 turned into four vectors of one value per list, added
// in k's order.
[[gnu::always_inline]] inline void addSquaresOfFour(Doubles4& sum, const float* const* x, size_t k) {
    Floats4 a, b, c, d;
    std::memcpy(&a, x[0] + k, sizeof a);
    std::memcpy(&b, x[1] + k, sizeof b);
    std::memcpy(&c, x[2] + k, sizeof c);
    std::memcpy(&d, x[3] + k, sizeof d);
    const Floats4 abLow = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Floats4 abHigh = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Floats4 cdLow = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Floats4 cdHigh = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const Doubles4 v0 = __builtin_convertvector(__builtin_shufflevector(abLow, cdLow, 0, 1, 4, 5), Doubles4);
    const Doubles4 v1 = __builtin_convertvector(__builtin_shufflevector(abLow, cdLow, 2, 3, 6, 7), Doubles4);
    const Doubles4 v2 = __builtin_convertvector(__builtin_shufflevector(abHigh, cdHigh, 0, 1, 4, 5), Doubles4);
    const Doubles4 v3 = __builtin_convertvector(__builtin_shufflevector(abHigh, cdHigh, 2, 3, 6, 7), Doubles4);
    sum += v0 * v0;
    sum += v1 * v1;
    sum += v2 * v2;
    sum += v3 * v3;
}

// One list's squares added to its sum, value after value.
[[gnu::always_inline]] inline void addSquares(const float* x, size_t n, double& sum) {
    double s = sum;
    for (size_t k = 0; k < n; ++k) {
        const double v = x[k];
        s += v * v;
    }
    sum = s;
}

} // namespace

// The squares of `count` lists (4 or 8) of n values added to their sums,
// each list's value after value; lists side by side, as their adds do not
// wait on one another. Two versions; the program loader picks the widest the
// processor has, once. (Outside the unnamed namespace, as clang takes a
// version there that only its dispatcher calls for unused.)
[[gnu::target("default")]] void addSquaresSideBySide(const float* const* x, size_t count, size_t n, double* sums) {
    for (size_t first = 0; first < count; first += 4) {
        double s0 = sums[first], s1 = sums[first + 1], s2 = sums[first + 2], s3 = sums[first + 3];
        const float *x0 = x[first], *x1 = x[first + 1], *x2 = x[first + 2], *x3 = x[first + 3];
        for (size_t k = 0; k < n; ++k) {
            const double v0 = x0[k], v1 = x1[k], v2 = x2[k], v3 = x3[k];
            s0 += v0 * v0;
            s1 += v1 * v1;
            s2 += v2 * v2;
            s3 += v3 * v3;
        }
        sums[first] = s0, sums[first + 1] = s1, sums[first + 2] = s2, sums[first + 3] = s3;
    }
}

[[gnu::target("avx2")]] void addSquaresSideBySide(const float* const* x, size_t count, size_t n, double* sums) {
    // A vector of four sums, one per list; with eight lists two such vectors,
    // whose adds do not wait on one another.
    Doubles4 s0 = {}, s1 = {};
    std::memcpy(&s0, sums, sizeof s0);
    size_t k = 0;
    if (count == 8) {
        std::memcpy(&s1, sums + 4, sizeof s1);
        for (; k + 4 <= n; k += 4) {
            addSquaresOfFour(s0, x, k);
            addSquaresOfFour(s1, x + 4, k);
        }
        std::memcpy(sums + 4, &s1, sizeof s1);
    } else {
        for (; k + 4 <= n; k += 4) addSquaresOfFour(s0, x, k);
    }
    std::memcpy(sums, &s0, sizeof s0);
    for (size_t j = 0; j < count; ++j) addSquares(x[j] + k, n - k, sums[j]);
}

void sumSquaresInOrder(std::span<const std::span<const float>> lists, std::span<double> sums) {
    // Each list's sum is the plain loop's, value after value with one
    // rounding each, so a stored RMS is met to the last bit; those adds
    // wait on one another, but another list's do not, so up to eight lists
    // go through one loop side by side.
    constexpr size_t kSide = 8;
    for (size_t first = 0; first < lists.size(); first += kSide) {
        const size_t count = std::min(kSide, lists.size() - first);
        const float* x[kSide] = {};
        size_t left[kSide] = {};
        double s[kSide] = {};
        for (size_t j = 0; j < count; ++j) {
            x[j] = lists[first + j].data();
            left[j] = lists[first + j].size();
        }
        for (;;) {
            // The lists not yet at their end, as far as the shortest of them.
            size_t common = SIZE_MAX;
            for (size_t j = 0; j < count; ++j) {
                if (left[j] != 0) common = std::min(common, left[j]);
            }
            if (common == SIZE_MAX) break;
            size_t active[kSide] = {};
            const float* ax[kSide] = {};
            double as[kSide] = {};
            size_t a = 0;
            for (size_t j = 0; j < count; ++j) {
                if (left[j] != 0) {
                    active[a] = j;
                    ax[a] = x[j];
                    as[a] = s[j];
                    ++a;
                }
            }
            size_t p = 0;
            if (a == 8) {
                addSquaresSideBySide(ax, 8, common, as);
                p = 8;
            } else if (a >= 4) {
                addSquaresSideBySide(ax, 4, common, as);
                p = 4;
            }
            for (; p + 2 <= a; p += 2) {
                double s0 = as[p], s1 = as[p + 1];
                const float *x0 = ax[p], *x1 = ax[p + 1];
                for (size_t k = 0; k < common; ++k) {
                    const double v0 = x0[k], v1 = x1[k];
                    s0 += v0 * v0;
                    s1 += v1 * v1;
                }
                as[p] = s0, as[p + 1] = s1;
            }
            if (p < a) addSquares(ax[p], common, as[p]);
            for (size_t j = 0; j < a; ++j) {
                s[active[j]] = as[j];
                x[active[j]] += common;
                left[active[j]] -= common;
            }
        }
        for (size_t j = 0; j < count; ++j) sums[first + j] = s[j];
    }
}

namespace {

// The largest magnitude and, per waveform point, the smallest and largest
// value: order does not change a maximum, so these loops need not wait on
// themselves. A NaN is passed over, as `v < lo ? v : lo` passes it, and a
// -0 never replaces the +0 each starts from; the vector forms below are
// those same comparisons lane by lane (never fast-math), so however the
// values are split into lanes the bits come out the same.

// For the few values past the last whole frame.
float largestMagnitude(const float* x, size_t n) {
    float peak = 0.0f;
    for (size_t k = 0; k < n; ++k) {
        const float a = std::fabs(x[k]);
        peak = peak < a ? a : peak;
    }
    return peak;
}

// One vector's values into a pair of lane-wise extremes.
template <class V>
[[gnu::always_inline]] inline void widen(const V& v, V& lo, V& hi) {
    lo = v < lo ? v : lo;
    hi = hi < v ? v : hi;
}

// Smallest and largest of x[0..n) and 0, V's width at a time: four
// vectors of each side, so that no comparison waits on the one before.
template <class V>
[[gnu::always_inline]] inline void extremesOf(const float* x, size_t n, float& lo, float& hi) {
    constexpr size_t w = sizeof(V) / sizeof(float);
    V l0 = {}, l1 = {}, l2 = {}, l3 = {};
    V h0 = {}, h1 = {}, h2 = {}, h3 = {};
    size_t k = 0;
    for (; k + 4 * w <= n; k += 4 * w) {
        V a, b, c, d;
        std::memcpy(&a, x + k, sizeof a);
        std::memcpy(&b, x + k + w, sizeof b);
        std::memcpy(&c, x + k + 2 * w, sizeof c);
        std::memcpy(&d, x + k + 3 * w, sizeof d);
        widen(a, l0, h0);
        widen(b, l1, h1);
        widen(c, l2, h2);
        widen(d, l3, h3);
    }
    for (; k + w <= n; k += w) {
        V a;
        std::memcpy(&a, x + k, sizeof a);
        widen(a, l0, h0);
    }
    l0 = l1 < l0 ? l1 : l0;
    l2 = l3 < l2 ? l3 : l2;
    l0 = l2 < l0 ? l2 : l0;
    h0 = h0 < h1 ? h1 : h0;
    h2 = h2 < h3 ? h3 : h2;
    h0 = h0 < h2 ? h2 : h0;
    float l = 0.0f;
    float h = 0.0f;
    for (; k < n; ++k) {
        l = x[k] < l ? x[k] : l;
        h = h < x[k] ? x[k] : h;
    }
    for (size_t j = 0; j < w; ++j) {
        l = l0[j] < l ? l0[j] : l;
        h = h < h0[j] ? h0[j] : h;
    }
    lo = l;
    hi = h;
}

// Frames [from, to) of waveform point i of `points` over `frames`; a point
// has at least one frame when there is one. Together the points cover every
// frame: the first starts at 0, each ends at or past where the next starts,
// and the last ends at `frames`.
std::pair<uint64_t, uint64_t> pointFrames(uint64_t frames, uint32_t i, uint32_t points) {
    const uint64_t from = frames * i / points;
    const uint64_t to = std::min(frames, std::max(from + 1, frames * (i + 1) / points));
    return {from, to};
}

// Each point's smallest and largest value into lohi (two per point), and
// the largest magnitude over all the points' values, which is |lo| or hi of
// some point, as lo <= +0 <= hi: one pass over the audio for both.
template <class V>
[[gnu::always_inline]] inline float pointExtremesOf(const float* x, uint64_t frames, size_t channels,
                                                    uint32_t points, float* lohi) {
    float peak = 0.0f;
    for (uint32_t i = 0; i < points; ++i) {
        const auto [from, to] = pointFrames(frames, i, points);
        float lo = 0.0f;
        float hi = 0.0f;
        extremesOf<V>(x + from * channels, static_cast<size_t>((to - from) * channels), lo, hi);
        lohi[2 * size_t{i}] = lo;
        lohi[2 * size_t{i} + 1] = hi;
        // fabs, not -lo: where nothing went below it lo is +0, and -lo would
        // bring a -0 beside the peak.
        const float a = std::fabs(lo);
        peak = peak < a ? a : peak;
        peak = peak < hi ? hi : peak;
    }
    return peak;
}

} // namespace

// Two versions; the program loader picks the widest the processor has, once,
// and the build's baseline stays as it is. Outside the unnamed namespace, as
// clang takes a version there that only its dispatcher calls for unused.
[[gnu::target("default")]] float pointExtremes(const float* x, uint64_t frames, size_t channels, uint32_t points,
                                               float* lohi) {
    return pointExtremesOf<Floats4>(x, frames, channels, points, lohi);
}

[[gnu::target("avx2")]] float pointExtremes(const float* x, uint64_t frames, size_t channels, uint32_t points,
                                            float* lohi) {
    return pointExtremesOf<Floats8>(x, frames, channels, points, lohi);
}

AudioMeasures measureAudio(const fmt::SampleAudio& audio, uint16_t peakPoints) {
    const std::span<const float> all(audio.samples);
    double sum = 0.0;
    sumSquaresInOrder(std::span<const std::span<const float>>(&all, 1), std::span<double>(&sum, 1));
    return measureAudio(audio, peakPoints, sum);
}

AudioMeasures measureAudio(const fmt::SampleAudio& audio, uint16_t peakPoints, double sumSquares) {
    AudioMeasures m;
    const size_t n = audio.samples.size();
    const size_t channels = audio.channels > 0 ? static_cast<size_t>(audio.channels) : 1;
    const uint64_t frames = n / channels;
    const float* const x = audio.samples.data();
    // The points' pass gives the peak of the whole frames (one point stands
    // in where none are kept); the values of a last, partial frame are no
    // point's but still count for it.
    const uint32_t points = std::max<uint32_t>(peakPoints, 1);
    std::vector<float> lohi(size_t{2} * points);
    float peak = pointExtremes(x, frames, channels, points, lohi.data());
    const size_t whole = static_cast<size_t>(frames * channels);
    const float rest = largestMagnitude(x + whole, n - whole);
    peak = peak < rest ? rest : peak;
    if (peakPoints != 0) {
        m.wavePeaks.reserve(lohi.size());
        for (const float v : lohi) m.wavePeaks.push_back(static_cast<uint8_t>(peakByte(v)));
    }
    m.frames = frames;
    m.peak = static_cast<double>(peak);
    m.rms = n == 0 ? 0.0 : std::sqrt(sumSquares / static_cast<double>(n));
    return m;
}

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void fillRow(fmt::SmplEntry& row, uint64_t sampleRate, uint64_t channels, uint64_t frames, double peak, double rms,
             const fmt::Digest128& plainHash, const fmt::HitLevel& level, bool sortLock) {
    row.sample_rate = sampleRate;
    row.channels = channels;
    row.frames = frames;
    row.bits = 32;
    row.codec = fmt::kCodecRawPcm;
    row.peak = peak;
    row.rms = rms;
    row.plain_hash = plainHash;
    fmt::writeHitLevelExt(row, level);
    row.removeExtension(kSortLockExtKey);
    if (sortLock) row.setFlagExt(true);
    fmt::sortExtensions(row.extensions);
}

} // namespace

bool measuresAre(const AudioMeasures& measured, const KeptMeasures& kept) {
    return sameBits(kept.peak, measured.peak) && sameBits(kept.rms, measured.rms) && kept.wavePeaks == measured.wavePeaks;
}

bool measureSampleRow(fmt::SmplEntry& row, const fmt::SampleAudio& audio, const fmt::HitLevel& level, bool sortLock,
                      uint16_t peakPoints, fmt::Bytes& peaks, const KeptMeasures* kept,
                      std::optional<double> sumSquares) {
    const AudioMeasures m = sumSquares ? measureAudio(audio, peakPoints, *sumSquares) : measureAudio(audio, peakPoints);
    // A kept hash stands only beside measures that are its audio's to the
    // last bit: audio changed under a stale hash shows in them. Anything
    // else is hashed.
    const bool keep = kept != nullptr && measuresAre(m, *kept);
    const fmt::Digest128 plainHash =
        keep ? kept->plainHash
             : fmt::blake2b128(fmt::ByteView(reinterpret_cast<const uint8_t*>(audio.samples.data()),
                                             audio.samples.size() * sizeof(float)));
    fillRow(row, static_cast<uint64_t>(std::max(audio.sampleRate, 0)), static_cast<uint64_t>(std::max(audio.channels, 0)),
            m.frames, m.peak, m.rms, plainHash, level, sortLock);
    peaks.insert(peaks.end(), m.wavePeaks.begin(), m.wavePeaks.end());
    return keep;
}

namespace {

// The head of a stored AUDI payload of `length` bytes when it is one of
// whole raw 32-bit floats, its body exactly its frames; else nothing.
std::optional<fmt::PcmaHead> wholeFloatsHeadOf(const PayloadHead& bytes, uint64_t length) {
    if (length < fmt::kPcmaHeadBytes) return std::nullopt;
    auto head = fmt::parsePcmaHead(fmt::ByteView(bytes.data(), bytes.size()));
    const uint64_t bodyBytes = length - fmt::kPcmaHeadBytes;
    if (!head.ok() || head->codec != fmt::kCodecRawPcm || head->bits != 32 || head->role != fmt::PayloadRole::whole ||
        head->first_frame != 0 || head->channels == 0 || head->plain_bytes != bodyBytes ||
        head->frames * head->channels * sizeof(float) != bodyBytes) {
        return std::nullopt;
    }
    return head.value();
}

} // namespace

bool rowFromStoredMeasures(fmt::SmplEntry& row, const StoredPayload& stored, const fmt::HitLevel& level, bool sortLock,
                           uint16_t peakPoints, fmt::Bytes& peaks) {
    if (!stored.peak || !stored.rms || stored.wavePeaks.size() != size_t{2} * peakPoints) return false;
    const std::optional<fmt::PcmaHead> head = wholeFloatsHeadOf(stored.head, stored.length);
    if (!head) return false;
    fillRow(row, head->sample_rate, head->channels, head->frames, *stored.peak, *stored.rms, head->plain_hash, level,
            sortLock);
    peaks.insert(peaks.end(), stored.wavePeaks.begin(), stored.wavePeaks.end());
    return true;
}

fmt::Result<PayloadHead> payloadHeadFor(const fmt::SmplEntry& row) {
    fmt::PcmaHead head;
    head.codec = fmt::kCodecRawPcm;
    head.bits = 32;
    head.sample_rate = static_cast<uint32_t>(row.sample_rate.value_or(0));
    head.channels = static_cast<uint16_t>(std::min<uint64_t>(row.channels.value_or(0), UINT16_MAX));
    head.role = fmt::PayloadRole::whole;
    head.flags = fmt::kPcmaFlagWritten;
    head.first_frame = 0;
    head.frames = row.frames.value_or(0);
    const uint64_t frameValues = std::max<uint64_t>(row.channels.value_or(0), 1);
    head.plain_bytes = head.frames * frameValues * sizeof(float);
    head.plain_hash = row.plain_hash.value_or(fmt::Digest128{});
    head.max_blocksize = 0;
    ZEM_TRY(fmt::validatePcmaHead(head));
    PayloadHead out{};
    fmt::encodePcmaHead(head, std::span<uint8_t, fmt::kPcmaHeadBytes>(out.data(), out.size()));
    return out;
}

fmt::Result<fmt::StagedPayload> buildSamplePayload(fmt::SmplEntry& row, const fmt::SampleAudio& audio,
                                                   const fmt::HitLevel& level, bool sortLock, uint16_t peakPoints,
                                                   fmt::Bytes& peaks) {
    fmt::Bytes ownPeaks;
    measureSampleRow(row, audio, level, sortLock, peakPoints, ownPeaks);
    const fmt::ByteView floatBytes(reinterpret_cast<const uint8_t*>(audio.samples.data()),
                                   audio.samples.size() * sizeof(float));
    ZEM_TRY_ASSIGN(const PayloadHead head, payloadHeadFor(row));
    if (head.size() + floatBytes.size() != payloadBytesFor(row)) {
        return fmt::fail(fmt::ErrorCode::PayloadHeadInvalid, "codec-0 payload carries " +
                                                                 std::to_string(floatBytes.size()) +
                                                                 " codec bytes but a whole number of frames was expected");
    }
    fmt::Bytes bytes;
    bytes.reserve(head.size() + floatBytes.size());
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), floatBytes.begin(), floatBytes.end());
    peaks.insert(peaks.end(), ownPeaks.begin(), ownPeaks.end());
    return fmt::StagedPayload{row.uid, fmt::kTagAUDI, std::move(bytes)};
}

uint64_t payloadBytesFor(const fmt::SmplEntry& row) {
    const uint64_t frameValues = std::max<uint64_t>(row.channels.value_or(0), 1);
    return fmt::kPcmaHeadBytes + row.frames.value_or(0) * frameValues * sizeof(float);
}

namespace {

fmt::Result<fmt::Export> buildPayloads(SaveModelPlan& plan, const SaveAudioLoader& loadAudio, int& code,
                                       const std::function<void(size_t)>& progress) {
    fmt::Zem6Model& model = plan.exported.model;
    for (size_t i = 0; i < model.samples.size(); ++i) {
        fmt::SmplEntry& row = model.samples[i];
        // One sample's floats at a time: they are freed before the next is read.
        auto audio = loadAudio(row.uid);
        if (!audio.ok()) {
            code = kSaveAudioUnreadable;
            return audio.error();
        }
        if (audio.value().channels > 2) {
            code = kSaveTooManyChannels;
            return fmt::fail(fmt::ErrorCode::ModelInvalid,
                             tooManyChannelsText(row.name.value_or(""), static_cast<uint64_t>(audio.value().channels)));
        }
        auto payload = buildSamplePayload(row, audio.value(), plan.levels[i], plan.sortLocks[i] != 0,
                                          model.points_per_sample, model.peaks);
        if (!payload.ok()) {
            code = kSaveBuildFailed;
            return payload.error();
        }
        plan.exported.payloads.push_back(std::move(payload).value());
        if (progress) progress(i + 1);
    }
    return std::move(plan.exported);
}

fmt::Result<fmt::Export> indexed(fmt::Result<fmt::Export> built, int& code) {
    if (!built.ok()) return built;
    fmt::Export exported = std::move(built).value();
    auto index = logic::indexGroupDefinitions(exported.model);
    if (!index.ok()) {
        code = kSaveBuildFailed;
        return index.error();
    }
    exported.model = std::move(index.value().model);
    return exported;
}

fmt::Result<fmt::Export> outOfMemory(int& code) {
    code = kSaveBuildFailed;
    return fmt::fail(fmt::ErrorCode::WriteIo, "not enough memory to build the save");
}

} // namespace

fmt::Result<fmt::Export> buildSaveModel(const logic::EditDocument& document, const fmt::Zem6Model& source,
                                        const std::string& baseName, const SaveAudioLoader& loadAudio, int& code) {
    try {
        auto planned = composeSaveModel(document, source, baseName, code);
        if (!planned.ok()) return planned.error();
        return buildPayloads(planned.value(), loadAudio, code, {});
    } catch (const std::bad_alloc&) {
        return outOfMemory(code);
    }
}

fmt::Result<fmt::Export> buildPayloadsAndIndex(SaveModelPlan plan, const SaveAudioLoader& loadAudio, int& code,
                                               const std::function<void(size_t)>& progress) {
    try {
        return indexed(buildPayloads(plan, loadAudio, code, progress), code);
    } catch (const std::bad_alloc&) {
        return outOfMemory(code);
    }
}

namespace {

// The measures row `row` of `file` holds for its audio: peak, RMS and
// waveform peaks.
void storedMeasuresOf(const fmt::Zem6File& file, size_t row, StoredPayload& stored) {
    const fmt::SmplEntry& source = file.model.samples[row];
    stored.peak = source.peak;
    stored.rms = source.rms;
    const size_t peakBytes = size_t{2} * file.model.points_per_sample;
    if (file.model.peaks.size() / std::max<size_t>(peakBytes, 1) > row) {
        const auto from = file.model.peaks.begin() + static_cast<std::ptrdiff_t>(row * peakBytes);
        stored.wavePeaks.assign(from, from + static_cast<std::ptrdiff_t>(peakBytes));
    }
}

} // namespace

SaveAudioSource makeDetachedAudioSource(const logic::ZemEditViewModel& viewModel) {
    struct Detached {
        std::map<uint64_t, std::shared_ptr<const logic::ZemEditViewModel::AddedPcm>> inMemory;
        std::map<uint64_t, size_t> storedRow;  // uid -> row of the source file, from 0
        std::string path;
        platform::FileInfo info;
        // The editor's own open file where it has one, else opened on the
        // first stored sample and kept: reading the whole model again for
        // every sample made a large save quadratic.
        std::mutex fileLock;
        std::shared_ptr<const fmt::Zem6File> file;
        // Floats given back (recycle), for the next loads to read into; a
        // few batches' worth at most.
        std::mutex spareLock;
        std::vector<std::vector<float>> spare;
        uint64_t spareBytes = 0;
        const uint64_t spareMost = uint64_t{16} << 20;
        // Floats for `n` values: given back ones where they hold as many
        // (only what a shorter one lacks is cleared), else new.
        std::vector<float> floatsFor(size_t n) {
            std::vector<float> floats;
            {
                const std::lock_guard<std::mutex> hold(spareLock);
                size_t best = spare.size();
                for (size_t i = 0; i < spare.size(); ++i) {
                    if (spare[i].size() == n) {
                        best = i;
                        break;
                    }
                    if (spare[i].capacity() >= n && best == spare.size()) best = i;
                }
                if (best != spare.size()) {
                    floats = std::move(spare[best]);
                    spare[best] = std::move(spare.back());
                    spare.pop_back();
                    spareBytes -= floats.capacity() * sizeof(float);
                }
            }
            floats.resize(n);
            return floats;
        }
        void giveBack(std::vector<float>&& floats) {
            const uint64_t bytes = floats.capacity() * sizeof(float);
            if (bytes == 0) return;
            std::vector<float> taken = std::move(floats);
            const std::lock_guard<std::mutex> hold(spareLock);
            if (spareBytes + bytes > spareMost) return;  // freed as `taken` goes
            spareBytes += bytes;
            spare.push_back(std::move(taken));
        }
    };
    auto d = std::make_shared<Detached>();
    for (const logic::EditSample& record : viewModel.document.samples) {
        if (viewModel.document.sampleByUid(record.uid) != &record) continue;
        if (auto pcm = viewModel.currentPcm(record)) d->inMemory[record.uid] = std::move(pcm);
    }
    if (const logic::ZemEditDataSource* source = viewModel.activeSource(); source != nullptr) {
        d->path = source->path();
        const auto& rows = source->model().samples;
        for (size_t i = rows.size(); i-- > 0;) d->storedRow[rows[i].uid] = i;  // the first row of a uid wins
        // Its rows are the ones numbered here: no second open and read of
        // the whole model.
        if (const auto* opened = dynamic_cast<const logic::FileDataSource*>(source)) d->file = opened->sharedFile();
    }
    d->info = viewModel.sourceFileInfo;
    SaveAudioSource out;
    auto unchanged = [d] {
        const platform::FileInfo now = platform::queryFileInfo(d->path);
        return now.exists && d->info.exists && now.size == d->info.size && now.lastWriteTime == d->info.lastWriteTime;
    };
    // The source opened once, on the first stored sample, and kept: reading
    // the whole model again for every sample made a large save quadratic.
    // Null with the error to return; a legacy source has no open file
    // (`legacy` set).
    auto openSource = [d, unchanged](uint64_t uid, size_t row, bool& legacy) -> fmt::Result<const fmt::Zem6File*> {
        legacy = false;
        const std::lock_guard<std::mutex> hold(d->fileLock);
        if (d->file) return d->file.get();
        if (!fmt::probeHeader(d->path)) {
            // A legacy source: its reader keeps no open file to reuse.
            legacy = true;
            return static_cast<const fmt::Zem6File*>(nullptr);
        }
        auto opened = fmt::openZem6File(d->path, fmt::ReadPolicy{});
        if (!opened.ok()) return opened.takeError();
        // The rows were numbered from the model the editor opened.
        if (opened.value().model.samples.size() <= row || opened.value().model.samples[row].uid != uid ||
            !unchanged()) {
            return fmt::fail(fmt::ErrorCode::ModelInvalid, kSourceChangedText);
        }
        d->file = std::make_shared<const fmt::Zem6File>(std::move(opened).value());
        return d->file.get();
    };
    out.load = [d, unchanged, openSource](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
        if (const auto found = d->inMemory.find(uid); found != d->inMemory.end()) {
            fmt::SampleAudio copy;
            copy.samples = found->second->samples;
            copy.channels = found->second->channels;
            copy.sampleRate = found->second->sampleRate;
            return copy;
        }
        const auto row = d->storedRow.find(uid);
        if (d->path.empty() || row == d->storedRow.end()) {
            return fmt::fail(fmt::ErrorCode::ModelInvalid, "sample uid " + std::to_string(uid) + " has no audio");
        }
        const char* const changedText = kSourceChangedText;
        if (!unchanged()) return fmt::fail(fmt::ErrorCode::ModelInvalid, changedText);
        bool legacy = false;
        auto file = openSource(uid, row->second, legacy);
        if (!file.ok()) return file.takeError();
        if (legacy) {
            if (row->second >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                return fmt::fail(fmt::ErrorCode::ModelInvalid, "sample uid " + std::to_string(uid) + " has no audio");
            auto loaded = fmt::loadSampleForEdit(d->path, fmt::SampleSelector{-1, static_cast<int32_t>(row->second + 1)},
                                                 fmt::kEditingBudgetBytes, fmt::SampleLoadMode::CompleteSource);
            if (loaded.ok() && !unchanged()) return fmt::fail(fmt::ErrorCode::ModelInvalid, changedText);
            return loaded;
        }
        // Loading a whole source row only reads the open file, with
        // positioned reads: the save's workers load side by side.
        auto loaded = fmt::loadCompleteSourceRow(*d->file, row->second, fmt::kEditingBudgetBytes);
        if (loaded.ok() && !unchanged()) return fmt::fail(fmt::ErrorCode::ModelInvalid, changedText);
        return loaded;
    };
    // A stored chunk of raw 32-bit floats whose uid is the sample's is read
    // here, its body straight into the floats, with its CRC-32C checked on
    // the way unless its read-back is to check it (SaveAudio); anything
    // else, or a chunk that fails a check, is read by `load` with every
    // check of a read.
    out.loadStored = [d, unchanged, openSource, load = out.load](uint64_t uid,
                                                                 StoredRead how) -> fmt::Result<SaveAudio> {
        auto asLoaded = [&]() -> fmt::Result<SaveAudio> {
            auto audio = load(uid);
            if (!audio.ok()) return audio.takeError();
            return SaveAudio{std::move(audio).value(), std::nullopt};
        };
        // The file is looked at once, after the read: a change before it
        // shows then as well (each look is a call into the system, several
        // thousand in a large save).
        const auto row = d->storedRow.find(uid);
        if (d->inMemory.contains(uid) || d->path.empty() || row == d->storedRow.end()) return asLoaded();
        bool legacy = false;
        auto opened = openSource(uid, row->second, legacy);
        if (!opened.ok() || legacy) return asLoaded();
        const fmt::Zem6File& file = *opened.value();
        if (row->second >= file.model.samples.size()) return asLoaded();
        const fmt::SmplEntry& source = file.model.samples[row->second];
        if (source.uid != uid || source.audt_uid || source.audi_uid != uid) return asLoaded();
        const fmt::ChunkRecord* record = file.findEntry(fmt::kTagAUDI, uid);
        if (record == nullptr || record->flags != fmt::kChunkCritical || record->length < fmt::kPcmaHeadBytes)
            return asLoaded();
        StoredPayload stored;
        auto started = file.readChunkHeader(*record, stored.head);
        if (!started.ok() || started.value().leadingBytes != stored.head.size()) return asLoaded();
        const fmt::ChunkPayloadView& view = started.value().view;
        const std::optional<fmt::PcmaHead> head = wholeFloatsHeadOf(stored.head, record->length);
        const uint64_t bodyBytes = record->length - fmt::kPcmaHeadBytes;
        if (!head || bodyBytes > fmt::kEditingBudgetBytes || (source.frames && *source.frames != head->frames)) {
            return asLoaded();
        }
        SaveAudio out;
        out.audio.channels = head->channels;
        out.audio.sampleRate = static_cast<int32_t>(head->sample_rate);
        out.audio.samples = d->floatsFor(static_cast<size_t>(bodyBytes / sizeof(float)));
        const bool checkHere = how == StoredRead::checked;
        fmt::Crc32cAccumulator crc;
        if (checkHere) {
            const auto header =
                fmt::encodeChunkHeader(fmt::ChunkHeader{fmt::kTagAUDI, record->flags, record->length, record->uid});
            fmt::crc32cUpdate(crc, fmt::ByteView(header.data(), header.size()));
            fmt::crc32cUpdate(crc, fmt::ByteView(stored.head.data(), stored.head.size()));
        }
        // In blocks, each checked while it is still in the processor's cache.
        auto* body = reinterpret_cast<uint8_t*>(out.audio.samples.data());
        constexpr uint64_t kBlockBytes = uint64_t{1} << 20;
        for (uint64_t done = 0; done < bodyBytes;) {
            const uint64_t n = std::min(kBlockBytes, bodyBytes - done);
            auto read = fmt::Zem6File::readPayloadRange(view, fmt::kPcmaHeadBytes + done,
                                                        std::span<uint8_t>(body + done, static_cast<size_t>(n)));
            if (!read.ok() || read.value() != n) return asLoaded();
            if (checkHere) fmt::crc32cUpdate(crc, fmt::ByteView(body + done, static_cast<size_t>(n)));
            done += n;
        }
        uint8_t trailer[fmt::kChunkTrailerBytes] = {};
        const platform::ReadOutcome tail =
            platform::readAt(file.fd, trailer, sizeof trailer, view.payloadOffset + record->length);
        const uint32_t computed = checkHere ? fmt::crc32cFinish(crc) : record->crc32c;
        if (tail.status != platform::ReadStatus::Filled || fmt::loadLe32(trailer) != computed ||
            record->crc32c != computed || !unchanged()) {
            return asLoaded();  // damaged, or changed: the full read says which
        }
        out.bodyUnchecked = !checkHere;
        stored.uid = record->uid;
        stored.flags = record->flags;
        stored.length = record->length;
        stored.checks = fmt::ChunkDigests{record->crc32c, record->hash};
        storedMeasuresOf(file, row->second, stored);
        out.stored = std::move(stored);
        return out;
    };
    out.recycle = [d](std::vector<float>&& floats) { d->giveBack(std::move(floats)); };
    out.stored = [d, unchanged, openSource](uint64_t uid) -> std::optional<StoredPayload> {
        if (d->inMemory.contains(uid) || d->path.empty()) return std::nullopt;
        const auto row = d->storedRow.find(uid);
        if (row == d->storedRow.end()) return std::nullopt;  // the file is looked at after the reads
        bool legacy = false;
        auto opened = openSource(uid, row->second, legacy);
        if (!opened.ok() || legacy) return std::nullopt;
        const fmt::Zem6File* file = opened.value();
        if (row->second >= file->model.samples.size()) return std::nullopt;
        const fmt::SmplEntry& source = file->model.samples[row->second];
        if (source.uid != uid || source.audt_uid) return std::nullopt;
        const fmt::ChunkRecord* record = file->findEntry(fmt::kTagAUDI, source.audi_uid);
        if (record == nullptr) return std::nullopt;
        StoredPayload stored;
        auto started = file->readChunkHeader(*record, stored.head);
        if (!started.ok() || started.value().leadingBytes != stored.head.size()) return std::nullopt;
        if (!unchanged()) return std::nullopt;
        stored.uid = record->uid;
        stored.flags = record->flags;
        stored.length = record->length;
        stored.checks = fmt::ChunkDigests{record->crc32c, record->hash};
        storedMeasuresOf(*file, row->second, stored);
        return stored;
    };
    return out;
}

SaveAudioLoader makeDetachedAudioLoader(const logic::ZemEditViewModel& viewModel) {
    return makeDetachedAudioSource(viewModel).load;
}

fmt::Result<fmt::Export> buildExport(const logic::EditDocument& document, const fmt::Zem6Model& source,
                                     const std::string& baseName, const SaveAudioLoader& loadAudio, int& code) {
    return indexed(buildSaveModel(document, source, baseName, loadAudio, code), code);
}

} // namespace vt6::maker
