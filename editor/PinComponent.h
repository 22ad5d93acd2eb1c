#pragma once

#include "documents/FilterGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tevalon
{
/** One channel of a node box: an audio channel, or the node's MIDI stream. Inputs sit on the
    box's top edge, outputs on its bottom edge; pressing on a pin starts drawing a connection. */
class PinComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int size = 16;

    PinComponent (FilterGraph& graph, NodeId nodeId, int channelIndex, bool isInput);

    bool isInputPin() const noexcept { return isInput; }
    bool isMidiPin() const noexcept { return channelIndex == midiChannel; }
    int getChannelIndex() const noexcept { return channelIndex; }
    int getBusIndex() const noexcept { return busIndex; }
    NodeChannel getEndpoint() const noexcept { return endpoint; }

    /** The channel's bus in the processor's layout: 0 for MIDI, the bus count for a channel
        beyond every bus. */
    static int busOfChannel (const juce::AudioProcessor& processor, bool isInput, int channelIndex);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    juce::String describeChannel (const juce::AudioProcessor& processor) const;
    juce::Colour pinColour() const;

    FilterGraph& graph;
    const NodeId nodeId;
    const int channelIndex;
    const bool isInput;
    int busIndex = 0;
    const NodeChannel endpoint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PinComponent)
};
} // namespace tevalon
