#pragma once
// Writes a save's export over its target without ever damaging the target:
// a new file is written unnamed beside the target and synced, analysed, read
// back through its descriptor and checked chunk by chunk, and only then put
// in the target's place, the folder synced after (platform::UnnamedFile).
// Runs on the shell's worker thread; plain C++ so tests can drive and fail
// each step.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/save_model.hpp"
#include "editor/logic/save_target.hpp"
#include "format/export.hpp"
#include "format/writer.hpp"
#include "platform/file_access.hpp"
#include "platform/file_attributes.hpp"
#include "platform/file_info.hpp"
#include "platform/write_status.hpp"

namespace vt6::maker {

// Save result codes beyond those of the save model.
inline constexpr int kSaveCannotWrite = 6;
// Where the folder's file system refuses unnamed files and the save's file
// is a named temporary: another program replaced that temporary before it
// could take the target's place; neither that file nor the target was
// touched.
inline constexpr int kSaveTemporaryReplaced = 8;
// The target's folder lets only a file's owner replace it (its sticky bit
// is set) and the target is another user's (the folder not the saver's
// either): only its owner may put a file in its place. Known before
// anything is written, and said after a refused rename. The target is as
// it was, and nothing the save made is left.
inline constexpr int kSaveOwnerOnlyFolder = 9;
// The target is a file this user may not write, and replacing it was not
// agreed to (or it changed after the user agreed): it was not touched.
inline constexpr int kSaveNotAgreed = 10;
// The target is no longer the file the save was to replace (the one the
// user last saw or agreed about, or no file for a name that was free):
// another program changed, replaced, removed or made it meanwhile. It was
// left as it is.
inline constexpr int kSaveChangedOnDisk = 11;

// The steps of a save, each one finished before the next starts.
enum class SaveStep {
    created,   // the new file exists and took a first synced block
    written,   // the new file holds the complete file, synced
    analysed,  // the physical analysis was written into it (runSaveJob:
               // computed, before the file is written)
    verified,  // every chunk read back and compared with the export
    replaced,  // the new file put at the target and the folder synced
};

// Test seam: asked after each step; false fails the job there as an I/O
// fault would. Null: every step goes on.
using SaveStepCheck = std::function<bool(SaveStep)>;

// The temporary sibling of a target: its stem + "_temp" + 16 random hex
// digits + its extension, in its folder (a backslash is part of the name).
// The name a save's file has where unnamed files are refused.
std::string temporarySiblingFor(const std::string& target);

// Reads the file at `path` back with every check of a read, reads every
// chunk, and compares its sample uids and each AUDI payload with `exported`.
// 0 when they agree, else 6. Chunks are checked on `threads` threads (0: the
// default pool, up to four); the answer never depends on the count.
int verifyWrittenFile(const std::string& path, const fmt::Export& exported, unsigned threads = 0);

// Threads the read-back check uses by default: one per hardware thread, at
// most four (more only queue on the same disk).
unsigned defaultVerifyThreads();

// Where a running save is: its phase, and how many of the phase's steps
// (samples, or chunks read back) of how many are done.
enum class SavePhase { measuring, analysing, writing, verifying, replacing };
struct SaveProgress {
    SavePhase phase = SavePhase::measuring;
    size_t done = 0;
    size_t total = 0;
};
// Called on the job's threads, often; must be cheap and thread-safe.
using SaveProgressFn = std::function<void(const SaveProgress&)>;

// The share of the whole job, 0 to 100, that `progress` stands for: the
// phases in order, each weighted by what it costs.
int saveProgressPercent(const SaveProgress& progress);

// Threads a save builds and checks samples on: one per processor the
// program may run on, at most sixteen, of which at most four make and read
// back the payloads while the file is written. Each holds at most four
// samples' audio at a time while measuring (a few MiB, or one larger
// sample), one while writing.
unsigned saveWorkerThreads();

// The shell's save job, on its worker thread, from a composed plan:
// 1. creates the new file beside the target and syncs a first block into
//    it, so a folder that cannot be written to or a full disk fails (6)
//    before any audio is read;
// 2. reads and measures every sample on the pool (4 when a sample's audio
//    cannot be read), keeping only the rows, peaks and payload sizes; then
//    indexes the groups (5 when they do not index);
// 3. computes the physical analysis from the audio (5 when it fails);
// 4. writes the complete file once: each payload is built and hashed on the
//    pool as the writer reaches it and released once written, so at most one
//    payload per worker is held beyond the document (small ones in batches of
//    up to 1 MiB per worker); a payload that is its stored chunk byte for
//    byte keeps that chunk's verified checks instead of being hashed again;
//    each chunk is read back from the file as soon as the writer has put it
//    there and compared byte for byte with what was made (a taken-over
//    chunk's checks computed again from its bytes), and only then released;
// 5. opens the file again with every check of a read, reads every other
//    chunk with all its checks, and holds each audio chunk's directory entry
//    to the chunk read back; 6. replaces the target.
// The file is byte for byte what writeExportOver writes for the export
// buildExport makes from the same plan and audio. On failure the target is
// as it was and nothing the job created remains (8 instead of 6 when a named
// temporary was replaced by another program's file, 9 when the folder lets
// only the target's owner replace it, known before anything is written,
// 10 when the target is a file this user may not write and is not the one
// `agreedUnwritable`, the file the user agreed to replace, stamps, 11 when
// `expected` is given and the target, when the job first looks at it or
// just before the rename, is not that file unchanged). On success `stored`
// (when given) takes what the file holds of each sample's audio.
// `outcome` (when given) takes what the code does not say.
struct SaveWriteOutcome {
    // Code 6: the errno of the step that failed (a write, a wait for
    // written bytes, a sync, a read-back, the naming); 0 where the system
    // gave none (bytes that read back different, a file that did not
    // verify).
    int osError = 0;
    // Code 6: the step of the new file that failed (ReadBack where a chunk
    // read back other bytes than were written and the system said nothing;
    // None where the failure was not the file's own otherwise).
    platform::WriteStep failedStep = platform::WriteStep::None;
    // Code 0: the file as named at the target, for the next save to expect,
    // taken once the job's descriptors are closed and the file system is
    // done with the file's other names (platform::settledStampOf).
    platform::FileStamp saved;
    // Code 0 over an existing file: what of its access list and attributes
    // the new file could not take.
    std::vector<platform::AttributeNotKept> notKept;
    // Code 0 over an existing file whose owner or group it could not keep.
    platform::OwnerChange ownerChange;
};
int runSaveJob(const std::string& target, SaveModelPlan plan, const SaveAudioSource& audio,
               const SaveProgressFn& progress = {}, const SaveStepCheck& check = {}, unsigned threads = 0,
               std::vector<ui::zemedit::logic::StoredSampleFacts>* stored = nullptr,
               SaveWriteOutcome* outcome = nullptr, std::optional<platform::FileStamp> agreedUnwritable = std::nullopt,
               std::optional<platform::FileStamp> expected = std::nullopt);

// The job for an export held whole in memory (its payloads built already):
// the file written, rewritten with the analysis, read back and put in
// place; runSaveJob writes the same bytes. 0 on success; 5 when the writer
// refuses the model or the analysis fails; 6 when writing, verifying or
// replacing fails (8 and 9 as for runSaveJob). On failure the target is as it was,
// and nothing the job made remains.
int writeExportOver(const std::string& target, const fmt::Export& exported, const SaveStepCheck& check = {});

// How the shell's save ended: refused while composing (a code, or notes
// on room samples, and nothing written), or written (code 0) or not; with
// the room samples the linking moved into their direct samples' groups.
struct SaveJobResult {
    int code = kSaveOk;
    std::string refusal;             // a refusal's own text; empty: the code's
    std::string unreadableSample;    // code 4: the name of the sample whose audio failed, if known
    int osError = 0;                 // code 6: the system's reason, as SaveWriteOutcome
    platform::WriteStep failedStep = platform::WriteStep::None;  // code 6: as SaveWriteOutcome
    platform::FileStamp savedStamp;  // code 0: the file as named, as SaveWriteOutcome::saved
    // Written over a file: what of its attributes the new file could not take.
    std::vector<platform::AttributeNotKept> notKept;
    platform::OwnerChange ownerChange;  // written over a file whose owner or group it could not keep
    std::vector<std::string> notes;  // room samples to match; nothing written
    std::vector<ui::zemedit::logic::RoomGroupMove> roomMoves;
    // Written: what the file holds of each sample's audio, which the
    // document takes when it settles.
    std::vector<ui::zemedit::logic::StoredSampleFacts> storedFacts;
    std::string storedName;  // written: the instrument name the file holds
    // Written: the band list the file holds, for the document to judge its
    // next edits against.
    std::vector<fmt::BandDef> writtenBands;
    // The copy of the document the save composed, when its caller keeps it
    // for the document to settle against (settleSavedCopy).
    std::shared_ptr<const ui::zemedit::logic::EditDocument> saved;
};

// The file a save replaces as the user decided about it: the one record
// of both save roads (save_target.hpp).
using SaveTarget = ui::zemedit::logic::SaveTarget;

// What is at the place a save is to go, looked at once: what the refusals
// and questions before the save read, and the target the save carries.
struct SaveTargetLook {
    // The path with its links followed, the file there now as `expected`
    // (a record that does not exist: the name is free), and whether only
    // its owner may replace it.
    SaveTarget target;
    // Not empty: nothing can be put there (a folder, pipe or device, or
    // links that loop), and why; `target.path` is then the path as given.
    std::string unreplaceable;
    // The system marks the file so that nobody may replace or change it.
    bool marked = false;
    // A file this user may not write: what replacing it changes, as the
    // question words it, about the file `target.expected` records.
    std::optional<platform::Takeover> takeover;
    // SAVE AS chose it, for a refusal's words (SAVE AS, not a save of the
    // open file, decides about it again).
    bool chosenBySaveAs = false;
};
SaveTargetLook lookAtSaveTarget(const std::string& chosen);
// Test seam: called with the path between the record and the takeover's
// look of each try of lookAtSaveTarget, where another program may change
// the file. Null: nothing.
void setBetweenSaveTargetLooksForTesting(void (*hook)(const std::string& path)) noexcept;

// The shell's whole save on its worker thread: composeSaveModel of the
// document (a copy no other thread touches) and the source model, then
// runSaveJob onto `target`. A sample whose own audio cannot be read is named
// in the refusal. Nothing is written while composing refuses or notes stand.
SaveJobResult composeAndRunSave(const ui::zemedit::logic::EditDocument& document, const fmt::Zem6Model& source,
                                const std::string& baseName, const SaveTarget& target, const SaveAudioSource& audio,
                                const SaveProgressFn& progress = {});

} // namespace vt6::maker
