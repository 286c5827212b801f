/*
 * Writes an edited document to a file and puts it in place of the destination. saveEdited composes
 * the model from the document and the source model, then picks one of two ways to supply audio. It
 * gathers payloads itself when samples were added, removed or given new audio; otherwise it copies
 * them straight from the source file. writeAndName writes into an unnamed file beside the target,
 * rewrites it with the physical analysis, and checks that it reads back. Only then does it name
 * the file at the target, and only while the expected stamp still holds. After a write succeeds,
 * the document takes the written facts through takeWrittenFile. A test hook can stop the save
 * after each step.
 */
#include "editor/logic/save_writers.hpp"

#include <algorithm>
#include <utility>

#include "analysis/physical_pass.hpp"
#include "editor/logic/compose.hpp"
#include "editor/logic/save_settle.hpp"
#include "format/framing.hpp"
#include "format/reader.hpp"
#include "platform/file_content.hpp"
#include "platform/paths.hpp"
#include "platform/unnamed_file.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using fmt::ErrorCode;
using fmt::Result;
using fmt::StagedPayload;
using fmt::Unit;

// Null in normal runs. When it is set, stepDone returns the hook's result, so an error there stops
// the save at that step, before the file is named.
SaveStepHook saveStepHook = nullptr;

Result<Unit> stepDone(SaveStep step, const std::string& temporaryPath) {
    if (saveStepHook != nullptr) return saveStepHook(step, temporaryPath);
    return {};
}

} // namespace

void setSaveStepHookForTesting(SaveStepHook hook) noexcept { saveStepHook = hook; }

// Moves the first payload with `uid` out of `added` and appends it to `staged`. When no payload
// matches, both vectors stay as they were and false is returned. If `added` holds a uid twice,
// only the first is taken.
bool moveFirst(std::vector<StagedPayload>& added, uint64_t uid, std::vector<StagedPayload>& staged) {
    const auto it = std::find_if(added.begin(), added.end(), [&](const StagedPayload& p) { return p.uid == uid; });
    if (it == added.end()) return false;
    staged.push_back(std::move(*it));
    added.erase(it);
    return true;
}

// Every row with that uid is set to 32 bits, so the file marks its audio as the editor's own
// rather than the source's.
void markEditorAudio(fmt::Zem6Model& model, uint64_t uid) {
    for (fmt::SmplEntry& row : model.samples)
        if (row.uid == uid) row.bits = 32;
}

std::unordered_set<uint64_t> collectModelUids(const fmt::Zem6Model& model) {
    std::unordered_set<uint64_t> out;
    for (const fmt::SmplEntry& row : model.samples) out.insert(row.uid);
    return out;
}

// Takes each row's AUDI uid and, where present, its AUDT uid; a source chunk outside this set is
// no longer referenced and is not copied.
std::unordered_set<uint64_t> collectAudioUids(const fmt::Zem6Model& model) {
    std::unordered_set<uint64_t> out;
    for (const fmt::SmplEntry& row : model.samples) {
        out.insert(row.audi_uid);
        if (row.audt_uid) out.insert(*row.audt_uid);
    }
    return out;
}

bool hasSampleNotIn(const fmt::Zem6Model& model, const fmt::Zem6Model& other) {
    const std::unordered_set<uint64_t> theirs = collectModelUids(other);
    return std::any_of(model.samples.begin(), model.samples.end(),
                       [&](const fmt::SmplEntry& row) { return theirs.count(row.uid) == 0; });
}

