/*
 * Stacks a graph's editor panel, a tooltip line and a meter row into one component and passes two
 * kinds of notice on to them. A change of the device manager refreshes the panel from the graph,
 * and an isolation event of the graph goes to the meter row as a line of text.
 */
#include "GraphDocumentComponent.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 statusAreaColour = 0xff808080;
} // namespace

GraphDocumentComponent::GraphDocumentComponent (FilterGraph& streamGraph, StreamMeter& streamMeter,
                                                juce::AudioDeviceManager& devices)
    : graph (streamGraph), meter (streamMeter), deviceManager (devices)
{
    setOpaque (true);

    graphPanel = std::make_unique<GraphEditorPanel> (graph);
    addAndMakeVisible (graphPanel.get());

    tooltipBar = std::make_unique<TooltipBar>();
    addAndMakeVisible (tooltipBar.get());

    meterView = std::make_unique<StreamMeterView> (meter, deviceManager);
    addAndMakeVisible (meterView.get());

    // Registered only once the children exist, because both callbacks dereference them unchecked;
    // the destructor goes the opposite way and unregisters first.
    deviceManager.addChangeListener (this);
    graph.addIsolationListener (this);

    graphPanel->refreshFromGraph();
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    graph.removeIsolationListener (this);
    deviceManager.removeChangeListener (this);
    meterView.reset();
    tooltipBar.reset();
    graphPanel.reset();
}

void GraphDocumentComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    graphPanel->refreshFromGraph();
}

void GraphDocumentComponent::isolatedNodeChanged (const FilterGraph::IsolationEvent& event)
{
    // Each outcome other than running counts as a fault.
    meterView->showEvent (event.line, event.outcome != ChildOutcome::running);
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
