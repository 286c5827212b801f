// Importing audio into the open zem: the choosers, the job on the worker,
// its end on the message thread, and file drags over the window.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/file_choosers.hpp"
#include "app/import_placing.hpp"
#include "app/main_component.hpp"
#include "editor/ui/user_messages.hpp"

namespace vt6::maker {

namespace {

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

// The name of a definition or group by index, empty when out of range.
template <class List>
juce::String nameAt(const List& list, int index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return {};
    return utf8(list[static_cast<size_t>(index)].name);
}

// A dynamic group's name as the editor shows it, empty when out of range.
juce::String groupNameAt(const ui::zemedit::logic::EditDocument& document, int index) {
    if (index < 0 || static_cast<size_t>(index) >= document.bands.size()) return {};
    return utf8(ui::zemedit::groupDisplayName(document.bands[static_cast<size_t>(index)], index));
}

// A count of samples as the texts take it: none below zero.
uint64_t counted(int64_t n) { return static_cast<uint64_t>(std::max<int64_t>(n, 0)); }

// Files of one folder named in the report at most; a folder of thousands of
// other files would otherwise fill more than a screen.
constexpr size_t kNamedPassedOver = 20;

// One line per folder without audio, each followed by the files passed over
// in it, named as any file that is not audio, in the order an import takes
// files (the folder lists them in no order of its own).
juce::StringArray foldersWithoutAudioLines(const std::vector<FolderWithoutAudio>& folders) {
    juce::StringArray lines;
    for (const auto& folder : folders) {
        lines.add(utf8(noAudioFilesText(folder.folder.getFullPathName().toStdString())));
        auto passed = folder.passedOver;
        std::stable_sort(passed.begin(), passed.end(), [](const juce::File& a, const juce::File& b) {
            return a.getFullPathName().compareNatural(b.getFullPathName(), false) < 0;
        });
        const size_t named = std::min(passed.size(), kNamedPassedOver);
        for (size_t i = 0; i < named; ++i)
            lines.add(utf8(importRefusalText(6, passed[i].getFileName().toStdString())));
        if (passed.size() > named)
            lines.add(utf8(moreNotAudioText(passed.size() - named)));
    }
    return lines;
}

}  // namespace

void MainComponent::chooseImport(bool folder) {
    if (overlay_ == nullptr || busy_) return;
    FileChooserRequest request;
    if (folder) {
        // The framework's default place, the working folder, named: without
        // a start the system's dialog (zenity) opens on its recent files,
        // where a folder's typed path is not taken.
        request = {utf8(importFolderTitle()), juce::File::getCurrentWorkingDirectory(), "*",
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories};
    } else {
        request = {utf8(importSamplesTitle()), juce::File(), audioFormats_.getWildcardForAllFormats(),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::canSelectMultipleItems};
    }
    juce::Component::SafePointer<MainComponent> safe(this);
    launchFileChooserForMany(fileChooser_, request, [safe](const ChosenFiles& chosen) {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        std::vector<juce::File> files;
        for (const auto& file : chosen.files)
            if (file != juce::File()) files.push_back(file);
        // Files the dialog's answer may not have meant are named in the report.
        juce::StringArray notes, notePaths;
        if (!chosen.doubtful.isEmpty()) {
            std::vector<std::string> paths;
            for (const auto& file : chosen.doubtful) {
                paths.push_back(file.getFullPathName().toStdString());
                notePaths.add(file.getFullPathName());
            }
            notes.add(utf8(dialogAnswerInDoubtText(paths)));
        }
        if (!files.empty()) self->import(std::move(files), -1, std::move(notes), std::move(notePaths));
    });
}

void MainComponent::import(std::vector<juce::File> files, int targetGroup, juce::StringArray notes,
                           juce::StringArray notePaths) {
    if (overlay_ == nullptr || busy_) return;
    auto& document = overlay_->document();
    const ImportPage page{document.pageLayer, document.pageArticulation};
    if (page.layer < 0 || page.articulation < 0) {
        showMessage(utf8(selectDestinationTitle()), utf8(selectDestinationText()));
        return;
    }
    holdKeyboardForJob();
    busy_ = true;
    importing_ = true;
    cancelFlag_ = false;
    filesDone_ = 0;
    filesTotal_ = 0;
    setStatus(importProgressText(0, 0));
    updateButtons();
    if (worker_.joinable()) worker_.join();

    // The job sees copies only: the keys whose samples are still in the
    // document, and the trim settings as they are now.
    ImportJobRequest request;
    request.files = std::move(files);
    request.page = page;
    for (const auto& [key, uid] : importedKeys_)
        if (document.sampleByUid(uid) != nullptr) request.alreadyImported.insert(key);
    request.trim = ImportTrimSettings{settings_.trimSilence, settings_.startThresholdDb, settings_.endThresholdDb};
    request.targetGroup = targetGroup;

    juce::Component::SafePointer<MainComponent> safe(this);
    worker_ = std::thread([this, safe, page, request = std::move(request), notes = std::move(notes),
                           notePaths = std::move(notePaths)] {
        // The destructor sets the cancel flag and joins before these go.
        auto result = runImportJob(request, [this] { return cancelFlag_.load(); }, filesDone_, 0, &filesTotal_);
        if (!notes.isEmpty()) {
            juce::StringArray lines = notes;
            lines.addArray(result->reportLines);
            result->reportLines = lines;
            result->reportPaths.addArray(notePaths);
        }
        juce::MessageManager::callAsync([safe, result, page] {
            if (auto* self = safe.getComponent()) self->finishImport(result, page);
        });
    });
}

void MainComponent::finishImport(std::shared_ptr<ImportResult> result, ImportPage page) {
    if (worker_.joinable()) worker_.join();
    busy_ = false;
    importing_ = false;
    giveKeyboardBackAfterJob();
    if (overlay_ == nullptr) {
        if (result->cancelled) showJobResult(utf8(importCanceledStatusText()));
        updateButtons();
        return;
    }
    const auto& layers = overlay_->document().layers;
    const auto& articulations = overlay_->document().articulations;
    const std::string pageName = importPageText(nameAt(layers, page.layer).toStdString(),
                                                nameAt(articulations, page.articulation).toStdString());
    if (result->cancelled) {
        // Nothing of a cancelled import enters the document; the report says
        // so instead of describing the import before.
        juce::String report = utf8(importCanceledText(pageName));
        if (!result->reportLines.isEmpty()) report += "\n\n" + result->reportLines.joinIntoString("\n");
        importReport_ = report;
        importReportPaths_ = result->reportPaths;
        showJobResult(utf8(importCanceledStatusText()));
        updateButtons();
        return;
    }

    auto& viewModel = overlay_->viewModel;
    auto& document = overlay_->document();
    const auto placement = placeImportedSamples(document, *result, page, result->targetGroup);
    const bool placedByUser = result->targetGroup >= 0;

    // Every command until the group ends joins this one undo step; with no
    // command at all, no step comes into being.
    auto& sink = overlay_->historySink;
    sink.undoManager.beginNewTransaction("Import samples");
    sink.grouping = 1;
    int imported = 0;
    int refusedForUid = 0;
    for (size_t i = 0; i < result->samples.size(); ++i) {
        auto& sample = result->samples[i];
        const int group = i < placement.groups.size() ? placement.groups[i] : -1;
        // The job encoded and hashed the audio; here it is only adopted.
        auto audio = i < result->audio.size()
                         ? std::move(result->audio[i])
                         : ui::zemedit::logic::preparePcmForAdd(std::move(sample.samples), sample.channels,
                                                                sample.sampleRate);
        const uint64_t uid = viewModel.addPreparedSample(
            sample.name, std::move(audio), sample.rms, static_cast<uint32_t>(page.layer),
            static_cast<uint32_t>(page.articulation), group, sample.hitLevel, placedByUser);
        if (uid == 0) {
            if (document.uidsExhausted()) ++refusedForUid;
            continue;
        }
        // The whole decoded audio stays; the trim only sets the playback bounds.
        if (const auto* record = document.sampleByUid(uid);
            record != nullptr && (record->regionStart != static_cast<uint64_t>(sample.trimStart) ||
                                  record->regionEnd != static_cast<uint64_t>(sample.trimEnd))) {
            ui::zemedit::logic::SampleAudioState state{record->sampleRate,
                                                       record->bits,
                                                       record->channels,
                                                       record->frames,
                                                       record->key13Value,
                                                       record->audioRevision,
                                                       static_cast<uint64_t>(sample.trimStart),
                                                       static_cast<uint64_t>(sample.trimEnd),
                                                       record->plainHash,
                                                       record->plainHashPresent,
                                                       fmt::HitLevel::unmeasured()};
            document.replaceAudio(uid, state);
        }
        ++imported;
        importedKeys_[importKey(sample.path, page)] = uid;
    }
    sink.endGroup();
    overlay_->rebuildStructure();
    overlay_->notifyDirtyChanged();

    if (refusedForUid > 0)
        result->reportLines.add(utf8(sampleIdsUsedUpText(counted(refusedForUid))));
    const juce::StringArray folderLines = foldersWithoutAudioLines(result->foldersWithoutAudio);
    juce::StringArray lines = folderLines;
    lines.addArray(result->reportLines);
    const bool hasLines = !lines.isEmpty();

    juce::String report;
    if (result->samples.empty() && result->reportLines.isEmpty() && !folderLines.isEmpty()) {
        // Only folders without audio: no file was even tried.
        report = lines.joinIntoString("\n");
    } else {
        const bool inGroup =
            result->targetGroup >= 0 && static_cast<size_t>(result->targetGroup) < document.bands.size();
        const std::string group = inGroup ? groupNameAt(document, result->targetGroup).toStdString() : std::string();
        report = utf8(importedIntoText(counted(imported), pageName, inGroup ? &group : nullptr));
        if (placement.keptInMiddle > 0) report += "\n" + utf8(keptInMiddleText(counted(placement.keptInMiddle)));
        if (hasLines) report += "\n\n" + lines.joinIntoString("\n");
    }
    importReport_ = report;
    importReportPaths_ = result->reportPaths;
    for (const auto& folder : result->foldersWithoutAudio) importReportPaths_.add(folder.folder.getFullPathName());

    showJobResult(utf8(importedStatusText(counted(imported), hasLines)));
    updateButtons();
    if (imported == 0 || hasLines) showMessage(utf8(importReportTitle()), report, importReportPaths_);
}

bool MainComponent::isInterestedInFileDrag(const juce::StringArray&) {
    return !busy_ && overlay_ != nullptr && overlay_->sampleEditor == nullptr;
}

void MainComponent::fileDragEnter(const juce::StringArray& files, int x, int y) {
    statusBeforeDrag_ = statusLine_.getText();
    fileDragMove(files, x, y);
}

void MainComponent::fileDragMove(const juce::StringArray&, int x, int y) {
    if (busy_ || overlay_ == nullptr) return;
    const int group = overlay_->bandIndexAt(overlay_->getLocalPoint(this, juce::Point<int>(x, y)));
    auto& document = overlay_->document();
    document.dropBand = group;
    overlay_->layoutBands();
    setStatus(group < 0 ? utf8(autoSortDropText())
                        : utf8(dropIntoGroupText(groupNameAt(document, group).toStdString())));
}

void MainComponent::fileDragExit(const juce::StringArray&) {
    if (overlay_ != nullptr) {
        overlay_->document().dropBand = -1;
        overlay_->layoutBands();
    }
    setStatus(statusBeforeDrag_);
}

void MainComponent::filesDropped(const juce::StringArray& files, int x, int y) {
    if (busy_ || overlay_ == nullptr || overlay_->sampleEditor != nullptr) return;
    const int group = overlay_->bandIndexAt(overlay_->getLocalPoint(this, juce::Point<int>(x, y)));
    overlay_->document().dropBand = -1;
    overlay_->layoutBands();
    setStatus(statusBeforeDrag_);
    std::vector<juce::File> list;
    list.reserve(static_cast<size_t>(files.size()));
    for (const auto& path : files) list.emplace_back(path);
    this->import(std::move(list), group);
}

}  // namespace vt6::maker
