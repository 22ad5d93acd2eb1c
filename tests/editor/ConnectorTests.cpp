// The connection lines: where they lie, how they curve and point, what takes the mouse, colour.
#include "EditorFixtures.h"

namespace tevalon::test
{
namespace
{
/** A line in a panel whose ends match no box, placed by its stored end positions. */
struct LooseLine
{
    LooseLine (juce::Point<float> source, juce::Point<float> destination)
    {
        // The line is added by hand because it stands for no connection in the graph, so the panel
        // would not make it by itself.
        harness.panel.addAndMakeVisible (line);
        line.setLastSourcePosition (source);
        line.setLastDestinationPosition (destination);
        // The bounds are derived from both stored ends, so this has to follow the two setters.
        line.fitToEnds();
    }

    /** A panel point in the line's own coordinates. */
    juce::Point<float> local (float x, float y) const
    {
        // The component's origin moves with its ends, while the path is kept relative to that
        // origin. Tests can therefore give panel coordinates throughout.
        return juce::Point<float> (x, y) - line.getPosition().toFloat();
    }
    bool pathContains (float x, float y) const { return line.getLinePath().contains (local (x, y)); }

    // The harness is declared before the line, whose constructor needs its graph. Destruction runs
    // in reverse, so the line leaves the panel while the panel still exists.
    EditorHarness harness;
    ConnectorComponent line{harness.graph};
};

TEST (ConnectorGeometry, BoundsEncloseBothEndsWithMargin)
{
    LooseLine upward ({100.0f, 200.0f}, {300.0f, 50.0f});
    // The margin is 16 on each side: x is 100 - 16 = 84, y is 50 - 16 = 34, and the size is 200 +
    // 32 by 150 + 32.
    EXPECT_EQ (upward.line.getBounds(), juce::Rectangle<int> (84, 34, 232, 182));

    LooseLine level ({100.0f, 100.0f}, {300.0f, 100.0f});
    // Level ends span no height, so the margins alone give the 32 pixels in which the line and its
    // arrowhead are drawn.
    EXPECT_EQ (level.line.getBounds(), juce::Rectangle<int> (84, 84, 232, 32));

    LooseLine fractional ({10.7f, 20.2f}, {10.2f, 60.9f});
    // The conversion to int cuts towards zero: 10.2 - 16 = -5.8 becomes -5, the width 0.5 + 32
    // becomes 32, and the height 40.7 + 32 becomes 72.
    EXPECT_EQ (fractional.line.getBounds(), juce::Rectangle<int> (-5, 4, 32, 72));
}

TEST (ConnectorGeometry, ArrowheadAlwaysPointsDownIntoTheDestination)
{
    // A destination above its source: the curve comes up from below, the arrow still points down.
    LooseLine upward ({100.0f, 200.0f}, {300.0f, 50.0f});
    EXPECT_TRUE (upward.pathContains (300.0f, 53.5f)) << "the tip, 4 below the end";
    // The triangle narrows from 10 wide at y 46 to its tip at y 54. At 46.5 it reaches about 4.7
    // to each side, so points 4 away are inside.
    EXPECT_TRUE (upward.pathContains (296.0f, 46.5f)) << "the base, 4 above the end, 10 wide";
    EXPECT_TRUE (upward.pathContains (304.0f, 46.5f));
    EXPECT_FALSE (upward.pathContains (296.0f, 53.5f)) << "no wide base below the end";
    EXPECT_FALSE (upward.pathContains (300.0f, 45.0f)) << "nothing beyond the base";

    // The curve leaves the source straight up and passes its halfway point at the average x,
    // 65 % of the way from the source's height to the destination's.
    EXPECT_TRUE (upward.pathContains (100.0f, 195.0f));
    EXPECT_FALSE (upward.pathContains (104.0f, 195.0f));
    // The halfway height is 200 - 0.65 * 150 = 102.5. The point 4 lower must be outside, which
    // shows that the path is a thin stroke and not a filled area.
    EXPECT_TRUE (upward.pathContains (200.0f, 200.0f - 0.65f * 150.0f));
    EXPECT_FALSE (upward.pathContains (200.0f, 200.0f - 0.65f * 150.0f + 4.0f));
}

TEST (ConnectorGeometry, LevelEndsGiveAStraightLine)
{
    LooseLine level ({100.0f, 100.0f}, {300.0f, 100.0f});
    // The samples stop at 290 because the arrowhead covers x from 295 to 305, where a point 2
    // above the line would be inside the path.
    for (float x : {110.0f, 150.0f, 200.0f, 250.0f, 290.0f})
    {
        EXPECT_TRUE (level.pathContains (x, 100.0f)) << x;
        EXPECT_FALSE (level.pathContains (x, 102.0f)) << x;
        EXPECT_FALSE (level.pathContains (x, 98.0f)) << x;
    }
    EXPECT_TRUE (level.pathContains (300.0f, 103.5f)) << "arrow tip below the end";
}

TEST (ConnectorGeometry, OnlyTheMiddleTakesTheMouse)
{
    LooseLine level ({100.0f, 100.0f}, {300.0f, 100.0f});
    auto hits = [&] (float x, float y)
    {
        // hitTest takes whole pixels in the line's own coordinates. These bounds start at (84,
        // 84), so the panel point (200, 100) becomes (116, 16).
        const auto p = level.local (x, y);
        return level.line.hitTest ((int) p.x, (int) p.y);
    };

    EXPECT_TRUE (hits (200.0f, 100.0f));
    EXPECT_TRUE (hits (200.0f, 103.0f)) << "within the 8-pixel hit band";
    // The bounds reach down to y 116, so this point is inside the component and only the hit band
    // turns it away.
    EXPECT_FALSE (hits (200.0f, 110.0f)) << "off the band";
    EXPECT_FALSE (hits (105.0f, 100.0f)) << "within 7 pixels of the source end";
    EXPECT_FALSE (hits (294.0f, 100.0f)) << "within 7 pixels of the destination end";
    // Both remaining points are 8 pixels from their end, just past the 7 that do not react.
    EXPECT_TRUE (hits (108.0f, 100.0f));
    EXPECT_TRUE (hits (292.0f, 100.0f));
}

TEST (ConnectorGeometry, MovingWithoutResizingStillRedrawsTheCurve)
{
    // Ends that swap sides keep the bounds' size but mirror the curve.
    LooseLine line ({100.0f, 200.0f}, {300.0f, 50.0f});
    // The source jumps from x 100 to 500 while the destination stays at 300. The width remains
    // 232, so the framework does not call resized() and the path must be rebuilt without it.
    line.line.setLastSourcePosition ({500.0f, 200.0f});
    line.line.fitToEnds();

    EXPECT_EQ (line.line.getBounds(), juce::Rectangle<int> (284, 34, 232, 182));
    // The source now lies at local x 500 - 284 = 216. A path left from before would still start at
    // local x 16 and miss this point.
    EXPECT_TRUE (line.pathContains (500.0f, 195.0f));
    EXPECT_TRUE (line.pathContains (400.0f, 200.0f - 0.65f * 150.0f));
    EXPECT_FALSE (line.pathContains (200.0f, 200.0f - 0.65f * 150.0f));
}

//==============================================================================
TEST (ConnectorsInThePanel, EndAtThePinCentresAndFollowMovedBoxes)
{
    EditorHarness harness (600, 400);
    const auto effect = harness.graph.add ({}, {0.3, 0.5});
    const Connection c{{audioInputNode, 1}, {effect, 0}};
    ASSERT_TRUE (harness.graph.connect (c));
    // The panel learns of the connection through a change message, so the line can be looked up
    // only after delivery.
    harness.deliverChanges();

    auto* line = harness.line (c);
    ASSERT_NE (line, nullptr);
    // The second argument of pinCentre is false for an output pin and true for an input pin. The
    // line runs from an output to an input.
    EXPECT_EQ (line->endPoints().first, harness.box (audioInputNode).pinCentre (1, false));
    EXPECT_EQ (line->endPoints().second, harness.box (effect).pinCentre (0, true));
    EXPECT_EQ (line->getLastDestinationPosition(), harness.box (effect).pinCentre (0, true));

    harness.graph.moveNode (effect, 0.8, 0.7);
    // The panel is refreshed directly here, without delivering messages. The pointer comparison
    // below shows that the existing line is moved and not replaced.
    harness.panel.refreshFromGraph();
    EXPECT_EQ (harness.line (c), line) << "the same line follows";
    EXPECT_EQ (line->getLastDestinationPosition(), harness.box (effect).pinCentre (0, true));
    const auto [p1, p2] = line->endPoints();
    // The expected bounds use the same margin of 16 and the same cut to int as the fixed numbers
    // in the geometry tests.
    EXPECT_EQ (line->getBounds(),
               juce::Rectangle<int> ((int) (juce::jmin (p1.x, p2.x) - 16), (int) (juce::jmin (p1.y, p2.y) - 16),
                                     (int) (std::abs (p2.x - p1.x) + 32), (int) (std::abs (p2.y - p1.y) + 32)));
}

TEST (ConnectorsInThePanel, MidiLinesAreRedAndEndAtTheMidiPins)
{
    EditorHarness harness (600, 400);
    PluginSpec producer, consumer;
    producer.name = "Sequencer";
    producer.midiOut = true;
    consumer.name = "Synth";
    consumer.midiIn = true;
    const auto from = harness.graph.add (producer, {0.3, 0.25});
    const auto to = harness.graph.add (consumer, {0.7, 0.75});
    // The same channel constant at both ends makes this a MIDI connection. The audio one below
    // uses plain channel numbers and ends at the same box.
    const Connection midi{{from, midiChannel}, {to, midiChannel}};
    const Connection audio{{audioInputNode, 0}, {to, 0}};
    ASSERT_TRUE (harness.graph.connect (midi));
    ASSERT_TRUE (harness.graph.connect (audio));
    harness.deliverChanges();

    auto* midiLine = harness.line (midi);
    auto* audioLine = harness.line (audio);
    ASSERT_NE (midiLine, nullptr);
    ASSERT_NE (audioLine, nullptr);
    EXPECT_EQ (midiLine->endPoints().first, harness.box (from).pinCentre (midiChannel, false));
    EXPECT_EQ (midiLine->endPoints().second, harness.box (to).pinCentre (midiChannel, true));
    // Two default points would also compare equal above, so this rules out a match at the origin.
    EXPECT_NE (midiLine->endPoints().first, juce::Point<float>());

    // The curve's halfway point: the average x, 65 % of the way down.
    auto colourHalfway = [] (ConnectorComponent& line)
    {
        const auto [p1, p2] = line.endPoints();
        const auto halfway =
            juce::Point<float> ((p1.x + p2.x) / 2, p1.y + 0.65f * (p2.y - p1.y)) - line.getPosition().toFloat();
        // The snapshot starts at the component's corner, hence the local halfway point. The stroke
        // must cover that pixel fully, because a blended edge would fail the exact colour
        // comparison.
        return line.createComponentSnapshot (line.getLocalBounds())
            .getPixelAt (juce::roundToInt (halfway.x), juce::roundToInt (halfway.y));
    };
    EXPECT_EQ (colourHalfway (*midiLine), juce::Colour (0xffff0000));
    EXPECT_EQ (colourHalfway (*audioLine), juce::Colour (0xff008000));
}

TEST (ConnectorsInThePanel, FollowTheGraph)
{
    EditorHarness harness;
    const auto effect = harness.graph.add ({}, {0.5, 0.5});
    const Connection in{{audioInputNode, 0}, {effect, 0}};
    const Connection out{{effect, 0}, {audioOutputNode, 0}};
    harness.graph.connect (in);
    harness.graph.connect (out);
    harness.deliverChanges();
    // Both lines must exist first, or the count of zero after the deletion would prove nothing.
    ASSERT_EQ (harness.panel.getConnectorComponents().size(), 2);

    // Removing a node takes its box and its lines at the next refresh.
    harness.graph.deleteNode (effect);
    harness.deliverChanges();
    EXPECT_EQ (harness.panel.findNodeComponent (effect), nullptr);
    EXPECT_EQ (harness.panel.getConnectorComponents().size(), 0);
    // The remaining boxes are those of the audio input and the audio output.
    EXPECT_EQ (harness.panel.getNodeComponents().size(), 2);
}
} // namespace
} // namespace tevalon::test
