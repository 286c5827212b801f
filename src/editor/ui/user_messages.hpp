#pragma once
// Failure texts shown to the user. The detailed cause never appears in them;
// instead each kind of failure ends with a fixed reference code, so a report
// names the failure exactly. Safe on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_access.hpp"
#include "platform/file_attributes.hpp"
#include "platform/file_info.hpp"
#include "platform/write_status.hpp"
#include "editor/logic/save_target.hpp"

namespace vt6::maker {

// The reference numbers, one per kind of failure.
enum ReferenceNumber : int {
    kRefImportUnsupportedFormat = 414,
    kRefImportUndecodable = 418,
    kRefOpenFailed = 420,
    kRefSampleAudioUnreadable = 421,
    kRefAnalysisFailed = 422,
    kRefTemporaryFolderUnwritable = 424,
    kRefOpenSourceUnreadable = 425,
    kRefWorkingCopyFailed = 426,
    kRefSaveInvalidEdits = 427,
    kRefSaveWriteFailed = 428,
    kRefImportTooLong = 429,
    kRefImportDamaged = 430,
    kRefImportSilent = 431,
    kRefImportSelectionTooLarge = 432,
    kRefSaveTemporaryReplaced = 433,
};

// n and the word that counts it: "1 sample", "2 samples", "0 samples".
std::string countText(uint64_t n, const std::string& singular, const std::string& plural);

// The 8-character text every reference code starts with.
const std::string& referencePrefix();

// message + prefix + number + ")". The only builder of reference codes.
std::string withReferenceNumber(const std::string& message, int number);

std::string openErrorText();
std::string analysisErrorText(uint32_t failedSamples);
std::string saveErrorText(uint32_t saveResultCode);
// A save that failed with `osError` at its failing step: code 6 names the
// reason where it is one a user can act on (a failing disk, a full disk, a
// folder that cannot be written to, a read-only disk, a quota), and any
// other errno in the system's own words ("The system reported: ..."), with
// the same reference; errno 0, or any other code, is saveErrorText(code).
std::string saveErrorText(uint32_t saveResultCode, int osError);
// The status after a save put `fileName` in place: "Saved " + the name, and
// what of the replaced file's access list and attributes was not kept, and
// why; then whose the file now is where its owner or group could not be
// kept, and what the former one kept (or lost, and why); and everybody
// else whose access fell, and why.
std::string savedText(const std::string& fileName, const std::vector<platform::AttributeNotKept>& notKept,
                      const platform::OwnerChange& ownerChange = {});
// The question before a save replaces `fileName` (named by its full path,
// as the overwrite question names a file), a file the system does not let
// the user write: why not, and what replacing it changes (whose the file
// becomes, who keeps or loses what), as `takeover` plans it; where the
// system refused what the model of the file allows, only that refusal.
std::string takeoverQuestionText(const std::string& fileName, const platform::Takeover& takeover);
// The question before a save replaces the file at `path`, named by its full
// path, that is there: "<path> already exists. Replace it?".
std::string alreadyExistsQuestionText(const std::string& path);
// The question before a save of the open file replaces `fileName`, which
// another program changed since it was opened or last saved, in words that
// say what `change` found: the same file with other content, maybe other
// content (its change time alone moved), or another file in its place.
std::string changedSinceOpenedQuestionText(const std::string& fileName, platform::FileChange change);
// A save that did not replace `fileName`: the user may not write it, and
// did not agree to replace it as it is now. `saveAs`: SAVE AS chose it, and
// SAVE AS is the step that decides about it again (a save of the open file
// would replace that file instead).
std::string notAgreedSaveText(const std::string& fileName, bool saveAs = false);
// What a save found at `fileName` instead of the file the user last saw or
// agreed about: that file changed (written, or another file in its place),
// deleted, or a file made where the name was free.
enum class ChangeFound { changed, deleted, made };
// When it was found: while the question about replacing it was up (found
// as the save started), as a save that asked nothing started, or while the
// zem was being saved.
enum class ChangeFoundWhen { whileAsked, asSaveStarted, whileSaving };
// A save that did not replace `fileName`, for what it found and when, with
// the step that retries it: SAVE AS where SAVE AS chose the file, else
// saving again. A deleted file is said as such: nothing of anyone's is lost.
std::string changedOnDiskText(const std::string& fileName, ChangeFound what, ChangeFoundWhen when, bool saveAs);
// The same words for what the check of a decided target found (not none).
std::string changedOnDiskText(const std::string& fileName, ui::zemedit::logic::TargetChange change,
                              ChangeFoundWhen when, bool saveAs);
// A save of the open file that did not replace `fileName`: it changed on
// disk while it was being saved.
std::string changedWhileSavingText(const std::string& fileName);
// A save that could not replace `fileName`: the system marks it so that
// nobody may replace or change it (immutable or append-only).
std::string markedFileSaveText(const std::string& fileName);
// A save refused before anything was written: `fileName` is no file a save
// may replace (a folder, pipe or device, or links that loop), `why` says
// which.
std::string unreplaceableSaveText(const std::string& fileName, const std::string& why);
// A save onto a converted or signed library the program never overwrites.
std::string saveACopyText();
// A save whose written data could not be brought to the disk (a sync or a
// wait for written bytes failed with `osError`): the system's reason.
std::string writeBackFailedText(int osError);
// A save whose new file read back other bytes than were written, with no
// error from the system: no folder rule or lack of room explains that.
std::string readBackDifferedText();
// The text of a failed or refused save of `fileName` (result `code`, the
// system's `osError` and the step of the new file that failed, as the save
// job reports them); never empty for a failure.
std::string saveFailureText(uint32_t code, int osError, platform::WriteStep failedStep, const std::string& fileName);
// Code 4 when the sample whose audio could not be read is known by name.
std::string sampleAudioSaveErrorText(const std::string& sampleName);
// A save into `folder`, which is not there (or is no folder).
std::string saveFolderMissingText(const std::string& folder);

// The remaining texts of the table, for the callers that show them.
std::string workingCopyErrorText();
// The working copy failed because `folder`, the temporary folder, is full.
std::string workingCopyFolderFullText(const std::string& folder);
// The working copy failed because `folder`, the temporary folder, is missing,
// is no folder, or cannot be written to.
std::string temporaryFolderUnwritableText(const std::string& folder);
// The working copy failed on the chosen file itself, named by `path`: it no
// longer exists there, or it cannot be read.
std::string openSourceGoneText(const std::string& path);
std::string openSourceUnreadableText(const std::string& path);
std::string sampleEditorAudioErrorText();
std::string selectionTooLargeText();
// A file the import did not reach because it stopped at 512 MB of audio.
std::string importStoppedText(const std::string& fileName);
// The system's file dialog answered one path a line, and its answer also
// names other files that are there (a name may hold a line break): `paths`
// are the files imported where another reading differs.
std::string dialogAnswerInDoubtText(const std::vector<std::string>& paths);

// One text per import kind (0 undecodable, 1 unsupported format, 2 too long,
// 3 damaged, 4 silent, 5 already on the page, 6 not audio); empty for others.
std::string importRefusalText(int kind, const std::string& fileName);

// Buttons of the program's boxes.
std::string okButtonText();
std::string cancelButtonText();
std::string saveButtonText();
std::string discardButtonText();
std::string resetButtonText();
std::string replaceButtonText();

// Titles of boxes and choosers.
std::string saveZemTitle();
std::string openZemTitle();
std::string importSamplesTitle();
std::string importFolderTitle();
std::string cannotSaveTitle();
std::string cannotOpenTitle();
std::string cannotAddSamplesTitle();
std::string convertedZemTitle();
std::string importReportTitle();
std::string matchRoomSamplesTitle();
std::string saveACopyTitle();
std::string sampleEditorTitle();
std::string selectDestinationTitle();
std::string unsavedChangesTitle();
std::string resetZemTitle();
std::string replaceZemTitle();

// The shell's window: the label of its top bar, and the program's name
// shown while no zem is open.
std::string shellHeaderText();
std::string programNameText();
// The status when the audio device could not be opened.
std::string audioUnavailableText();
// The warnings of a converted legacy zem, the first 12 of them and how
// many more there are.
std::string convertedWarningsText(const std::vector<std::string>& warnings);

// Status lines of the shell's jobs; `percent` of the samples saved so far.
std::string savingStatusText();
std::string savingProgressText(int64_t percent);
std::string openingStatusText();
std::string notSavedStatusText();
std::string importCanceledStatusText();

// A save or a change of zem asked for while the sample editor is open.
std::string sampleEditorBeforeSavingText();
std::string sampleEditorBeforeLeavingText();
// The question before leaving a zem with unsaved changes.
std::string saveChangesQuestionText();
// A save refused for room samples that match no direct sample: `notes`
// (one a line) name them; the advice fits what they found, names that do
// not match (`naming`) and samples placed by hand (`placement`).
std::string roomSamplesNotSavedText(const std::string& notes, bool naming, bool placement);
// IMPORT REPORT before anything was imported.
std::string noImportsYetText();

// Importing: the page a file goes to ("<channel> / <articulation>"), the
// report's lines and the status after the import.
std::string importPageText(const std::string& layer, const std::string& articulation);
std::string selectDestinationText();
std::string noAudioFilesText(const std::string& folder);
std::string moreNotAudioText(uint64_t more);
std::string importCanceledText(const std::string& page);
std::string sampleIdsUsedUpText(uint64_t refused);
// `imported` samples went to `page`; where any did, `group` is the dynamic
// group they were all placed in (none: sorted by their hit level).
std::string importedIntoText(uint64_t imported, const std::string& page, const std::string* group);
std::string keptInMiddleText(uint64_t kept);
std::string importedStatusText(uint64_t imported, bool seeReport);
// What a drop of files over the window does: auto-sort, or all into `group`.
std::string autoSortDropText();
std::string dropIntoGroupText(const std::string& group);

// The program's own chooser: names typed that name nothing ("There is no
// file at a." or "There are no files at a, b."; empty for none), and a
// folder named where a file was wanted.
std::string noFileAtText(const std::vector<std::string>& paths);
std::string noFolderAtText(const std::vector<std::string>& paths);
std::string folderNotFileText(const std::string& path);
// Why New Folder made no folder named `name` in `parent`, in words: `error`
// is the system's reason (errno; 0 when it gave none). A name that cannot be
// a folder's at all ("." and "..", or one holding "/") is said as such.
std::string newFolderRefusalText(const std::string& parent, const std::string& name, int error);

// The editor's own boxes, where its host leaves them to it.
std::string newZemUnsavedQuestionText();
std::string resetQuestionText();
std::string extractLiveMenuText();
std::string addFromFileMenuText();
// The live capture's count: `captured` in all, `added` by the last pull.
std::string capturedSoFarText(uint64_t captured, int added);
// The editor's save box: overwrite or save anew (`overwriteAllowed`), or,
// for a zem that must be saved anew, factory content (`fromSource`) or a
// new zem.
std::string saveNameBoxText(bool overwriteAllowed, bool fromSource);
std::string unsavedWorkFolderText();

}  // namespace vt6::maker
