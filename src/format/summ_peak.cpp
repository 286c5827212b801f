/*
 * Encodes and decodes two chunk payloads: SUMM as a canonical CBOR map, and PEAK as an 8-byte
 * little-endian header followed by raw per-sample min/max bytes. decodeSumm walks the map key by
 * key. It sends histogram keys to readHistogram, value-set keys to readUintArray and the thumbnail
 * to an exact-length check, and keeps every other key as an extension pair. encodeSumm does the
 * reverse and hands each pair to a CborMapBuilder, which emits the canonical map. Both PEAK decode
 * overloads first pass the payload through peakPointsOf, and encodePeak applies the same
 * nonzero-points and stride rules when it builds a payload.
 */
#include "format/summ_peak.hpp"

#include <string>
#include <utility>

namespace vt6::fmt {

namespace {

namespace summ_key {
// Keys 9 to 11 have no constant here, so decodeSumm keeps them in the extension list like any
// unknown key.
inline constexpr uint64_t kSampleCount = 1;
inline constexpr uint64_t kBandHistogram = 2;
inline constexpr uint64_t kArticulationHistogram = 3;
inline constexpr uint64_t kLayerHistogram = 4;
inline constexpr uint64_t kSampleRates = 5;
inline constexpr uint64_t kBitDepths = 6;
inline constexpr uint64_t kChannelCounts = 7;
inline constexpr uint64_t kTotalFrames = 8;
inline constexpr uint64_t kThumbnail = 12;
inline constexpr uint64_t kSmplBytes = 13;
inline constexpr uint64_t kPeakBytes = 14;
}  // namespace summ_key

using namespace summ_key;

// Writes the entry count as the outer array head, then one two-item array per entry; for example
// {id 3, count 5} becomes [3, 5]. Entries keep their vector order, and duplicates are written as
// given.
Bytes encodeHistogram(const std::vector<HistogramEntry>& entries) {
    CborWriter writer;
    writer.beginArray(entries.size());
    for (const HistogramEntry& entry : entries) {
        writer.beginArray(2);
        writer.writeUint(entry.id);
        writer.writeUint(entry.count);
    }
    return writer.take();
}

} // namespace

// Each element must itself be an array of exactly two items. For example, [4] or [4, 2, 1] fails
// with ModelInvalid, and the message carries `name`. Ids are neither sorted nor checked for
// repeats.
Result<std::vector<HistogramEntry>> readHistogram(CborReader& reader, const char* name) {
    ZEM_TRY_ASSIGN(uint64_t count, reader.enterArray());
    // No reservation from the declared count; entries are appended as read.
    std::vector<HistogramEntry> out;
    for (uint64_t i = 0; i < count; ++i) {
        ZEM_TRY_ASSIGN(uint64_t items, reader.enterArray());
        if (items != 2) {
            return fail(ErrorCode::ModelInvalid,
                        std::string("SUMM ") + name + " entries must be [id,count] pairs");
        }
        HistogramEntry entry;
        ZEM_TRY_ASSIGN(entry.id, reader.readUint());
        ZEM_TRY_ASSIGN(entry.count, reader.readUint());
        out.push_back(entry);
    }
    return out;
}

// Values are appended in the order read, with no sorting or removal of duplicates; a non-integer
// element fails through readUint.
Result<std::vector<uint64_t>> readUintArray(CborReader& reader) {
    ZEM_TRY_ASSIGN(uint64_t count, reader.enterArray());
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < count; ++i) {
        ZEM_TRY_ASSIGN(uint64_t v, reader.readUint());
        out.push_back(v);
    }
    return out;
}

