/*
 * Orders audio identities for the level cache and opens, adopts or drops the document's source.
 * Every open first calls closeSource, which raises sourceGeneration and clears each per-document
 * member except the document itself. The document is then loaded from a current-format file, an
 * adopted legacy model or its defaults. openState ends as 1 when the document is ready and 2 when
 * the open or the load failed.
 */
#include "editor/logic/view_model.hpp"

#include <algorithm>

#include "platform/file_content.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

// Three-way comparison built on operator< alone, so any type with a less-than works: order(3, 5)
// is -1, order(5, 3) is 1, and two values neither less than the other give 0.
template <class T>
int order(const T& a, const T& b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// Each field decides only when all the fields before it tie: two identities with the same uid and
// revisions 1 and 2 order by revision, whatever their regions.
int compareAudioIdentity(const AudioIdentity& a, const AudioIdentity& b) noexcept {
    if (int c = order(a.uid, b.uid)) return c;
    if (int c = order(a.audioRevision, b.audioRevision)) return c;
    if (int c = order(a.regionStart, b.regionStart)) return c;
    if (int c = order(a.regionEnd, b.regionEnd)) return c;
    if (int c = order(a.frames, b.frames)) return c;
    if (int c = order(a.sampleRate, b.sampleRate)) return c;
    if (int c = order(a.channels, b.channels)) return c;
    // An identity with a hash sorts after one without; two without a hash are equal, since every
    // earlier field already tied.
    if (a.plainHash.has_value() != b.plainHash.has_value()) return a.plainHash.has_value() ? 1 : -1;
    if (!a.plainHash) return 0;
    return order(*a.plainHash, *b.plainHash);  // std::array compares bytes as unsigned
}

ZemEditViewModel::~ZemEditViewModel() { closeSource(); }

void ZemEditViewModel::closeSource() {
    // Raised before anything is dropped, so a job prepared against the closing document no longer
    // matches the generation.
    ++sourceGeneration;
    levelCache.clear();
    fileSource.reset();
    legacySource.reset();
    supersededFileSource.reset();
    supersededLegacySource.reset();
    undoSourceFile.reset();
    undoSourcePath.clear();
    destinationPath.clear();
    destinationKind = 0;
    sourceFileInfo = platform::FileInfo{};
    loadedFile.reset();
    writtenAsNewPending = false;
    sourceForcesNew = false;
    addedPayloads.clear();
    addedPcm.clear();
    audioVersions.clear();
}

bool ZemEditViewModel::openFile(const std::string& path, const fmt::ReadPolicy& policy,
                                std::optional<SaveTarget> record) {
    status = EditStatus{};
    closeSource();
    // Taken before the open: a file replaced in between then reads as
    // changed, never as the file the document was loaded from.
    const platform::FileInfo info = platform::queryFileInfo(path);
    // With the digest of its bytes: what decides, once anything about the
    // file moved, whether a save over it asks. A host's record was taken as
    // its bytes went by; the file is not read again for it.
    if (!record) record = SaveTarget{.path = path, .expected = platform::recordWithContent(path)};
    // The reader writes into a local status, so a success keeps the reset status and only a
    // failure publishes the reader's message.
    EditStatus local;
    fmt::Result<std::unique_ptr<FileDataSource>> opened = FileDataSource::open(path, local, policy);
    if (opened.ok()) {
        fileSource = std::move(opened).value();
        sourceFileInfo = info;
        loadedFile = std::move(record);
        // A source that opened but whose document would not load stays held, with openState 2.
        openState = document.load(*fileSource) ? 1 : 2;
    } else {
        status = std::move(local);
        openState = 2;
    }
    return openState == 1;
}

bool ZemEditViewModel::openLegacy(std::shared_ptr<const fmt::Zem6Model> model, std::string path) {
    status = EditStatus{};
    closeSource();
    if (!model) {
        status = EditStatus{kEditStatusOpenFailed, "legacy conversion unavailable for this zem"};
        openState = 2;
        return false;
    }
    // Taken before the source is made, as in openFile; no record is kept here, so loadedFile stays
    // empty.
    sourceFileInfo = platform::queryFileInfo(path);
    legacySource = std::make_unique<LegacyModelDataSource>(std::move(model), std::move(path));
    openState = document.load(*legacySource) ? 1 : 2;
    return openState == 1;
}

void ZemEditViewModel::newDocument() {
    closeSource();
    document.initDefault();
    openState = 1;
    status = EditStatus{};
}

ZemEditDataSource* ZemEditViewModel::activeSource() const noexcept {
    if (fileSource) return fileSource.get();
    if (legacySource) return legacySource.get();
    return nullptr;
}

// A converted model is used only when the host does not keep its own destination; otherwise the
// path is opened as a current-format file, even with a model given.
bool openFromDeps(ZemEditViewModel& viewModel, const ZemEditDeps& deps) {
    if (deps.filePath.empty()) {
        viewModel.newDocument();
        return true;
    }
    if (deps.model && !deps.keepOwnDestination) return viewModel.openLegacy(deps.model, deps.filePath);
    return viewModel.openFile(deps.filePath, fmt::ReadPolicy{}, deps.openedRecord);
}

} // namespace vt6::ui::zemedit::logic
