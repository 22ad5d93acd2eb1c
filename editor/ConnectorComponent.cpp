/*
 * Draws the line of one connection and turns presses on it into a menu or a re-routing gesture.
 * refreshGeometry compares the current ends, gain text and MIDI tag with those last laid out; on a
 * difference, fitToEnds sets the bounds and resized rebuilds the paths that paint and hitTest use.
 * The ends and the curve's middle are kept in the panel's coordinates but the paths in the line's
 * own, so the component's position is subtracted between them. Once a drag has begun, the line
 * only passes its mouse events on to the panel.
 */
#include "ConnectorComponent.h"

#include "ConnectionGainEditor.h"
#include "GraphEditorPanel.h"
#include "MidiLearnMenu.h"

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
constexpr float gainTextHeight = 14.0f;
constexpr float gainTextWidth = 64.0f;
constexpr float midiTagWidth = 40.0f;
constexpr juce::uint32 gainTextColour = 0xffffffff;
constexpr juce::uint32 gainTextBackground = 0xc0000000;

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

juce::Point<float> middleOfCurve (juce::Point<float> p1, juce::Point<float> p2)
{
    // The Bezier point at t = 0.5 of curveBetween's control points.
    const float dy = p2.y - p1.y;
    const juce::Point<float> c1 (p1.x, p1.y + dy * 0.6f), c2 (p2.x, p1.y + dy * 0.8f);
    // The weights at t = 0.5 are 1, 3, 3 and 1 eighths. From (0, 0) to (100, 100) the control
    // points are (0, 60) and (100, 80), which gives (50, 65), a little below halfway.
    return (p1 + c1 * 3.0f + c2 * 3.0f + p2) / 8.0f;
}

juce::Path arrowheadAt (juce::Point<float> tipBase)
{
    juce::Path arrow;
    // The triangle points right around the origin; the quarter turn makes it point down, with its
    // tip 4 pixels below the given point.
    arrow.addTriangle (-4.0f, 5.0f, -4.0f, -5.0f, 4.0f, 0.0f);
    arrow.applyTransform (
        juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (tipBase.x, tipBase.y));
    return arrow;
}
} // namespace

ConnectorComponent::ConnectorComponent (FilterGraph& g) : graph (g)
{
    // A pressed box brings itself to the front, but stays behind components that are always on
    // top, so it cannot cover the line.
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
    // The stored positions serve as a fallback: an end whose box is found takes its place from the
    // box, while a loose end stays where the gesture last put it.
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
    // An end without a box does not count as missing, so the loose line of a gesture is not dimmed
    // for its free end.
    return (source != nullptr && ! source->hasPin (connection.source.channelIndex, false)) ||
           (destination != nullptr && ! destination->hasPin (connection.destination.channelIndex, true));
}

juce::String ConnectorComponent::describeGain() const
{
    // A loose line has no gain yet; negative gains act as unity in the engine.
    const float gain = graph.connectionGain (connection);
    // The exact comparison works for a gain set at 0 dB, because gainFromDb (0) is exactly 1.
    if (gain < 0.0f || gain == 1.0f)
        return {};
    return gaintext::describe (gaintext::dbFromGain (gain));
}

void ConnectorComponent::refreshGeometry()
{
    const auto [p1, p2] = endPoints();
    const auto text = describeGain();
    const auto tag = midilearnmenu::tagOf (graph, ControlTarget::gainOf (connection));
    if (p1 != lastSourcePosition || p2 != lastDestinationPosition || text != gainText || tag != midiTag)
    {
        // Both texts are stored before the refit, since fitToEnds widens the bounds for whichever
        // of them is not empty.
        gainText = text;
        midiTag = tag;
        fitToEnds();
        repaint();
    }

    // Dimming changes the colour alone, so it needs a repaint but no new layout.
    if (reachesMissingPin() != dimmed)
    {
        dimmed = ! dimmed;
        repaint();
    }
}

juce::Rectangle<float> ConnectorComponent::gainTextArea() const
{
    // The middle is in the panel's coordinates; taking off the line's position makes it local for
    // painting.
    return juce::Rectangle<float> (gainTextWidth, gainTextHeight).withCentre (middle - getPosition().toFloat());
}