Result<Summary> decodeSumm(ByteView payload) {
    CborReader reader(payload);
    // Keys are consumed until nextMapKey returns an empty optional, which ends the map.
    ZEM_TRY(reader.enterMap());
    Summary summary;
    for (;;) {
        ZEM_TRY_ASSIGN(std::optional<uint64_t> next, reader.nextMapKey());
        if (!next) break;
        switch (const uint64_t key = *next; key) {
        case kSampleCount: {
            ZEM_TRY_ASSIGN(summary.sample_count, reader.readUint());
            break;
        }
        case kTotalFrames: {
            ZEM_TRY_ASSIGN(summary.total_frames, reader.readUint());
            break;
        }
        case kSmplBytes: {
            ZEM_TRY_ASSIGN(summary.smpl_bytes, reader.readUint());
            break;
        }
        case kPeakBytes: {
            ZEM_TRY_ASSIGN(summary.peak_bytes, reader.readUint());
            break;
        }
        case kBandHistogram: {
            ZEM_TRY_ASSIGN(summary.band_histogram, readHistogram(reader, "band_histogram"));
            break;
        }
        case kArticulationHistogram: {
            ZEM_TRY_ASSIGN(summary.articulation_histogram,
                           readHistogram(reader, "articulation_histogram"));
            break;
        }
        case kLayerHistogram: {
            ZEM_TRY_ASSIGN(summary.layer_histogram, readHistogram(reader, "layer_histogram"));
            break;
        }
        case kSampleRates: {
            ZEM_TRY_ASSIGN(summary.sample_rates, readUintArray(reader));
            break;
        }
        case kBitDepths: {
            ZEM_TRY_ASSIGN(summary.bit_depths, readUintArray(reader));
            break;
        }
        case kChannelCounts: {
            ZEM_TRY_ASSIGN(summary.channel_counts, readUintArray(reader));
            break;
        }
        case kThumbnail: {
            ZEM_TRY_ASSIGN(ByteView thumbnail, reader.readBytes());
            // An empty byte string also fails here, so a summary without a thumbnail must leave
            // out key 12, as encodeSumm does.
            if (thumbnail.size() != kSummThumbnailBytes) {
                return fail(ErrorCode::ModelInvalid,
                            "SUMM thumbnail must be exactly " + std::to_string(kSummThumbnailBytes) +
                                " bytes; got " + std::to_string(thumbnail.size()));
            }
            summary.thumbnail.assign(thumbnail.begin(), thumbnail.end());
            break;
        }
        // Keys 9, 10, 11 and any above 14 land here and are stored as extension pairs in the order
        // read.
        default: {
            ZEM_TRY_ASSIGN(ExtensionPair pair, readExtensionPair(reader, key));
            summary.extensions.push_back(std::move(pair));
            break;
        }
        }
    }
    ZEM_TRY(reader.finish());
    // `present` is set only after the whole map and finish() succeed, so a decode that fails never
    // yields a present summary.
    summary.present = true;
    return summary;
}

Result<Bytes> encodeSumm(const Summary& summary) {
    // An empty thumbnail is allowed and simply not written; any other size must be exactly 256
    // bytes, which matches what decodeSumm accepts.
    if (!summary.thumbnail.empty() && summary.thumbnail.size() != kSummThumbnailBytes) {
        return fail(ErrorCode::ModelInvalid,
                    "SUMM thumbnail must be exactly " + std::to_string(kSummThumbnailBytes) +
                        " bytes (128 int8 min/max pairs); got " + std::to_string(summary.thumbnail.size()));
    }
    CborMapBuilder builder;
    // sample_count, total_frames, smpl_bytes and peak_bytes are written even when zero. The
    // histograms, value sets and thumbnail are written only when non-empty, so a cleared Summary
    // encodes to just those four keys plus any extensions.
    builder.addMapPair(kSampleCount, encodeCborUint(summary.sample_count));
    const std::pair<uint64_t, const std::vector<HistogramEntry>*> histograms[] = {
        {kBandHistogram, &summary.band_histogram},
        {kArticulationHistogram, &summary.articulation_histogram},
        {kLayerHistogram, &summary.layer_histogram},
    };
    for (const auto& [key, entries] : histograms) {
        if (!entries->empty()) builder.addMapPair(key, encodeHistogram(*entries));
    }
    const std::pair<uint64_t, const std::vector<uint64_t>*> valueSets[] = {
        {kSampleRates, &summary.sample_rates},
        {kBitDepths, &summary.bit_depths},
        {kChannelCounts, &summary.channel_counts},
    };
    for (const auto& [key, values] : valueSets) {
        if (!values->empty()) builder.addMapPair(key, encodeCborUintArray(*values));
    }
    builder.addMapPair(kTotalFrames, encodeCborUint(summary.total_frames));
    if (!summary.thumbnail.empty()) builder.addMapPair(kThumbnail, encodeCborBytes(summary.thumbnail));
    builder.addMapPair(kSmplBytes, encodeCborUint(summary.smpl_bytes));
    builder.addMapPair(kPeakBytes, encodeCborUint(summary.peak_bytes));
    addExtensionPairs(builder, summary.extensions);
    return builder.writeCanonicalMap();
}

