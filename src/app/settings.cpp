#include "app/settings.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/make_directory.hpp"
#include "platform/write_file.hpp"
#include "widgets/closing_click.hpp"
#include "widgets/theme.hpp"

namespace vt6::maker {

namespace {

// Differences in 64 bits: the value comes from a user-editable file, and a
// 32-bit subtraction would overflow for values near the integer limits.
template <size_t N>
int snapTo(const std::array<int, N>& choices, int value) {
    int best = choices[0];
    int64_t bestDistance = std::llabs(static_cast<int64_t>(value) - best);
    for (int candidate : choices) {
        const int64_t distance = std::llabs(static_cast<int64_t>(value) - candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

template <size_t N>
void fillThresholdBox(juce::ComboBox& box, const std::array<int, N>& choices, int snapped) {
    for (size_t i = 0; i < N; ++i)
        box.addItem(juce::String::fromUTF8(formatWholeDb(choices[i]).c_str()), static_cast<int>(i) + 1);
    const auto found = std::find(choices.begin(), choices.end(), snapped);
    const int index = found == choices.end() ? 0 : static_cast<int>(found - choices.begin());
    box.setSelectedItemIndex(index, juce::dontSendNotification);
}

const char* const kObsoleteKeys[] = {"pairRoomsByOrder",         "filenameDynamics", "trimTailsOnImport",
                                     "autoTrimOnImport",         "trimThresholdBelowPeakDb",
                                     "trimPreRollMs",            "trimPostRollMs"};

juce::PropertiesFile::Options settingsOptions() {
    juce::PropertiesFile::Options options;
    options.applicationName = "ZEM Rivir";
    options.filenameSuffix = "settings";
    options.folderName = "Quellmoor/ZemMaker";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // The framework writes through a named temporary beside the file, which
    // a kill leaves there for good; the store writes the file itself.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

// The same document the framework writes and reads: one VALUE per key, an
// XML value as a child element, any other as the "val" attribute.
juce::MemoryBlock settingsDocument(juce::PropertiesFile& file) {
    juce::XmlElement doc("PROPERTIES");
    const juce::StringPairArray& properties = file.getAllProperties();
    for (int i = 0; i < properties.size(); ++i) {
        auto* entry = doc.createNewChildElement("VALUE");
        entry->setAttribute("name", properties.getAllKeys()[i]);
        const juce::String& value = properties.getAllValues()[i];
        if (auto child = juce::parseXML(value))
            entry->addChildElement(child.release());
        else
            entry->setAttribute("val", value);
    }
    juce::MemoryOutputStream text;
    doc.writeTo(text);
    return text.getMemoryBlock();
}

// The end of every sentence about a change that was not written.
constexpr const char* kHeldForTheRun = " The change holds until ZEM Rivir quits.";

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

// Why nothing could be written in `folder`, from the system's error, in
// words that follow "could not be saved: ".
std::string whyNotWritten(int error, const std::string& folder, const std::string& systemReason) {
    switch (error) {
        case EROFS:
            return "the folder " + folder + " is read-only";
        case EACCES:
        case EPERM:
            return "this user may not write in the folder " + folder;
        case ENOSPC:
            return "the disk holding " + folder + " is full";
        case EDQUOT:
            return "this user's disk quota is used up";
        case EIO:
            return "the disk reported an input/output error";
        case ENOTDIR:
            return "part of the path " + folder + " is a file, not a folder";
        default:
            break;
    }
    std::string reason = systemReason.empty() && error != 0 ? std::generic_category().message(error) : systemReason;
    if (reason.empty()) reason = "the system gave no reason";
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1])))
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason + " (in the folder " + folder + ")";
}

juce::String notSaved(const std::string& why) {
    return utf8("Settings could not be saved: " + why + ".") + kHeldForTheRun;
}

// Why the file at `path` cannot be read, in words that follow "could not be
// read: "; empty when it opens or is not there (a missing folder on the way
// included: there is nothing to keep, and a write says what is wrong). The
// file is only opened, never read, so a pipe put there does not block.
std::string whyUnopenable(const std::string& path) {
    const int fd = platform::openFileUtf8(path);
    const int error = errno;
    if (fd >= 0) {
        platform::closeFile(fd);
        return {};
    }
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return {};
        case EISDIR:
            return path + " is a folder, not a file";
        case EINVAL:
            return path + " is not a regular file";
        case EACCES:
        case EPERM:
            return "this user may not read " + path;
        default:
            return std::generic_category().message(error) + " (" + path + ")";
    }
}

// Creates the folders on the way to the file, outermost first. False when
// one could not be made: `error` is the system's error (0 when it gave
// none) and `failedIn` the folder it was to be made in.
bool makeFoldersFor(const juce::File& file, int& error, std::string& failedIn) {
    std::vector<juce::File> missing;
    for (juce::File folder = file.getParentDirectory();
         folder != folder.getParentDirectory() &&
         !platform::queryFileInfo(folder.getFullPathName().toStdString()).exists;
         folder = folder.getParentDirectory())
        missing.push_back(folder);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        errno = 0;
        if (platform::makeDirectory(it->getFullPathName().toStdString()) || errno == EEXIST) continue;
        error = errno;
        failedIn = it->getParentDirectory().getFullPathName().toStdString();
        return false;
    }
    return true;
}

}  // namespace

