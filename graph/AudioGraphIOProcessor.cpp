/*
 * Lets the graph's own inputs and outputs take part as ordinary nodes. Attaching stores the graph
 * and mirrors its channel counts, which must happen before a block can pass anything. Each block
 * then goes through processChannels, which asks the graph for its current sequence of the same
 * sample type and reads from it or adds to it. Because the sequence is looked up per block, the
 * node keeps no pointer to one that a rebuild has replaced.
 */
#include "AudioGraphIOProcessor.h"

#include "GraphRenderSequence.h"

namespace tevalon
{
AudioProcessorGraph::AudioGraphIOProcessor::AudioGraphIOProcessor (IOKind k) : kind (k) {}

const juce::String AudioProcessorGraph::AudioGraphIOProcessor::getName() const
{
    switch (kind)
    {
        case AudioInput: return "Audio Input";
        case AudioOutput: return "Audio Output";
        case MidiInput: return "MIDI Input";
        case MidiOutput: return "MIDI Output";
    }
    return {};
}

void AudioProcessorGraph::AudioGraphIOProcessor::attachToGraph (AudioProcessorGraph* graph)
{
    // Set ahead of both early returns: detaching must clear it, and a new graph with equal counts
    // must still replace the old one. Detaching leaves the last channel counts in place.
    parentGraph = graph;
    if (graph == nullptr)
        return;

    const int ins = channelsInFrom (*graph);
    const int outs = channelsOutFrom (*graph);
    if (ins == getTotalNumInputChannels() && outs == getTotalNumOutputChannels())
        return;

    setPlayConfigDetails (ins, outs, getSampleRate(), getBlockSize());
    // Tells listeners the channel counts changed; never a latency change, which
    // would cost the graph a rebuild.
    updateHostDisplay (ChangeDetails{}.withParameterInfoChanged (true));
}

int AudioProcessorGraph::AudioGraphIOProcessor::channelsInFrom (const AudioProcessorGraph& graph) const
{
    // The directions cross over: in a graph with 2 inputs and 6 outputs, the AudioOutput node has
    // 6 in and 0 out, the AudioInput node 0 in and 2 out, and the MIDI nodes none.
    return kind == AudioOutput ? graph.getTotalNumOutputChannels() : 0;
}

int AudioProcessorGraph::AudioGraphIOProcessor::channelsOutFrom (const AudioProcessorGraph& graph) const
{
    return kind == AudioInput ? graph.getTotalNumInputChannels() : 0;
}

bool AudioProcessorGraph::AudioGraphIOProcessor::isAttachedTo (const AudioProcessorGraph& graph) const
{
    // The counts are compared with the graph's present ones, so this turns false after a device
    // change even though the pointer still matches, and attachIONodes then attaches the node
    // again.
    return parentGraph == &graph && channelsInFrom (graph) == getTotalNumInputChannels() &&
           channelsOutFrom (graph) == getTotalNumOutputChannels();
}

void AudioProcessorGraph::AudioGraphIOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    // Hashed from the name, so nodes of one kind share the id and changing a string in getName
    // changes it.
    d.uniqueId = d.deprecatedUid = getName().hashCode();
    d.category = "I/O devices";
    d.pluginFormatName = "Internal";
    d.manufacturerName = "JUCE";
    d.version = "1.0";
    d.isInstrument = false;
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
}

template <typename FloatType>
void AudioProcessorGraph::AudioGraphIOProcessor::processChannels (FloatType* const* channels, int numChannels,
                                                                  int numSamples, juce::MidiBuffer& midi, bool bypassed)
{
    if (bypassed)
    {
        // What a bypassed processor with no inputs gives: silence on its outputs.
        if (kind == AudioInput)
            for (int c = juce::jmin (numChannels, getTotalNumOutputChannels()); --c >= 0;)
                juce::FloatVectorOperations::clear (channels[c], numSamples);
        return;
    }

    if (parentGraph == nullptr)
        return;
    auto* sequence = parentGraph->getSequence<FloatType>();
    if (sequence == nullptr)
        return;

    // A node without channels still gets one (silent) channel to process: it is
    // never written or read here.
    switch (kind)
    {
        case AudioInput:
            sequence->copyInputInto (channels, juce::jmin (numChannels, getTotalNumOutputChannels()), numSamples);
            break;

        case AudioOutput:
            sequence->mixIntoOutput (channels, juce::jmin (numChannels, getTotalNumInputChannels()), numSamples);
            break;

        case MidiInput:
            // Takes the events at samples 0 to numSamples - 1, unshifted, and adds them to those
            // midi already holds.
            if (auto* input = sequence->getBlockMidiInput())
                midi.addEvents (*input, 0, numSamples, 0);
            break;

        case MidiOutput: sequence->addToMidiOutput (midi, numSamples); break;
    }
}

void AudioProcessorGraph::AudioGraphIOProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processChannels (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), midi, false);
}

void AudioProcessorGraph::AudioGraphIOProcessor::processBlock (juce::AudioBuffer<double>& buffer,
                                                               juce::MidiBuffer& midi)
{
    processChannels (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), midi, false);
}

// The template's body is visible only here, so both sample types are instantiated for callers in
// other files.
template void AudioProcessorGraph::AudioGraphIOProcessor::processChannels (float* const*, int, int, juce::MidiBuffer&,
                                                                           bool);
template void AudioProcessorGraph::AudioGraphIOProcessor::processChannels (double* const*, int, int, juce::MidiBuffer&,
                                                                           bool);
} // namespace tevalon