juce::Rectangle<float> ConnectorComponent::midiTagArea() const
{
    // Under the gain, or where the gain would be when the line is at 0 dB.
    const auto below = gainText.isNotEmpty() ? gainTextHeight : 0.0f;
    return juce::Rectangle<float> (midiTagWidth, gainTextHeight)
        .withCentre (middle - getPosition().toFloat())
        .translated (0.0f, below);
}

void ConnectorComponent::fitToEnds()
{
    const auto [p1, p2] = endPoints();
    // The margin leaves room for the stroke and arrowhead, and keeps a straight vertical or
    // horizontal line from having no width or height. Ends at (100, 50) and (40, 200) give a box
    // at (24, 34), 92 wide and 182 high.
    auto newBounds =
        juce::Rectangle<int> ((int) (juce::jmin (p1.x, p2.x) - margin), (int) (juce::jmin (p1.y, p2.y) - margin),
                              (int) (std::abs (p2.x - p1.x) + 2 * margin), (int) (std::abs (p2.y - p1.y) + 2 * margin));
    // Needed already here, before resized computes it again, because the label areas below are
    // centred on it.
    middle = middleOfCurve (p1, p2);
    if (gainText.isNotEmpty())
        newBounds = newBounds.getUnion (
            juce::Rectangle<float> (gainTextWidth, gainTextHeight).withCentre (middle).getSmallestIntegerContainer());
    // Two text heights, starting at the top of the gain's place, cover the tag in both of its
    // positions: from 7 above to 7 below the middle without a gain text, and from 7 to 21 below it
    // with one.
    if (midiTag.isNotEmpty())
        newBounds = newBounds.getUnion (juce::Rectangle<float> (midiTagWidth, 2.0f * gainTextHeight)
                                            .withCentre (middle)
                                            .withY (middle.y - gainTextHeight / 2.0f)
                                            .getSmallestIntegerContainer());
    // A move without a change of size does not lay the line out by itself, yet the curve may
    // have changed its shape (ends swapping sides), so lay out whenever the size stays.
    const bool sizeChanges = newBounds.getWidth() != getWidth() || newBounds.getHeight() != getHeight();
    setBounds (newBounds);
    if (! sizeChanges)
        resized();
}

