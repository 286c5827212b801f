#pragma once
// The physical analysis that every saved file with samples carries: for each
// articulation a model of one or two representative hits, stored as one PHDM
// chunk, MTAD key 16 and a rebuilt summary. The pass reopens a freshly
// written file, analyses it and writes a synced new file beside it that
// holds the result and takes its place; the file it analyses is never
// written.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/drum_type.hpp"
#include "analysis/physical_model_set.hpp"
#include "analysis/physical_records.hpp"
#include "format/hit_level.hpp"
#include "format/mtad.hpp"
#include "format/result.hpp"

namespace vt6::platform {
class UnnamedFile;
}

namespace vt6::fmt {

// Threads, the caller included, that analyse `articulations` articulations:
// the rule of the legacy decode pool, min(max(articulations, 1),
// clamp(hardware / 3, 1, 4)), a reported 0 hardware threads taken as 1.
unsigned physicalAnalysisPoolSize(unsigned hardwareThreads, size_t articulations) noexcept;

// One entry per articulation value of the sample rows, ascending. `audio`
// gives a row's analysis audio; it is called from several threads at once.
// threads = 0 sizes the pool by physicalAnalysisPoolSize; the result does not
// depend on it.
Result<std::vector<PhysicalModelEntry>> analyzePhysicalModels(const Zem6Model& model, DrumType drumType, const Fn& audio,
                                                              unsigned threads = 0);

// How many entries analyzePhysicalModels gives for the model's rows (one per
// articulation value), or the error it gives for them.
Result<size_t> physicalModelEntryCount(const Zem6Model& model);

// The key of the PHDM chunk: stored after the audio, last of the chunks.
struct PhysicalModelChunkKey {
    uint32_t tag;
    uint32_t flags;
    uint64_t uid;
};
inline constexpr PhysicalModelChunkKey kPhysicalModelChunk{kTagPHDM, 0, 0};

// The PHDM payload of the entries, as applyPhysicalModels stores it.
Result<Bytes> encodePhysicalModelChunk(std::span<const PhysicalModelEntry> entries);

// All that applyPhysicalModels stores but the PHDM chunk, which needs only
// the entries' count: MTAD key 16 = [1, entryCount] and the summary rebuilt
// from the rows; the model is left with no PHDM chunk. For a writer that
// writes the chunk itself once the analysis is done (encodePhysicalModelChunk).
void applyPhysicalModelFrame(Zem6Model& model, size_t entryCount);

// Stores the entries in the model: one PHDM chunk last in the extra chunks,
// MTAD key 16 = [1, entry count] and the summary rebuilt from the rows. When
// the blob would pass its size limit, the entry that would pass it and every
// later one are stored without a model. On failure the model is unchanged.
Result<Unit> applyPhysicalModels(Zem6Model& model, std::span<const PhysicalModelEntry> entries);

// Analyses the file a save wrote into `file` (not named yet) and writes the
// result into a new file beside it (unnamed; named its fallback name plus
// ".physical" where unnamed files are refused), which then takes its place
// in `file`, for the same target; the first one is let go on the deferred
// closer (platform/deferred_close.hpp). A file without
// samples is left as it is. On failure `file` is as it was and nothing else
// remains.
Result<Unit> rewriteWithPhysicalAnalysis(platform::UnnamedFile& file, DrumType drumType, unsigned threads = 0);

// The same for the file at `path`: the analysed file takes its place at the
// end as a save's file does (see platform::UnnamedFile). A file without
// samples is left as it is. Any failure leaves the file byte for byte as it
// was and nothing behind.
Result<Unit> rewriteWithPhysicalAnalysis(const std::string& path, DrumType drumType, unsigned threads = 0);

} // namespace vt6::fmt
