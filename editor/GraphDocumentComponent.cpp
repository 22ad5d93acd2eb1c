#include "GraphDocumentComponent.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 statusAreaColour = 0xff808080;
const juce::String allMidiInputs;
} // namespace

GraphDocumentComponent::GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager,
                                                juce::AudioDeviceManager& devices)
    : graph (formatManager), deviceManager (devices)
{
    setOpaque (true);

    graphPanel = std::make_unique<GraphEditorPanel> (graph);
    addAndMakeVisible (graphPanel.get());

    player.setProcessor (&graph.processor());

    tooltipBar = std::make_unique<TooltipBar>();
    addAndMakeVisible (tooltipBar.get());

    meterView = std::make_unique<StreamMeterView> (player.getMeter(), deviceManager);
    addAndMakeVisible (meterView.get());

    // A manager whose devices deliver MIDI within their callback (a stream's JACK port).
    player.setDeviceMidiSource (dynamic_cast<DeviceMidiSource*> (&deviceManager));

    // Last, so that the device threads reach the graph only once everything is in place.
    deviceManager.addAudioCallback (&player);
    deviceManager.addMidiInputDeviceCallback (allMidiInputs, &player.getMidiMessageCollector());
    deviceManager.addChangeListener (this);

    graphPanel->refreshFromGraph();
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (&player);
    deviceManager.removeMidiInputDeviceCallback (allMidiInputs, &player.getMidiMessageCollector());

    meterView.reset();
    tooltipBar.reset();
    graphPanel.reset();

    player.setProcessor (nullptr);
    graph.clearGraph();
}

void GraphDocumentComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    graphPanel->refreshFromGraph();
}

void GraphDocumentComponent::paint (juce::Graphics& g)
{
    // Only the status rows below the panel show; the colour continues the panel's frame.
    g.fillAll (juce::Colour (statusAreaColour));
}

void GraphDocumentComponent::resized()
{
    auto area = getLocalBounds();
    meterView->setBounds (area.removeFromBottom (labelRowHeight));
    tooltipBar->setBounds (area.removeFromBottom (tipRowHeight));
    graphPanel->setBounds (area);
}
} // namespace tevalon
