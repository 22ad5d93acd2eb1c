/*
 * Ties a stream number to the audio device, MIDI port and stored settings that belong to it. When
 * the framework lists its device types, the manager swaps the JACK type for a wrapper that sets
 * the client name and stream number just around a scan or an open. The wrapper copies the number,
 * so setStream() has to come before the types are made; readBlockMidi() later fetches the port's
 * events by the same number. Device states travel as XML, read from the settings at the start and
 * written back by storeDeviceState().
 */
#include "AudioStreams.h"

#include "TevalonJackClientName.h"
#include "TevalonJackMidi.h"

#include <cstdint>
#include <limits>

namespace tevalon::streams
{
namespace
{
/** The framework's JACK device type, opening and scanning under one stream's client name (the
    framework reads that name when a device opens, and leaves a client of that name out of its
    device list as the program's own). A device it opens gets the stream's MIDI input port;
    the scans' clients do not. */
class NamedJackDeviceType final : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    // The base class is initialised first, so the type name is read before jackType is moved from.
    // Keeping the name lets a stored state's "deviceType" still match the wrapper.
    NamedJackDeviceType (std::unique_ptr<juce::AudioIODeviceType> jackType, int streamNumber)
        : juce::AudioIODeviceType (jackType->getTypeName()),
          jack (std::move (jackType)),
          stream (streamNumber),
          clientName (jackClientName (streamNumber))
    {
        jack->addListener (this);
    }

    // The destructor's body runs before the members go, so the wrapped type still exists when the
    // listener is taken off.
    ~NamedJackDeviceType() override { jack->removeListener (this); }

    void scanForDevices() override
    {
        const ScopedClientName named (clientName);
        jack->scanForDevices();
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return jack->getDeviceNames (wantInputNames);
    }

    int getDefaultDeviceIndex (bool forInput) const override { return jack->getDefaultDeviceIndex (forInput); }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return jack->getIndexOfDevice (device, asInput);
    }

    bool hasSeparateInputsAndOutputs() const override { return jack->hasSeparateInputsAndOutputs(); }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // Both guards last until createDevice() has returned, so the name and the stream number
        // are in force for this one device and are reset even on an early exit.
        const ScopedClientName named (clientName);
        const ScopedOpeningStream opening (stream);
        return jack->createDevice (outputName, inputName);
    }

private:
    struct ScopedClientName
    {
        // The pointer leads into the wrapper's clientName, which outlives the guard.
        explicit ScopedClientName (const juce::String& name) { tevalon_set_jack_client_name (name.toRawUTF8()); }
        ~ScopedClientName() { tevalon_set_jack_client_name (nullptr); }
    };

    struct ScopedOpeningStream
    {
        explicit ScopedOpeningStream (int number) { tevalon_jack_midi_set_opening_stream (number); }
        // Back to 0, which is no stream's number, so that a client opened later by a scan gets no
        // MIDI port.
        ~ScopedOpeningStream() { tevalon_jack_midi_set_opening_stream (0); }
    };

    // The framework's type tells its own listeners when JACK's ports change; the manager
    // listens to this one.
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> jack;
    const int stream;
    const juce::String clientName;
};
} // namespace

juce::String jackClientName (int stream)
{
    return "Tevalon " + juce::String (stream);
}

void StreamDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == "JACK")
        {
            // The wrapper takes the same index, so the order of the types stays as the framework
            // made it. It also calls itself "JACK", but the loop has moved on to i + 1 by then and
            // does not wrap it twice.
            std::unique_ptr<juce::AudioIODeviceType> jack (types.removeAndReturn (i));
            types.insert (i, new NamedJackDeviceType (std::move (jack), stream));
        }
}

// Runs inside the device's callback, for one block of numSamples. Events go out in the order of
// their index in the cycle's buffer.
void StreamDeviceManager::readBlockMidi (int numSamples, Events& events) noexcept
{
    // Null unless the stream runs on JACK, whose device this callback comes from.
    auto* cycle = tevalon_jack_midi_cycle_buffer (stream, (std::uint32_t) numSamples);
    const auto count = tevalon_jack_midi_event_count (cycle);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        TevalonJackMidiEvent event{};
        // An event that cannot be read, or whose size would not fit the int that take() is given,
        // is skipped; the rest of the block still goes through.
        if (tevalon_jack_midi_event (cycle, i, &event) != 0 && event.size <= (size_t) std::numeric_limits<int>::max())
            events.take ((int) event.frame, event.data, (int) event.size);
    }
}

