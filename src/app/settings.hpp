#pragma once
// The program's only persistent configuration: import trimming and the audio
// output device, in one properties file; and the window that edits them.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "widgets/buttons.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {

inline constexpr std::array<int, 9> kTrimStartChoices{-24, -30, -36, -42, -48, -54, -60, -66, -72};
inline constexpr std::array<int, 11> kTrimEndChoices{-60, -66, -72, -78, -84, -90, -96, -102, -108, -114, -120};

// The nearest allowed threshold; ties keep the earlier (nearer 0 dB) value.
int snapTrimStartDb(int value);
int snapTrimEndDb(int value);
// "−60 dB" with the true minus sign.
std::string formatWholeDb(int value);

// $XDG_CONFIG_HOME (else ~/.config) / Quellmoor/ZemMaker/ZEM Rivir.settings
juce::File settingsFileLocation();

// The values live here for the whole run, whatever becomes of the file: a
// change that cannot be written still holds until the program ends. A file
// that is there but cannot be read is left as it is (the user may mend it),
// and the defaults are used.
class SettingsStore {
public:
    SettingsStore();
    explicit SettingsStore(const juce::File& file);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    void saveTrim();
    void saveAudioDevice(juce::AudioDeviceManager& manager);
    std::unique_ptr<juce::XmlElement> audioDeviceState();

    // What went wrong with the file that the user has not been told: why it
    // could not be read at start, or why the latest write failed. Empty when
    // nothing is untold; taking it counts as telling.
    juce::String takeProblem();
    // Tells a write failure as it happens; true when the user was told.
    // Told once: the same failure again is not told again until a write has
    // succeeded. Untold (no teller, or it returns false), it waits for
    // takeProblem or the next failure.
    std::function<bool(const juce::String& sentence)> onProblem;

    bool trimSilence = false;
    int startThresholdDb = -60;
    int endThresholdDb = -90;

    juce::PropertiesFile& file() noexcept { return file_; }

private:
    void saveNow();
    void tell(const juce::String& sentence);

    juce::File location_;
    // Why the file at the location could not be read; empty when it was
    // read or is absent.
    juce::String unreadable_;
    juce::PropertiesFile file_;
    juce::String told_;
    juce::String untold_;
};

void fillStartThresholdBox(juce::ComboBox& box, int storedDb);
void fillEndThresholdBox(juce::ComboBox& box, int storedDb);

class SettingsWindow : public juce::DialogWindow {
public:
    class Content : public juce::Component {
    public:
        Content(SettingsStore& store, juce::AudioDeviceManager& devices, std::function<void()> done);
        void resized() override;

        juce::ToggleButton trimToggle;
        juce::Label startLabel, endLabel;
        juce::ComboBox startBox, endBox;
        juce::AudioDeviceSelectorComponent deviceSelector;
        ui::widgets::V6Button doneButton{"DONE", 0};

    private:
        void updateBoxesEnabled();

        SettingsStore& store_;
        std::function<void()> done_;
    };

    SettingsWindow(SettingsStore& store, juce::AudioDeviceManager& devices, juce::Component* centreAround);
    void closeButtonPressed() override;
    // When the window is hidden while it has the keyboard (DONE, Escape,
    // its close button), `back` hands the keyboard back.
    void returnKeyboardOnClose(ui::widgets::KeyboardReturn back) { keyboardReturn_ = std::move(back); }
    void visibilityChanged() override;
    Content& content();

private:
    std::optional<ui::widgets::KeyboardReturn> keyboardReturn_;
};

}  // namespace vt6::maker
