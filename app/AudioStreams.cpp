#include "AudioStreams.h"

namespace tevalon::streams
{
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
        if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
            state->setAttribute ("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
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
        setLookAndFeel (&lightLook);
    }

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