namespace {

// writeAndReplace up to the naming; `asNamed` takes the file through its
// descriptor as it was named.
Result<Unit> writeAndName(const std::string& path, const fmt::Zem6Model& model,
                          const std::vector<StagedPayload>& payloads, const fmt::WriteOptions& options,
                          uint8_t drumType, const std::string& carrySourcePath, const fmt::ReadPolicy& carryPolicy,
                          const std::optional<platform::FileStamp>& expected, platform::FileStamp& asNamed) {
    // Unnamed beside the destination until the very end, so that nothing of
    // this save is ever left there. A link at the destination stays and the
    // file it names is replaced, from its own folder; a pipe, device or
    // folder is refused.
    platform::UnnamedFile file;
    // A failure at the Target step is about the destination itself, for example a pipe, device or
    // folder. Any other failure is about the temporary name.
    if (const platform::WriteStatus made = file.createFor(path, platform::fileNamePart(path) + ".vt6tmp"); !made.ok()) {
        if (made.failedStep == platform::WriteStep::Target)
            return fmt::fail(ErrorCode::WriteIo, "cannot replace '" + path + "': " + made.reason);
        return fmt::fail(ErrorCode::WriteIo, "cannot open '" + path + ".vt6tmp' for writing: " + made.reason);
    }
    // With a stamp, the naming only goes ahead while the destination still matches it; without
    // one, the naming is unguarded.
    if (expected) file.replaceOnlyWhileStill(*expected);
    // An empty carrySourcePath means the caller supplies every payload. Otherwise the payloads are
    // copied from that source file under carryPolicy, and `payloads` is not used.
    Result<Unit> written =
        carrySourcePath.empty()
            ? fmt::writeZem6Into(file, path + ".vt6tmp", model, payloads, options)
            : fmt::writeZem6WithSourcePayloadsInto(carrySourcePath, file, path + ".vt6tmp", model, carryPolicy);
    if (!written.ok()) return written.takeError();
    ZEM_TRY(stepDone(SaveStep::Written, file.path()));

    // The analysis rewrites the written file in place, so the read-back check that follows sees
    // the final bytes.
    ZEM_TRY(fmt::rewriteWithPhysicalAnalysis(file, drumType));
    ZEM_TRY(stepDone(SaveStep::Analysed, file.path()));

    // A file that does not read back, through its own descriptor, never
    // replaces anything.
    {
        // The reopened file is scoped to this block, so it is closed before the naming.
        Result<fmt::Zem6File> reopened = fmt::openZem6File(file.path(), fmt::ReadPolicy{});
        if (!reopened.ok()) return reopened.takeError();
    }
    ZEM_TRY(stepDone(SaveStep::Verified, file.path()));

    // The bytes as written, for the next save to tell its file by them.
    const std::optional<uint64_t> writtenDigest = platform::digestOfOpenFile(file.fd());
    const platform::WriteStatus named = file.nameAtTarget();
    // Only a failure that leaves the file unnamed is an error. If nameAtTarget reports a failure
    // but the file is named anyway, the save counts as done.
    if (!named.ok() && !file.isNamed())
        return fmt::fail(ErrorCode::WriteIo,
                         named.failedStep == platform::WriteStep::Taken
                             ? "'" + file.path() + "' was replaced by another file; nothing was renamed"
                         : named.failedStep == platform::WriteStep::Changed
                             ? "'" + path + "' changed on disk while it was being saved; nothing was replaced"
                             : "rename to '" + path + "' failed");
    asNamed = platform::writtenRecordOf(file.fd(), writtenDigest);
    return {};
}

} // namespace

Result<Unit> writeAndReplace(const std::string& path, const fmt::Zem6Model& model,
                             const std::vector<StagedPayload>& payloads, const fmt::WriteOptions& options,
                             uint8_t drumType, const std::string& carrySourcePath, const fmt::ReadPolicy& carryPolicy,
                             const std::optional<platform::FileStamp>& expected, platform::FileStamp* saved) {
    platform::FileStamp named;
    Result<Unit> written =
        writeAndName(path, model, payloads, options, drumType, carrySourcePath, carryPolicy, expected, named);
    // The new file's descriptor is closed: the record the next save expects
    // is what a look at the name sees, where that is the file named.
    if (written.ok() && saved != nullptr) *saved = platform::settledStampOf(path, named);
    return written;
}

