#pragma once

#include "editor/DeviceMidiSource.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace tevalon
{
/** The per-stream device side of the program: the settings keys, the start from a stored
    device state, the state that the settings dialog stores, and the dialog's selector. */
namespace streams
{
inline constexpr int numStreams = 4;

/** At most this many channels each way: in effect every channel a device offers. */
inline constexpr int maxChannels = 256;

inline constexpr const char* settingsDialogTitle = "Audio Settings";
inline constexpr juce::uint32 settingsDialogColour = 0xfff0ffff;
inline constexpr int settingsWidth = 500, settingsHeight = 450;

/** "Tevalon 1" ... "Tevalon 4": the stream's client in a JACK patchbay (JACK adds a number
    when the name is taken, as by a second instance). */
juce::String jackClientName (int stream);

/** A stream's device manager: its JACK devices open a client named after the stream, with a
    MIDI input port "midi_in" (cmake/juce-jack/TevalonJackMidi.h) whose events it hands the
    stream's player within the device's callback. */
class StreamDeviceManager : public juce::AudioDeviceManager, public DeviceMidiSource
{
public:
    /** Before the first device opens (before initialise()). */
    void setStream (int streamNumber) { stream = streamNumber; }

    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

    /** The events of the stream's JACK MIDI port in this cycle; none on any other device. */
    void readBlockMidi (int numSamples, Events& events) noexcept override;

private:
    int stream = 1;
};

/** "audioDeviceState1" ... "audioDeviceState4". */
juce::String deviceStateKey (int stream);

/** "Graph1" ... "Graph4". */
juce::String graphKey (int stream);

/** Opens the stream's device from its stored state, or the default device when there is none
    or it cannot be opened. Errors are not shown: the stream then simply has no device. */
void initialiseDevice (juce::AudioDeviceManager& devices, int stream, const juce::PropertiesFile& settings);

/** The manager's device state; where the manager has no chosen set-up of its own yet (a
    start on the default device), the same element describing what is open now, so that
    closing a dialog always leaves a state behind. */
std::unique_ptr<juce::XmlElement> deviceState (const juce::AudioDeviceManager& devices);

/** Stores the stream's state and writes the file at once if that changed anything. */
void storeDeviceState (const juce::AudioDeviceManager& devices, int stream, juce::PropertiesFile& settings);

/** The framework's device selector with the dialog's options, in the framework's light colours (the
    dialog's ground is azure), sized for the dialog. */
std::unique_ptr<juce::AudioDeviceSelectorComponent> createDeviceSelector (juce::AudioDeviceManager& devices);
} // namespace streams
} // namespace tevalon