void ConnectorComponent::resized()
{
    // These stored ends are what refreshGeometry compares against next time, so they must be the
    // very ends that the paths are built from.
    const auto ends = endPoints();
    lastSourcePosition = ends.first;
    lastDestinationPosition = ends.second;
    middle = middleOfCurve (lastSourcePosition, lastDestinationPosition);

    const auto origin = getPosition().toFloat();
    const auto p1 = lastSourcePosition - origin;
    const auto p2 = lastDestinationPosition - origin;

    const auto curve = curveBetween (p1, p2);
    const juce::PathStrokeType hitStroke (hitThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType lineStroke (lineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    // The hit area is 8 pixels wide around a line of 2.5, so that the line is easier to grab. Both
    // outlines are built here once per layout rather than at every paint.
    hitPath.clear();
    hitStroke.createStrokedPath (hitPath, curve);

    linePath.clear();
    lineStroke.createStrokedPath (linePath, curve);
    linePath.addPath (arrowheadAt (p2));
    // The arrowhead overlaps the end of the stroke; with even-odd filling the overlap would show
    // as a hole.
    linePath.setUsingNonZeroWinding (true);
}

void ConnectorComponent::paint (juce::Graphics& g)
{
    // Either end is enough, since a loose line has just one end set and must still show the right
    // colour.
    const bool carriesMidi = connection.source.isMidi() || connection.destination.isMidi();
    const auto colour = juce::Colour (carriesMidi ? midiLineColour : audioLineColour);
    g.setColour (dimmed ? colour.withMultipliedAlpha (dimmedAlpha) : colour);
    g.fillPath (linePath);

    if (gainText.isNotEmpty())
    {
        const auto area = gainTextArea();
        g.setColour (juce::Colour (gainTextBackground));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (juce::Colour (gainTextColour));
        g.setFont (juce::Font (11.0f));
        g.drawText (gainText, area, juce::Justification::centred, false);
    }
    if (midiTag.isNotEmpty())
    {
        g.setColour (juce::Colour (gainTextColour));
        g.setFont (juce::Font (9.0f));
        g.drawText (midiTag, midiTagArea(), juce::Justification::centred, false);
    }
}

bool ConnectorComponent::hitTest (int x, int y)
{
    const juce::Point<float> local ((float) x, (float) y);
    if (! hitPath.contains (local, 1.0f))
        return false;

    // Near an end the press belongs to the pin beneath, so a new connection can start there.
    const auto inPanel = local + getPosition().toFloat();
    // Measured in the panel's coordinates, where the stored ends are kept.
    return inPanel.getDistanceFrom (lastSourcePosition) > endClearance &&
           inPanel.getDistanceFrom (lastDestinationPosition) > endClearance;
}

//==============================================================================
juce::PopupMenu ConnectorComponent::createMenu()
{
    juce::PopupMenu menu;
    menu.addItem (editGain, juce::String::fromUTF8 ("Gain\xe2\x80\xa6"));
    menu.addItem (deleteConnection, "Delete connection");
    return menu;
}

juce::PopupMenu ConnectorComponent::createMenuWithMidiLearn() const
{
    auto menu = createMenu();
    // The learn and forget choices get this class's own item numbers, so performMenuItem handles
    // them together with the plain ones.
    midilearnmenu::addItems (menu, graph, ControlTarget::gainOf (connection), learnGain, forgetGain);
    return menu;
}

void ConnectorComponent::performMenuItem (int itemId, juce::Point<int> pointInPanel)
{
    switch (itemId)
    {
        case editGain:
            if (auto* panel = findPanel())
                panel->showGainEditor (connection, pointInPanel);
            break;
        case deleteConnection: graph.disconnect (connection); break;
        case learnGain: midilearnmenu::toggleLearn (graph, ControlTarget::gainOf (connection)); break;
        case forgetGain: graph.forgetMidi (ControlTarget::gainOf (connection)); break;
        default: break;
    }
}

void ConnectorComponent::mouseDown (const juce::MouseEvent& e)
{
    beingDragged = false;
    if (! e.mods.isPopupMenu())
        return;

    // Taken before the menu opens, so the gain editor appears where the press was, even if the
    // line has been refitted by the time a choice is made.
    const auto pointInPanel = (getPosition().toFloat() + e.position).toInt();
    performMenuItem (createMenuWithMidiLearn().show(), pointInPanel);
}

void ConnectorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    if (beingDragged)
    {
        // Mouse events keep coming to the component that was pressed, so this line passes them on
        // for as long as the panel runs the gesture.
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
    // Checked before the connection is lifted: without a panel there would be nothing to finish
    // the gesture.
    if (panel == nullptr)
        return;

    beingDragged = true;
    // The line's own copy of the connection still names both ends, which the code below relies on.
    // What liftConnection returned goes to the panel along with the gesture.
    const auto lifted = graph.liftConnection (connection);

    const auto [p1, p2] = endPoints();
    const auto mouse = getPosition().toFloat() + e.position;
    const NodeChannel unset;

    // The end nearer the mouse is left unset and becomes the loose one. A press 20 pixels from the
    // source and 80 from the destination frees the source; at equal distances the destination is
    // freed.
    if (mouse.getDistanceFrom (p1) < mouse.getDistanceFrom (p2))
        panel->startConnectionDrag (unset, connection.destination, e, lifted);
    else
        panel->startConnectionDrag (connection.source, unset, e, lifted);
}

void ConnectorComponent::mouseUp (const juce::MouseEvent& e)
{
    // A press that never became a drag, including one that opened the menu, has no gesture to
    // finish.
    if (! beingDragged)
        return;

    // Finishing deletes this line; nothing of it may be touched afterwards.
    if (auto* panel = findPanel())
        panel->finishConnectionDrag (e);
}
} // namespace tevalon