Result<SaveOutcome> saveEdited(EditDocument& document, FileDataSource& source, const SaveDestination& destination,
                               std::vector<StagedPayload> added, const std::string& name) {
    const fmt::Zem6Model& sourceModel = source.model();
    std::vector<std::string> unmatched;
    Result<fmt::Zem6Model> composed = composeAndCheck(document, sourceModel, &unmatched);
    if (!composed.ok()) return composed.takeError();
    fmt::Zem6Model model = std::move(composed).value();
    if (!name.empty()) model.metadata.name = name;
    if (destination.asNew) {
        auto& ext = model.metadata.extensions;
        ext.erase(std::remove_if(ext.begin(), ext.end(),
                                 [](const fmt::ExtensionPair& p) { return p.key == fmt::kPublisherCertMtadKey; }),
                  ext.end());
    }

    // Gathering is needed when a row is new, when the row counts differ (10 source rows against 9
    // now), or when audio is pending. Otherwise staged stays empty and the source path carries
    // every payload.
    const bool gather = hasSampleNotIn(model, sourceModel) || model.samples.size() != sourceModel.samples.size() ||
                        document.hasPendingAudio();
    fmt::WriteOptions options;
    options.legacyOrigin = model.metadata.legacy.has_value();
    std::vector<StagedPayload> staged;
    if (gather) {
        std::unordered_set<uint64_t> replaced;
        for (const fmt::SmplEntry& row : sourceModel.samples) {
            const EditSample* s = document.sampleByUid(row.uid);
            // Rows deleted from the document, or whose audio has not changed since the last save,
            // keep the source's chunk.
            if (s == nullptr || s->audioRevision == s->savedAudioRevision) continue;
            if (!moveFirst(added, row.uid, staged))
                return fmt::fail(ErrorCode::ModelInvalid,
                                 "edited sample uid " + std::to_string(row.uid) + " has no audio payload");
            markEditorAudio(model, row.uid);
            // The old chunk uids of replaced audio are recorded so that the copy loop below skips
            // them; the new payload takes their place.
            replaced.insert(row.audi_uid);
            if (row.audt_uid) replaced.insert(*row.audt_uid);
        }
        const std::unordered_set<uint64_t> live = collectAudioUids(model);
        // Copies each AUDI or AUDT chunk that a row still references and that is not replaced. A
        // read error ends the save before anything is written.
        for (const fmt::ChunkRecord& chunk : source.file().chunks) {
            if (chunk.tag != fmt::kTagAUDI && chunk.tag != fmt::kTagAUDT) continue;
            if (live.count(chunk.uid) == 0 || replaced.count(chunk.uid) != 0) continue;
            Result<fmt::Bytes> bytes = source.file().readChunk(chunk);
            if (!bytes.ok()) return bytes.takeError();
            staged.push_back(StagedPayload{chunk.uid, chunk.tag, std::move(bytes).value()});
        }
        const std::unordered_set<uint64_t> sourceUids = collectModelUids(sourceModel);
        // Rows the source lacks are new in this save; each must have its payload in `added`, or
        // the save is refused as ModelInvalid.
        for (const fmt::SmplEntry& row : model.samples) {
            if (sourceUids.count(row.uid) != 0) continue;
            if (!moveFirst(added, row.uid, staged))
                return fmt::fail(ErrorCode::ModelInvalid, "added sample uid " + std::to_string(row.uid) +
                                                              " has no audio payload - FROM TRACK capture is not "
                                                              "available yet");
            markEditorAudio(model, row.uid);
        }
    }
    platform::FileStamp saved;
    Result<Unit> written = writeAndReplace(destination.path, model, staged, options, document.drumType,
                                           gather ? std::string() : source.path(), source.file().policy,
                                           destination.expected, &saved);
    if (!written.ok()) return written.takeError();
    // This runs only after the file has been named, so a failed save leaves the document's stored
    // facts as they were.
    takeWrittenFile(document, model);
    return SaveOutcome{destination.path, destination.asNew, std::move(unmatched), saved};
}

Result<SaveOutcome> saveInPlace(EditDocument& document, FileDataSource& source, const std::string& directory,
                                std::vector<StagedPayload> added, const std::string& name,
                                const std::optional<SaveTarget>& decided) {
    // The destination comes from the source's path and format, the directory and the name. It is
    // guarded only when the decided target names that same path.
    SaveDestination destination = deriveDestination(source.path(), source.sourceFormat(), directory, name);
    destination.expected = expectedAt(decided, destination.path);
    Result<SaveOutcome> outcome = saveEdited(document, source, destination, std::move(added), name);
    // The document is marked saved only on success, and only here; saveEdited alone leaves the
    // dirty state to its caller.
    if (outcome.ok()) document.markSaved();
    return outcome;
}

} // namespace vt6::ui::zemedit::logic
