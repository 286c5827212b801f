#pragma once
// The editor's own writers for a document opened from a current-format file:
// compose, gather the audio, write a new file beside the destination, add the
// physical analysis, verify that the file reopens, and only then put it in
// the destination's place. The new file is unnamed until then
// (platform::UnnamedFile; "<destination>.vt6tmp" where the file system
// refuses unnamed files), so nothing half-made is ever left beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/logic/data_source.hpp"
#include "editor/logic/edit_document.hpp"
#include "editor/logic/save_destination.hpp"
#include "format/result.hpp"
#include "format/writer.hpp"
#include "platform/file_info.hpp"

namespace vt6::ui::zemedit::logic {

struct SaveOutcome {
    std::string path;                               // the file written
    bool writtenAsNew = false;                      // the destination's asNew
    std::vector<std::string> unmatchedRoomSamples;  // room samples no direct sample matches
    // The file as named at `path`, for the next save over it to expect
    // (platform::settledStampOf).
    platform::FileStamp saved;
};

// Uids (key 1) of every sample row.
std::unordered_set<uint64_t> collectModelUids(const fmt::Zem6Model& model);
// Key 19 and, when present, key 24 uids of every sample row.
std::unordered_set<uint64_t> collectAudioUids(const fmt::Zem6Model& model);
// True when some sample row of `model` has a uid no row of `other` has.
bool hasSampleNotIn(const fmt::Zem6Model& model, const fmt::Zem6Model& other);
// Moves the first payload of `added` with `uid` to the end of `staged`;
// false when none.
bool moveFirst(std::vector<fmt::StagedPayload>& added, uint64_t uid, std::vector<fmt::StagedPayload>& staged);
// The editor encodes every payload it makes as 32-bit float PCM; a row whose
// audio it stages must say so, or a row brought back by undo (still naming
// the stored file's depth) would not describe its own payload.
void markEditorAudio(fmt::Zem6Model& model, uint64_t uid);

// Writes the document opened from `source` to `destination`. Does not mark
// the document saved.
fmt::Result<SaveOutcome> saveEdited(EditDocument& document, FileDataSource& source,
                                    const SaveDestination& destination, std::vector<fmt::StagedPayload> added,
                                    const std::string& name);

// saveEdited to the destination derived from the source; marks the document
// saved on success.
// `decided`: the file the user decided about, which the save replaces
// only while it is that file unchanged.
fmt::Result<SaveOutcome> saveInPlace(EditDocument& document, FileDataSource& source, const std::string& directory,
                                     std::vector<fmt::StagedPayload> added, const std::string& name,
                                     const std::optional<SaveTarget>& decided = std::nullopt);

// Writes a document opened from a converted legacy file, converting that
// file again for its audio. `destination` null: derived from the source, but
// never the legacy file itself. Marks the document saved on success.
fmt::Result<SaveOutcome> saveConverted(EditDocument& document, LegacyModelDataSource& source,
                                       const std::string& directory, const std::string& name,
                                       std::vector<fmt::StagedPayload> added, const SaveDestination* destination);

// The text shown after a save whose room samples have no direct sample.
std::string savedMessage(const std::vector<std::string>& names);

// Writes `model` and `payloads` (or, with `carrySourcePath`, the audio of that
// file) into a new file beside `path`, adds the physical analysis, verifies
// it reopens and puts it in `path`'s place. Any failure leaves nothing of
// what this call made. With `expected`, the file at `path` is replaced only
// while it is that file unchanged, judged just before the rename: another
// program's change, or a file made where the name was free, fails the save
// and is kept. `saved` (when given) takes the file as named at `path`, once
// nothing of this call holds it open (platform::settledStampOf).
fmt::Result<fmt::Unit> writeAndReplace(const std::string& path, const fmt::Zem6Model& model,
                                       const std::vector<fmt::StagedPayload>& payloads,
                                       const fmt::WriteOptions& options, uint8_t drumType,
                                       const std::string& carrySourcePath, const fmt::ReadPolicy& carryPolicy,
                                       const std::optional<platform::FileStamp>& expected = std::nullopt,
                                       platform::FileStamp* saved = nullptr);

// Test seam: called after each step of writeAndReplace has succeeded, with
// the path that opens the new file; a failure it returns is that step's
// failure.
enum class SaveStep { Written, Analysed, Verified };
using SaveStepHook = fmt::Result<fmt::Unit> (*)(SaveStep step, const std::string& temporaryPath);
void setSaveStepHookForTesting(SaveStepHook hook) noexcept;
// Test seam: when set, opening the written file after a save fails.
void setReopenFailsForTesting(bool fails) noexcept;

} // namespace vt6::ui::zemedit::logic
