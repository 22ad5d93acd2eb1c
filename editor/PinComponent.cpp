/*
 * Draws one connection point of a node box and relays mouse gestures on it to the enclosing
 * GraphEditorPanel, found by walking up the parents. The constructor looks the node up once to
 * derive the bus and the tooltip; bus and channel kind then decide the colour. Pressing, dragging
 * and releasing become the panel's start, continue and finish calls, and a pin outside a panel
 * ignores them.
 */
#include "PinComponent.h"

#include "GraphEditorPanel.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 audioPinColour = 0xff008000;
constexpr juce::uint32 midiPinColour = 0xffff0000;
} // namespace

PinComponent::PinComponent (FilterGraph& g, NodeId node, int channel, bool input)
    : graph (g), nodeId (node), channelIndex (channel), isInput (input), endpoint{node, channel}
{
    if (auto found = graph.findNode (nodeId))
    {
        if (auto* processor = found->getProcessor())
        {
            busIndex = busOfChannel (*processor, isInput, channelIndex);
            setTooltip (describeChannel (*processor));
        }
    }
    setSize (size, size);
}

int PinComponent::busOfChannel (const juce::AudioProcessor& processor, bool input, int channel)
{
    if (channel == midiChannel)
        return 0;
    // Absolute channels run on across buses: with a stereo main bus and a mono second bus, channel
    // 2 gives bus 1.
    int bus = 0;
    processor.getOffsetInBusBufferForAbsoluteChannelIndex (input, channel, bus);
    return juce::jmax (0, bus);
}

juce::String PinComponent::describeChannel (const juce::AudioProcessor& processor) const
{
    if (isMidiPin())
        return isInput ? "MIDI Input" : "MIDI Output";

    int bus = -1;
    const int channelInBus = processor.getOffsetInBusBufferForAbsoluteChannelIndex (isInput, channelIndex, bus);
    // A channel beyond the layout has no bus, so the text falls back to a one-based number:
    // channel 2 of an input reads "Main Input: 3".
    if (auto* theBus = processor.getBus (isInput, bus))
        return theBus->getName() + ": " +
               juce::AudioChannelSet::getAbbreviatedChannelTypeName (
                   theBus->getCurrentLayout().getTypeOfChannel (channelInBus));

    return (isInput ? "Main Input: " : "Main Output: ") + juce::String (channelIndex + 1);
}

juce::Colour PinComponent::pinColour() const
{
    // Each bus turns the hue by a fifth of the circle, so bus 5 has the colour of bus 0 again.
    return juce::Colour (isMidiPin() ? midiPinColour : audioPinColour).withRotatedHue ((float) busIndex / 5.0f);
}

void PinComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    // The half that touches the box's body: the lower half of an input, the upper of an output.
    g.setColour (pinColour());
    g.fillRect (w * 0.4f, isInput ? 0.5f * h : 0.0f, w * 0.2f, h * 0.5f);
}

void PinComponent::mouseDown (const juce::MouseEvent& e)
{
    if (auto* panel = findParentComponentOfClass<GraphEditorPanel>())
    {
        const NodeChannel unset;
        panel->startConnectionDrag (isInput ? unset : endpoint, isInput ? endpoint : unset, e);
    }
}

void PinComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* panel = findParentComponentOfClass<GraphEditorPanel>())
        panel->continueConnectionDrag (e);
}

void PinComponent::mouseUp (const juce::MouseEvent& e)
{
    if (auto* panel = findParentComponentOfClass<GraphEditorPanel>())
        panel->finishConnectionDrag (e);
}
} // namespace tevalon