// Reading and writing both build the key here. Another text would leave the set-ups that users
// have already stored unread.
juce::String deviceStateKey (int stream)
{
    return "audioDeviceState" + juce::String (stream);
}

juce::String graphKey (int stream)
{
    return "Graph" + juce::String (stream);
}

void initialiseDevice (juce::AudioDeviceManager& devices, int stream, const juce::PropertiesFile& settings)
{
    // Without a stored value, or with one that does not parse as XML, this is null and the
    // framework opens its default device. The argument true asks for that same fallback when the
    // stored device fails to open.
    const auto savedState = settings.getXmlValue (deviceStateKey (stream));
    [[maybe_unused]] const auto ignoredError =
        devices.initialise (maxChannels, maxChannels, savedState.get(), true, {}, nullptr);
}

namespace
{
/** The attributes the framework writes for a set-up that the user chose. */
std::unique_ptr<juce::XmlElement> describeOpenDevice (const juce::AudioDeviceManager& devices)
{
    auto state = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    const auto setup = devices.getAudioDeviceSetup();
    state->setAttribute ("deviceType", devices.getCurrentAudioDeviceType());
    state->setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    state->setAttribute ("audioInputDeviceName", setup.inputDeviceName);

    if (auto* device = devices.getCurrentAudioDevice())
    {
        state->setAttribute ("audioDeviceRate", device->getCurrentSampleRate());
        // Written only when it differs from the device's default: with a default of 512, a current
        // size of 512 leaves the attribute out and 256 is stored as "256".
        if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
            state->setAttribute ("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
        // Channel masks are stored in base 2 with channel 0 as the last digit, so the first two
        // channels give "11". A missing mask means the default channels.
        if (! setup.useDefaultInputChannels)
            state->setAttribute ("audioDeviceInChans", setup.inputChannels.toString (2));
        if (! setup.useDefaultOutputChannels)
            state->setAttribute ("audioDeviceOutChans", setup.outputChannels.toString (2));
    }

    for (const auto& input : juce::MidiInput::getAvailableDevices())
        if (devices.isMidiInputDeviceEnabled (input.identifier))
        {
            auto* child = state->createNewChildElement ("MIDIINPUT");
            child->setAttribute ("name", input.name);
            child->setAttribute ("identifier", input.identifier);
        }

    return state;
}
} // namespace

std::unique_ptr<juce::XmlElement> deviceState (const juce::AudioDeviceManager& devices)
{
    if (auto chosen = devices.createStateXml())
        return chosen;
    return describeOpenDevice (devices);
}

void storeDeviceState (const juce::AudioDeviceManager& devices, int stream, juce::PropertiesFile& settings)
{
    const auto state = deviceState (devices);
    // Compared with the stored text by the settings file, so an unchanged state does not cause a
    // write in the next line.
    settings.setValue (deviceStateKey (stream), state.get());
    settings.saveIfNeeded();
}

namespace
{
/** The selector in the framework's light colours: its default colours assume a dark ground,
    and would draw white labels on the dialog's azure. */
class LightDeviceSelector : public juce::AudioDeviceSelectorComponent
{
public:
    LightDeviceSelector (juce::AudioDeviceManager& devices, bool showMidiInputs, bool showMidiOutput, bool stereoPairs,
                         bool hideAdvanced)
        : juce::AudioDeviceSelectorComponent (devices, 0, maxChannels, 0, maxChannels, showMidiInputs, showMidiOutput,
                                              stereoPairs, hideAdvanced)
    {
        // Set in the body because lightLook, a member, is not yet constructed while the base class
        // is.
        setLookAndFeel (&lightLook);
    }

    // Members are destroyed before the base class, so the selector has to let go of lightLook here
    // or it would keep a look that is gone.
    ~LightDeviceSelector() override { setLookAndFeel (nullptr); }

private:
    juce::LookAndFeel_V4 lightLook{juce::LookAndFeel_V4::getLightColourScheme()};
};
} // namespace

std::unique_ptr<juce::AudioDeviceSelectorComponent> createDeviceSelector (juce::AudioDeviceManager& devices)
{
    constexpr bool showMidiInputs = true, showMidiOutput = true, stereoPairs = true, hideAdvanced = false;
    auto selector =
        std::make_unique<LightDeviceSelector> (devices, showMidiInputs, showMidiOutput, stereoPairs, hideAdvanced);
    selector->setSize (settingsWidth, settingsHeight);
    return selector;
}
} // namespace tevalon::streams