// Written at once, not after the file's own delay: another instance or a
// crash must not lose a choice the user just made. Like every other file of
// the program's, the new file is unnamed until it is whole and synced, so
// neither a kill nor a signal leaves anything beside the settings, and a
// failed write leaves the earlier file as it was (and the changes unsaved,
// for the next save to write).
void SettingsStore::saveNow() {
    const juce::ScopedLock lock(file_.getLock());
    if (!file_.needsToBeSaved() || location_ == juce::File()) return;
    const std::string path = location_.getFullPathName().toStdString();
    if (unreadable_.isNotEmpty()) {
        tell(notSaved(path + " could not be read, so it is left as it is"));
        return;
    }
    int error = 0;
    std::string failedIn;
    if (!makeFoldersFor(location_, error, failedIn)) {
        tell(notSaved(whyNotWritten(error, failedIn, {})));
        return;
    }
    const juce::MemoryBlock text = settingsDocument(file_);
    const platform::WriteStatus written =
        platform::writeWholeFile(path, std::span(static_cast<const uint8_t*>(text.getData()), text.getSize()));
    if (written.ok() || written.failedStep == platform::WriteStep::SyncFolder) {
        file_.setNeedsToBeSaved(false);
        told_.clear();
        untold_.clear();
        return;
    }
    tell(notSaved(whyNotWritten(written.osError, location_.getParentDirectory().getFullPathName().toStdString(),
                                written.reason)));
}

void SettingsStore::tell(const juce::String& sentence) {
    if (sentence == told_) return;
    if (onProblem && onProblem(sentence)) {
        told_ = sentence;
        untold_.clear();
    } else {
        untold_ = sentence;
    }
}

juce::String SettingsStore::takeProblem() {
    if (untold_.isNotEmpty()) told_ = untold_;
    return std::exchange(untold_, {});
}

int snapTrimStartDb(int value) { return snapTo(kTrimStartChoices, value); }
int snapTrimEndDb(int value) { return snapTo(kTrimEndChoices, value); }

std::string formatWholeDb(int value) {
    const int64_t wide = value;
    std::string text = wide < 0 ? "\xE2\x88\x92" + std::to_string(-wide) : std::to_string(wide);
    return text + " dB";
}

juce::File settingsFileLocation() {
    juce::File base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        base = juce::File(juce::String::fromUTF8(xdg));
    else
        base = juce::File("~/.config");
    return base.getChildFile("Quellmoor").getChildFile("ZemMaker").getChildFile("ZEM Rivir.settings");
}

SettingsStore::SettingsStore() : SettingsStore(settingsFileLocation()) {}

SettingsStore::SettingsStore(const juce::File& location)
    : location_(location),
      unreadable_(utf8(whyUnopenable(location.getFullPathName().toStdString()))),
      file_(unreadable_.isEmpty() ? location : juce::File(), settingsOptions()) {
    // An empty file holds nothing to keep; anything else that does not read
    // as settings may be the user's own work.
    if (unreadable_.isEmpty() && !file_.isValidFile() && location.getSize() > 0)
        unreadable_ = location.getFullPathName() + " is not a settings file ZEM Rivir can read";
    if (unreadable_.isNotEmpty())
        tell("Settings could not be read: " + unreadable_ +
             ". ZEM Rivir uses its defaults and leaves the file as it is.");
    trimSilence = file_.getBoolValue("trimSilenceOnImport", true);
    startThresholdDb = snapTrimStartDb(file_.getIntValue("trimStartDbOnImport", -60));
    endThresholdDb = snapTrimEndDb(file_.getIntValue("trimEndDbOnImport", -90));
    for (const char* key : kObsoleteKeys) file_.removeValue(key);
    saveNow();
}

// The framework saves nothing itself: what is still unsaved is written here.
SettingsStore::~SettingsStore() {
    onProblem = nullptr;  // nobody is left to tell
    saveNow();
}

void SettingsStore::saveTrim() {
    file_.setValue("trimSilenceOnImport", trimSilence);
    file_.setValue("trimStartDbOnImport", startThresholdDb);
    file_.setValue("trimEndDbOnImport", endThresholdDb);
    saveNow();
}