namespace {

// The points per sample of a PEAK payload whose head and body size are
// sound.
Result<uint16_t> peakPointsOf(ByteView payload) {
    // The header check comes first so that the subtraction below can never wrap.
    if (payload.size() < kPeakHeaderBytes) {
        return fail(ErrorCode::ModelInvalid, "PEAK payload shorter than 8 bytes");
    }
    if (loadLe32(payload.data()) != kPeakMagic) {
        return fail(ErrorCode::ModelInvalid, "PEAK magic mismatch (want 'PKV1')");
    }
    const uint16_t points = loadLe16(payload.data() + 4);
    // A zero point count would make the stride zero and the modulo below undefined.
    if (points == 0) return fail(ErrorCode::ModelInvalid, "PEAK points_per_sample is 0");
    if (loadLe16(payload.data() + 6) != 0) {
        return fail(ErrorCode::ModelInvalid, "PEAK reserved field must be 0");
    }
    const size_t body = payload.size() - kPeakHeaderBytes;
    const size_t stride = 2 * static_cast<size_t>(points);
    // Worked example: 512 points give a 1024-byte stride, so a 3072-byte body holds three samples
    // and a 3000-byte body fails. A header with an empty body passes, because 0 is a multiple of
    // any stride.
    if (body % stride != 0) {
        return fail(ErrorCode::ModelInvalid, "PEAK body " + std::to_string(body) +
                                                 " bytes is not a multiple of the per-sample stride " +
                                                 std::to_string(stride));
    }
    return points;
}

} // namespace

Result<PeakTable> decodePeak(ByteView payload) {
    ZEM_TRY_ASSIGN(const uint16_t points, peakPointsOf(payload));
    PeakTable table;
    table.points_per_sample = points;
    // Copies the body only; the 8 header bytes are not kept in the table.
    table.peaks.assign(payload.begin() + kPeakHeaderBytes, payload.end());
    return table;
}

Result<PeakTable> decodePeak(Bytes&& payload) {
    ZEM_TRY_ASSIGN(const uint16_t points, peakPointsOf(payload));
    PeakTable table;
    table.points_per_sample = points;
    // The payload buffer is moved in and its header erased in place, which shifts the body down
    // inside the same allocation rather than copying it into a new one.
    table.peaks = std::move(payload);
    table.peaks.erase(table.peaks.begin(), table.peaks.begin() + kPeakHeaderBytes);
    return table;
}

Result<Bytes> encodePeak(const PeakTable& table) { return encodePeak(table.points_per_sample, table.peaks); }

Result<Bytes> encodePeak(uint16_t pointsPerSample, ByteView peaks) {
    // These checks mirror peakPointsOf, so any payload this encoder builds passes decodePeak.
    if (pointsPerSample == 0) {
        return fail(ErrorCode::ModelInvalid, "PEAK points_per_sample must be nonzero");
    }
    const size_t stride = 2 * static_cast<size_t>(pointsPerSample);
    if (peaks.size() % stride != 0) {
        return fail(ErrorCode::ModelInvalid, "PEAK data size " + std::to_string(peaks.size()) +
                                                 " is not a multiple of the per-sample stride " +
                                                 std::to_string(stride));
    }
    Bytes out;
    // Reserving the full size first lets resize and the final insert share one allocation.
    out.reserve(kPeakHeaderBytes + peaks.size());
    // resize zero-fills the header, and the three stores below then set the magic, the point count
    // and the zero reserved field.
    out.resize(kPeakHeaderBytes);
    storeLe32(out.data(), kPeakMagic);
    storeLe16(out.data() + 4, pointsPerSample);
    storeLe16(out.data() + 6, 0);
    out.insert(out.end(), peaks.begin(), peaks.end());
    return out;
}

} // namespace vt6::fmt
