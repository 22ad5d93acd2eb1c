/*
 * Implements small processors whose output is easy to predict: a gain, a delay, a source of notes,
 * a detector that turns MIDI events into impulses, and one that adds notes to those it receives.
 * The gain and the delay get their buses from TestProcessorBase. The delay also reports its length
 * as latency and needs prepareToPlay before its first block.
 */
#include "TestProcessors.h"

namespace tevalon::test
{
TestProcessorBase::TestProcessorBase (int numIns, int numOuts, juce::String processorName)
    : QuietProcessor (busesFor (numIns, numOuts)), name (std::move (processorName))
{
}

// A count of 0 leaves that bus out instead of adding an empty one: busesFor (0, 2) has an output
// bus and no input bus.
juce::AudioProcessor::BusesProperties TestProcessorBase::busesFor (int numIns, int numOuts)
{
    BusesProperties buses;
    if (numIns > 0)
        buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (numIns), true);
    if (numOuts > 0)
        buses = buses.withOutput ("Out", juce::AudioChannelSet::canonicalChannelSet (numOuts), true);
    return buses;
}

GainProcessor::GainProcessor (float gainToApply, int numChannels)
    : TestProcessorBase (numChannels, numChannels, "Gain"), gain (gainToApply)
{
}

void GainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gain, buffer.getNumSamples());
}

DelayProcessor::DelayProcessor (int delay, int numChannels)
    : TestProcessorBase (numChannels, numChannels, "Delay"), delaySamples (delay)
{
    setLatencySamples (delay);
}

void DelayProcessor::prepareToPlay (double, int)
{
    // Clearing the lines and going back to their start makes the first delaySamples samples after
    // each prepare silent.
    ++prepareCount;
    lines.setSize (getTotalNumOutputChannels(), juce::jmax (1, delaySamples));
    lines.clear();
    writePos = 0;
}

// Uses each channel's line as a ring of delaySamples slots. The slot at pos holds the sample from
// delaySamples earlier, so it is read before it is overwritten: with a delay of 3, the input a b c
// d comes out as 0 0 0 a.
template <typename T> void DelayProcessor::delay (juce::AudioBuffer<T>& buffer)
{
    ++processedBlocks;
    if (delaySamples == 0)
        return;

    const int numChannels = juce::jmin (buffer.getNumChannels(), lines.getNumChannels());
    int pos = writePos;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        auto* line = lines.getWritePointer (c);
        // Each channel starts from the same slot, and writePos moves on only after the last one;
        // otherwise the channels would drift apart.
        pos = writePos;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto delayed = line[pos];
            line[pos] = (double) data[i];
            data[i] = (T) delayed;
            if (++pos == delaySamples)
                pos = 0;
        }
    }
    writePos = pos;
}

void DelayProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    delay (buffer);
}
void DelayProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    delay (buffer);
}

void MidiProducer::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    // One note per block at sample 0, going up from 60 to 71 and round again: a block count of 13
    // gives note 61.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (blocks++ % 12), (juce::uint8) 100), 0);
}

void MidiConsumer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    for (const auto metadata : midi)
    {
        // An event positioned past the end of the buffer is still counted but leaves no impulse.
        ++eventsSeen;
        if (metadata.samplePosition < buffer.getNumSamples())
            buffer.setSample (0, metadata.samplePosition, 1.0f);
    }
}

void MidiRepeater::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Taken before the notes below are added, so it holds only what came in with this block.
    eventsReceived = midi.getNumEvents();
    // At least 1, so that an empty block does not make the modulo divide by zero. Positions wrap
    // inside the block: with 4 samples, i = 5 lands on sample 1.
    const int length = juce::jmax (1, buffer.getNumSamples());
    for (int i = 0; i < eventsPerBlock; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), i % length);
}
} // namespace tevalon::test
