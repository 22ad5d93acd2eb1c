#include "ConnectorComponent.h"

#include "GraphEditorPanel.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 audioLineColour = 0xff008000;
constexpr juce::uint32 midiLineColour = 0xffff0000;

constexpr float dimmedAlpha = 0.35f; // a line whose pin is gone for now
constexpr float margin = 16.0f;
constexpr float lineThickness = 2.5f;
constexpr float hitThickness = 8.0f;

juce::Path curveBetween (juce::Point<float> p1, juce::Point<float> p2)
{
    // Control points straight below the source and straight above the destination's height,
    // so that the curve leaves and enters vertically.
    const float dy = p2.y - p1.y;
    juce::Path curve;
    curve.startNewSubPath (p1);
    curve.cubicTo (p1.x, p1.y + dy * 0.6f, p2.x, p1.y + dy * 0.8f, p2.x, p2.y);
    return curve;
}

juce::Path arrowheadAt (juce::Point<float> tipBase)
{
    juce::Path arrow;
    arrow.addTriangle (-4.0f, 5.0f, -4.0f, -5.0f, 4.0f, 0.0f);
    arrow.applyTransform (
        juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (tipBase.x, tipBase.y));
    return arrow;
}
} // namespace

ConnectorComponent::ConnectorComponent (FilterGraph& g) : graph (g)
{
    setAlwaysOnTop (true);
}

GraphEditorPanel* ConnectorComponent::findPanel() const
{
    return findParentComponentOfClass<GraphEditorPanel>();
}

void ConnectorComponent::setSourceEnd (NodeChannel source)
{
    if (connection.source != source)
    {
        connection.source = source;
        refreshGeometry();
    }
}

void ConnectorComponent::setDestinationEnd (NodeChannel destination)
{
    if (connection.destination != destination)
    {
        connection.destination = destination;
        refreshGeometry();
    }
}

std::pair<juce::Point<float>, juce::Point<float>> ConnectorComponent::endPoints() const
{
    auto p1 = lastSourcePosition;
    auto p2 = lastDestinationPosition;

    auto endAt = [] (const FilterComponent& box, NodeChannel end, bool isInput)
    {
        return box.hasPin (end.channelIndex, isInput) ? box.pinCentre (end.channelIndex, isInput)
                                                      : box.missingPinPoint (isInput);
    };

    if (auto* panel = findPanel())
    {
        if (auto* box = panel->findNodeComponent (connection.source.nodeId))
            p1 = endAt (*box, connection.source, false);
        if (auto* box = panel->findNodeComponent (connection.destination.nodeId))
            p2 = endAt (*box, connection.destination, true);
    }
    return {p1, p2};
}

bool ConnectorComponent::reachesMissingPin() const
{
    auto* panel = findPanel();
    if (panel == nullptr)
        return false;

    auto* source = panel->findNodeComponent (connection.source.nodeId);
    auto* destination = panel->findNodeComponent (connection.destination.nodeId);
    return (source != nullptr && ! source->hasPin (connection.source.channelIndex, false)) ||
           (destination != nullptr && ! destination->hasPin (connection.destination.channelIndex, true));
}

void ConnectorComponent::refreshGeometry()
{
    const auto [p1, p2] = endPoints();
    if (p1 != lastSourcePosition || p2 != lastDestinationPosition)
        fitToEnds();

    if (reachesMissingPin() != dimmed)
    {
        dimmed = ! dimmed;
        repaint();
    }
}

void ConnectorComponent::fitToEnds()
{
    const auto [p1, p2] = endPoints();
    const juce::Rectangle<int> newBounds (
        (int) (juce::jmin (p1.x, p2.x) - margin), (int) (juce::jmin (p1.y, p2.y) - margin),
        (int) (std::abs (p2.x - p1.x) + 2 * margin), (int) (std::abs (p2.y - p1.y) + 2 * margin));
    // A move without a change of size does not lay the line out by itself, yet the curve may
    // have changed its shape (ends swapping sides), so lay out whenever the size stays.
    const bool sizeChanges = newBounds.getWidth() != getWidth() || newBounds.getHeight() != getHeight();
    setBounds (newBounds);
    if (! sizeChanges)
        resized();
}

void ConnectorComponent::resized()
{
    const auto ends = endPoints();
    lastSourcePosition = ends.first;
    lastDestinationPosition = ends.second;

    const auto origin = getPosition().toFloat();
    const auto p1 = lastSourcePosition - origin;
    const auto p2 = lastDestinationPosition - origin;

    const auto curve = curveBetween (p1, p2);
    const juce::PathStrokeType hitStroke (hitThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType lineStroke (lineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    hitPath.clear();
    hitStroke.createStrokedPath (hitPath, curve);

    linePath.clear();
    lineStroke.createStrokedPath (linePath, curve);
    linePath.addPath (arrowheadAt (p2));
    linePath.setUsingNonZeroWinding (true);
}

void ConnectorComponent::paint (juce::Graphics& g)
{
    const bool carriesMidi = connection.source.isMidi() || connection.destination.isMidi();
    const auto colour = juce::Colour (carriesMidi ? midiLineColour : audioLineColour);
    g.setColour (dimmed ? colour.withMultipliedAlpha (dimmedAlpha) : colour);
    g.fillPath (linePath);
}

bool ConnectorComponent::hitTest (int x, int y)
{
    const juce::Point<float> local ((float) x, (float) y);
    if (! hitPath.contains (local, 1.0f))
        return false;

    // Near an end the press belongs to the pin beneath, so a new connection can start there.
    const auto inPanel = local + getPosition().toFloat();
    return inPanel.getDistanceFrom (lastSourcePosition) > endClearance &&
           inPanel.getDistanceFrom (lastDestinationPosition) > endClearance;
}

//==============================================================================
void ConnectorComponent::mouseDown (const juce::MouseEvent&)
{
    beingDragged = false;
}

void ConnectorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (beingDragged)
    {
        if (auto* panel = findPanel())
            panel->continueConnectionDrag (e);
    }
    else if (e.mouseWasDraggedSinceMouseDown())
    {
        startDraggingLooseEnd (e);
    }
}

void ConnectorComponent::startDraggingLooseEnd (const juce::MouseEvent& e)
{
    auto* panel = findPanel();
    if (panel == nullptr)
        return;

    beingDragged = true;
    graph.disconnect (connection);

    const auto [p1, p2] = endPoints();
    const auto mouse = getPosition().toFloat() + e.position;
    const NodeChannel unset;

    if (mouse.getDistanceFrom (p1) < mouse.getDistanceFrom (p2))
        panel->startConnectionDrag (unset, connection.destination, e);
    else
        panel->startConnectionDrag (connection.source, unset, e);
}

void ConnectorComponent::mouseUp (const juce::MouseEvent& e)
{
    if (! beingDragged)
        return;

    // Finishing deletes this line; nothing of it may be touched afterwards.
    if (auto* panel = findPanel())
        panel->finishConnectionDrag (e);
}
} // namespace tevalon