void SettingsStore::saveAudioDevice(juce::AudioDeviceManager& manager) {
    if (auto state = manager.createStateXml()) {
        file_.setValue("audioDevice", state.get());
        saveNow();
    }
}

std::unique_ptr<juce::XmlElement> SettingsStore::audioDeviceState() { return file_.getXmlValue("audioDevice"); }

void fillStartThresholdBox(juce::ComboBox& box, int storedDb) {
    fillThresholdBox(box, kTrimStartChoices, snapTrimStartDb(storedDb));
}

void fillEndThresholdBox(juce::ComboBox& box, int storedDb) {
    fillThresholdBox(box, kTrimEndChoices, snapTrimEndDb(storedDb));
}

SettingsWindow::Content::Content(SettingsStore& store, juce::AudioDeviceManager& devices, std::function<void()> done)
    : deviceSelector(devices, 0, 0, 0, 2, false, false, false, false),
      store_(store),
      done_(std::move(done)) {
    trimToggle.setButtonText("Auto-trim samples on import");
    trimToggle.setToggleState(store_.trimSilence, juce::dontSendNotification);
    trimToggle.onClick = [this] {
        store_.trimSilence = trimToggle.getToggleState();
        store_.saveTrim();
        updateBoxesEnabled();
    };
    addAndMakeVisible(trimToggle);

    startLabel.setText("Start threshold", juce::dontSendNotification);
    endLabel.setText("End threshold", juce::dontSendNotification);

    fillStartThresholdBox(startBox, store_.startThresholdDb);
    fillEndThresholdBox(endBox, store_.endThresholdDb);
    startBox.onChange = [this] {
        const int index = std::clamp(startBox.getSelectedItemIndex(), 0, static_cast<int>(kTrimStartChoices.size()) - 1);
        store_.startThresholdDb = kTrimStartChoices[static_cast<size_t>(index)];
        store_.saveTrim();
    };
    endBox.onChange = [this] {
        const int index = std::clamp(endBox.getSelectedItemIndex(), 0, static_cast<int>(kTrimEndChoices.size()) - 1);
        store_.endThresholdDb = kTrimEndChoices[static_cast<size_t>(index)];
        store_.saveTrim();
    };
    updateBoxesEnabled();

    startLabel.attachToComponent(&startBox, true);
    endLabel.attachToComponent(&endBox, true);

    addAndMakeVisible(startLabel);
    addAndMakeVisible(endLabel);
    addAndMakeVisible(startBox);
    addAndMakeVisible(endBox);
    addAndMakeVisible(deviceSelector);
    addAndMakeVisible(doneButton);
    doneButton.onClick = [this] {
        ui::widgets::swallowRestOfClick(doneButton);
        if (done_) done_();
    };
    setSize(640, 594);
}

void SettingsWindow::Content::updateBoxesEnabled() {
    startBox.setEnabled(store_.trimSilence);
    endBox.setEnabled(store_.trimSilence);
}

void SettingsWindow::Content::resized() {
    auto area = juce::Rectangle<int>(10, 10, std::max(0, getWidth() - 20), std::max(0, getHeight() - 20));
    const int w = area.getWidth();
    auto bottom = area.removeFromBottom(30);
    doneButton.setBounds(bottom.removeFromRight(90));
    area.removeFromBottom(8);

    trimToggle.setBounds(20, area.getY(), std::max(0, w - 10), 28);
    area.removeFromTop(28 + 6);
    startBox.setBounds(164, area.getY(), 120, 28);
    area.removeFromTop(28 + 6);
    endBox.setBounds(164, area.getY(), 120, 28);
    area.removeFromTop(28 + 6);
    deviceSelector.setBounds(10, area.getY(), w, std::max(0, area.getHeight()));
}

SettingsWindow::SettingsWindow(SettingsStore& store, juce::AudioDeviceManager& devices,
                               juce::Component* centreAround)
    : juce::DialogWindow("ZEM Rivir - Settings", ui::themeColour(ui::ThemeColour::panelBackground), true, true,
                         1.0f) {
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    setContentOwned(new Content(store, devices, [this] { setVisible(false); }), true);
    centreAroundComponent(centreAround, getWidth(), getHeight());
}

void SettingsWindow::closeButtonPressed() { setVisible(false); }

void SettingsWindow::visibilityChanged() {
    juce::DialogWindow::visibilityChanged();
    if (isVisible() || !keyboardReturn_) return;
    // The window the keyboard came from decides: the user may have chosen
    // another control there meanwhile, or only its activation moved it.
    std::exchange(keyboardReturn_, std::nullopt)->windowClosed();
}

SettingsWindow::Content& SettingsWindow::content() { return *static_cast<Content*>(getContentComponent()); }

}  // namespace vt6::maker
