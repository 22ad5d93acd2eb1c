#include "InternalPluginFormat.h"

#include "graph/AudioGraphIOProcessor.h"

namespace tevalon
{
namespace
{
using IOProcessor = AudioProcessorGraph::AudioGraphIOProcessor;

juce::PluginDescription describe (IOProcessor::IOKind kind)
{
    juce::PluginDescription description;
    IOProcessor (kind).fillInPluginDescription (description);
    return description;
}
} // namespace

InternalPluginFormat::InternalPluginFormat()
    : audioInputType (describe (IOProcessor::AudioInput)),
      audioOutputType (describe (IOProcessor::AudioOutput)),
      midiInputType (describe (IOProcessor::MidiInput))
{
}

void InternalPluginFormat::appendBuiltInTypes (juce::OwnedArray<juce::PluginDescription>& results) const
{
    for (auto* type : {&audioInputType, &audioOutputType, &midiInputType})
        results.add (new juce::PluginDescription (*type));
}

std::unique_ptr<juce::AudioPluginInstance> InternalPluginFormat::instantiateBuiltIn (const juce::String& name) const
{
    // The MIDI input node is offered in the plug-in menu, so it must be creatable too.
    if (name == audioOutputType.name)
        return std::make_unique<IOProcessor> (IOProcessor::AudioOutput);
    if (name == audioInputType.name)
        return std::make_unique<IOProcessor> (IOProcessor::AudioInput);
    if (name == midiInputType.name)
        return std::make_unique<IOProcessor> (IOProcessor::MidiInput);
    return {};
}

void InternalPluginFormat::createPluginInstance (const juce::PluginDescription& description, double, int,
                                                 PluginCreationCallback callback)
{
    // The graph prepares the processor when it renders, so rate and block size are not needed.
    if (auto instance = instantiateBuiltIn (description.name))
        callback (std::move (instance), {});
    else
        callback (nullptr, "Invalid internal plugin name");
}
} // namespace tevalon
