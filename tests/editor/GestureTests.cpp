// What the user does with the mouse on a stream's panel: drawing, re-routing and removing
// connections, moving boxes, setting the send amount, opening editors, and the menus.
#include "EditorFixtures.h"

#include "documents/InternalPluginFormat.h"
#include "editor/PluginWindow.h"

namespace tevalon::test
{
namespace
{
using Connections = std::vector<Connection>;

/** A harness with an effect box under the input node and the input node's left output
    connected to the effect's left input. */
struct WiredHarness : EditorHarness
{
    // Sets up graph and wire first and delivers the changes last, so that one delivery gives the
    // panel both the effect's box and its line.
    WiredHarness()
    {
        // The new node has to come out as 3, the id written into `wire` below; the input and
        // output nodes already hold 1 and 2.
        effect = graph.add ({}, {0.2, 0.6});
        graph.connect (wire);
        // Cleared after the wiring, so that a flag found set later comes from the gesture under
        // test and not from this setup.
        graph.setChangedFlag (false);
        deliverChanges();
    }

    NodeId effect = 0;
    // Names the effect by the literal 3, because members are initialised before the constructor
    // body runs, and the node is added there.
    const Connection wire{{audioInputNode, 0}, {3, 0}};
};

//==============================================================================
struct DropCase
{
    const char* what;
    NodeId fromNode;
    int fromChannel;
    bool fromInput;
    NodeId toNode; // 0: empty space
    int toChannel;
    bool toInput;
    // Written source first, whichever end the drag began at; empty where the drop must connect
    // nothing.
    Connections expected;
};

class ConnectionGesture : public ::testing::TestWithParam<DropCase>
{
};

// Each case is one press, drag and release. The result is checked twice: in the engine's
// connections and in the lines the panel shows for them.
TEST_P (ConnectionGesture, ConnectsOnlyAnOutputToAnInput)
{
    const auto& c = GetParam();
    EditorHarness harness;
    const auto effect = harness.graph.add ({}, {0.2, 0.5});
    // The table names this node by its number, so with another id the cases would look for pins on
    // the wrong node.
    ASSERT_EQ (effect, 3u);
    harness.deliverChanges();

    SyntheticMouse mouse (harness);
    const auto from = harness.pinCentre (c.fromNode, c.fromChannel, c.fromInput);
    // The effect sits at a fifth of the width, so this point far to the right is clear of its box
    // and pins.
    const auto to =
        c.toNode == 0 ? juce::Point<float> (560.0f, 200.0f) : harness.pinCentre (c.toNode, c.toChannel, c.toInput);
    mouse.press (from);
    // A pin creates the loose line on the press itself, before any movement. A press on an
    // existing line behaves differently: it changes nothing until the mouse is dragged.
    ASSERT_NE (harness.panel.getDraggedConnector(), nullptr) << "a press on a pin starts a line";
    mouse.dragTo (to);
    mouse.release (to);
    // The panel's lines are compared after the pending changes have reached it; until then a new
    // connection need not have a line.
    harness.deliverChanges();

    EXPECT_EQ (harness.panel.getDraggedConnector(), nullptr);
    EXPECT_EQ (harness.graph.engine().getConnections(), c.expected) << c.what;
    // Where no connection is expected this loop does not run, and the comparison above and the
    // count below carry the test.
    for (auto& connection : c.expected)
    {
        EXPECT_EQ (harness.graph.engine().getConnectionVolume (connection.source, connection.destination), 1.0f);
        EXPECT_NE (harness.line (connection), nullptr) << "shown after the refresh";
    }
    // A loose line left behind, or a second line for the same connection, would show up in this
    // count.
    EXPECT_EQ (harness.panel.getConnectorComponents().size(), (int) c.expected.size());
}

// The direction of the drag does not matter, the kinds of pin do. "Input to output" starts at
// channel 1 of node 3 and ends at channel 0 of node 1, yet gives source {1, 0} and destination {3,
// 1}, just as if drawn the other way.
INSTANTIATE_TEST_SUITE_P (
    Table, ConnectionGesture,
    ::testing::Values (DropCase{"output to input", audioInputNode, 0, false, 3, 0, true, {{{1, 0}, {3, 0}}}},
                       DropCase{"input to output", 3, 1, true, audioInputNode, 0, false, {{{1, 0}, {3, 1}}}},
                       DropCase{"output to the output node", 3, 1, false, audioOutputNode, 1, true, {{{3, 1}, {2, 1}}}},
                       DropCase{"output to another output", audioInputNode, 0, false, 3, 0, false, {}},
                       DropCase{"input to another input", 3, 0, true, audioOutputNode, 0, true, {}},
                       DropCase{"output to empty space", audioInputNode, 0, false, 0, 0, false, {}},
                       DropCase{"input to empty space", 3, 0, true, 0, 0, false, {}},
                       DropCase{"back onto the start pin", audioInputNode, 1, false, audioInputNode, 1, false, {}},
                       DropCase{"a node onto itself, refused by the engine", 3, 0, false, 3, 1, true, {}}));

// One loose line is dragged in turn over a fitting pin, an unfitting pin and empty space, so the
// test also shows that a snapped end is let go again.
TEST (ConnectionGesture, LooseEndSnapsToPinsThatCanTakeIt)
{
    EditorHarness harness;
    const auto effect = harness.graph.add ({}, {0.2, 0.5});
    harness.deliverChanges();
    SyntheticMouse mouse (harness);

    mouse.press (harness.pinCentre (audioInputNode, 0, false));
    // The same component follows the whole drag, so this pointer stays usable until the release.
    auto* loose = harness.panel.getDraggedConnector();
    ASSERT_NE (loose, nullptr);

    // Near a fitting pin, but not on its centre: the end jumps to the centre, with the pin's tip.
    const auto target = harness.pinCentre (effect, 1, true);
    // Pins are 16 pixels wide and high, so an offset of (3, 2) from the centre is still on the
    // pin. It also tells a snapped end from one that merely follows the mouse.
    mouse.dragTo (target + juce::Point<float> (3.0f, 2.0f));
    // The box gives the pin's centre in the panel's coordinates, which the line uses as well;
    // `harness.pinCentre` gives it in the harness's, for the mouse.
    EXPECT_EQ (loose->getLastDestinationPosition(), harness.box (effect).pinCentre (1, true));
    EXPECT_EQ (loose->getTooltip(), "Input: R");

    // Over an output pin, which cannot take the loose end: the end follows the mouse, no tip.
    const auto wrongPin = harness.pinCentre (effect, 0, false) + juce::Point<float> (2.0f, 1.0f);
    // The fixed end is an output already, so a second output cannot complete the connection. The
    // offset again separates following the mouse from snapping.
    mouse.dragTo (wrongPin);
    EXPECT_EQ (loose->getLastDestinationPosition(), harness.getLocalPoint (&harness.panel, wrongPin));
    EXPECT_TRUE (loose->getTooltip().isEmpty());

    // The same numbers serve as mouse position and as expected line end, which relies on the
    // panel's origin coinciding with the harness's.
    mouse.dragTo ({500.0f, 250.0f});
    EXPECT_EQ (loose->getLastDestinationPosition(), juce::Point<float> (500.0f, 250.0f));
    EXPECT_EQ (loose->getLastSourcePosition(), harness.box (audioInputNode).pinCentre (0, false))
        << "the fixed end stays on its pin";
    mouse.release ({500.0f, 250.0f});
    EXPECT_EQ (harness.panel.getDraggedConnector(), nullptr);
}

// MIDI has its own channel number, `midiChannel`, and its own pins. The first drag joins two of
// them; the second starts from the same output and must leave the connections as they were.
TEST (ConnectionGesture, MidiPinsDrawMidiConnections)
{
    EditorHarness harness;
    PluginSpec producer, consumer;
    producer.midiOut = true;
    consumer.midiIn = true;
    const auto from = harness.graph.add (producer, {0.2, 0.3});
    const auto to = harness.graph.add (consumer, {0.8, 0.6});
    harness.deliverChanges();

    SyntheticMouse mouse (harness);
    mouse.drag (harness.pinCentre (from, midiChannel, false), harness.pinCentre (to, midiChannel, true));
    // MIDI never joins audio.
    mouse.drag (harness.pinCentre (from, midiChannel, false), harness.pinCentre (to, 0, true));

    EXPECT_EQ (harness.graph.engine().getConnections(), (Connections{{{from, midiChannel}, {to, midiChannel}}}));
}

//==============================================================================
TEST (LineGesture, DroppingALineOnEmptySpaceRemovesTheConnection)
{
    WiredHarness harness;
    auto* line = harness.line (harness.wire);
    ASSERT_NE (line, nullptr);

    SyntheticMouse mouse (harness);
    // Taken at the middle, away from both ends, because a press close to an end would start a new
    // connection from the pin beneath.
    const auto middle = pointOnLine (harness, *line, 0.5f);
    mouse.press (middle);
    // The connection is cut by the first drag, not by the press, so a plain click on a line cannot
    // lose it.
    EXPECT_EQ (harness.panel.getDraggedConnector(), nullptr) << "a press alone changes nothing";
    EXPECT_TRUE (harness.graph.engine().isConnected (harness.wire));

    mouse.dragTo ({560.0f, 200.0f});
    EXPECT_FALSE (harness.graph.engine().isConnected (harness.wire)) << "gone while dragged";
    // The panel reuses the existing component: it leaves the list of shown lines and becomes the
    // dragged connector. That is why the two checks compare with the same pointer.
    EXPECT_EQ (harness.panel.getDraggedConnector(), line) << "the line itself follows the mouse";
    EXPECT_FALSE (harness.panel.getConnectorComponents().contains (line));

    // `line` is not used from here on, since dropping it on empty space ends the dragged
    // connector.
    mouse.release ({560.0f, 200.0f});
    harness.deliverChanges();
    EXPECT_TRUE (harness.graph.engine().getConnections().empty());
    EXPECT_TRUE (harness.panel.getConnectorComponents().isEmpty());
    EXPECT_EQ (harness.panel.getDraggedConnector(), nullptr);
    // The harness cleared the flag after its setup, so the removal itself must have set it.
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved());
}

struct RerouteCase
{
    const char* what;
    float grip; // where on the line it is taken, 0 source … 1 destination
    NodeId dropNode;
    int dropChannel;
    bool dropInput;
    Connection expected;
};

class LineReroute : public ::testing::TestWithParam<RerouteCase>
{
};

// Takes a line nearer to one of its ends, drops that end on a pin and expects a single connection,
// with the other end kept. The new connection starts at volume 1 and does not inherit the old
// one's.
TEST_P (LineReroute, FreesTheNearerEndAndReconnectsWithFullVolume)
{
    const auto& c = GetParam();
    WiredHarness harness;
    // The wire is replaced by one of volume 0.25. With the default volume the test could not tell
    // a fresh connection from one that kept its old setting.
    harness.graph.disconnect (harness.wire);
    harness.graph.connect ({harness.wire.source, harness.wire.destination, 0.25f});
    harness.deliverChanges();
    // Looked up after the delivery, so that it is the line for the replaced connection.
    auto* line = harness.line (harness.wire);
    ASSERT_NE (line, nullptr);

    SyntheticMouse mouse (harness);
    const auto drop = harness.pinCentre (c.dropNode, c.dropChannel, c.dropInput);
    mouse.drag (pointOnLine (harness, *line, c.grip), drop);
    harness.deliverChanges();

    EXPECT_EQ (harness.graph.engine().getConnections(), (Connections{c.expected})) << c.what;
    EXPECT_EQ (harness.graph.engine().getConnectionVolume (c.expected.source, c.expected.destination), 1.0f);
    EXPECT_NE (harness.line (c.expected), nullptr);
}

// A grip below the middle frees the source, one above it the destination: 0.2 moves {1, 0} to {1,
// 1}, while 0.8 moves {3, 0} to {3, 1}. In the last case the ends stay the same, but the volume
// still goes from 0.25 to 1, because the line was removed and made anew.
INSTANTIATE_TEST_SUITE_P (
    Table, LineReroute,
    ::testing::Values (RerouteCase{"source end to another output", 0.2f, audioInputNode, 1, false, {{1, 1}, {3, 0}}},
                       RerouteCase{"destination end to another input", 0.8f, 3, 1, true, {{1, 0}, {3, 1}}},
                       RerouteCase{
                           "destination end to the output node", 0.7f, audioOutputNode, 0, true, {{1, 0}, {2, 0}}},
                       RerouteCase{"dropped back where it was", 0.8f, 3, 0, true, {{1, 0}, {3, 0}}}));

// Close to its ends a line gives way to the pin under it; otherwise a pin that already has a line
// could not start another.
TEST (LineGesture, PressNearALineEndStartsANewConnectionFromThePinBeneath)
{
    WiredHarness harness;
    auto* line = harness.line (harness.wire);
    ASSERT_NE (line, nullptr);

    // The line's end lies on the effect's input pin; 5 pixels up the line is still "near".
    const auto end = harness.pinCentre (harness.effect, 0, true);
    // Five pixels above the centre is still on the pin, which reaches eight pixels each way.
    const auto nearEnd = end + juce::Point<float> (0.0f, -5.0f);
    // Makes sure that the line really ends under the press; without this the test could pass
    // without line and pin overlapping.
    ASSERT_EQ (line->getLastDestinationPosition(), harness.getLocalPoint (&harness.panel, end));

    SyntheticMouse mouse (harness);
    mouse.press (nearEnd);
    auto* loose = harness.panel.getDraggedConnector();
    ASSERT_NE (loose, nullptr);
    // A different component means that the old line was not picked up and its connection stays.
    EXPECT_NE (loose, line);
    // The pressed pin is an input, so it is the fixed destination and the source is the loose end.
    EXPECT_EQ (loose->getConnection().destination, (NodeChannel{harness.effect, 0}));

    const auto otherOutput = harness.pinCentre (audioInputNode, 1, false);
    mouse.dragTo (otherOutput);
    mouse.release (otherOutput);
    harness.deliverChanges();

    // Both connections arrive at the same input: one input takes several sources, and the second
    // does not replace the first.
    EXPECT_EQ (harness.graph.engine().getConnections(), (Connections{harness.wire, {{1, 1}, {3, 0}}}));
}

//==============================================================================
struct SendCase
{
    float boxX; // where the drag ends, in the box's coordinates
    // The share expected after clamping to 0 … 1.
    float amount;
};

class SendAmountDrag : public ::testing::TestWithParam<SendCase>
{
};

/** The first output sample of a block of ones through the graph. */
float renderOnes (FilterGraph& graph)
{
    // Processed in place: the ones are the graph's input, and its output replaces them.
    juce::AudioBuffer<float> buffer (2, 512);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, 512);
    juce::MidiBuffer midi;
    graph.processor().processBlock (buffer, midi);
    return buffer.getSample (0, 0);
}

// The effect outputs silence, so what is heard is the share that goes past it, 1 minus the send
// amount. That makes the amount measurable: 0.25 gives a sample of 0.75. Box, stored property,
// sound and changed flag are each checked at their own moment of the drag.
TEST_P (SendAmountDrag, ShiftDragSetsTheClampedShareAndRebuilds)
{
    const auto& c = GetParam();
    EditorHarness harness;
    PluginSpec silencer;
    silencer.behaviour = PluginSpec::Behaviour::silence;
    const auto effect = harness.graph.add (silencer, {0.5, 0.5});
    // No wire runs directly from input to output, so any signal at the output must have passed by
    // way of the effect's node.
    for (int channel : {0, 1})
    {
        harness.graph.connect ({{audioInputNode, channel}, {effect, channel}});
        harness.graph.connect ({{effect, channel}, {audioOutputNode, channel}});
    }
    harness.graph.setChangedFlag (false);
    harness.deliverChanges();
    // An untouched node sends everything to its effect, which makes silence the starting point.
    ASSERT_EQ (renderOnes (harness.graph), 0.0f) << "fully processed: silence";

    auto& box = harness.box (effect);
    // Kept for comparison, because the same drag without shift would move the box.
    const auto boundsBefore = box.getBounds();
    SyntheticMouse mouse (harness);
    mouse.holdKeys (juce::ModifierKeys::shiftModifier);
    // The press is at x 70, but the amount follows from where the drag ends, not from the distance
    // covered.
    mouse.press (harness.pointOf (box, {70.0f, 30.0f}));
    mouse.dragTo (harness.pointOf (box, {c.boxX, 30.0f}));

    EXPECT_FLOAT_EQ (box.getSendAmount(), c.amount);
    // The amount is kept on the node as a double under this name, apart from the box's own copy,
    // and both must agree while the mouse is still down.
    const auto stored = harness.graph.findNode (effect)->properties["sendAmount"];
    EXPECT_TRUE (stored.isDouble());
    EXPECT_FLOAT_EQ ((float) (double) stored, c.amount);
    EXPECT_EQ (box.getBounds(), boundsBefore) << "the box does not move";
    EXPECT_FALSE (harness.graph.hasChangedSinceSaved()) << "not before the release";

    // The engine reads the amount only when it rebuilds, which the drag asked for.
    pumpUntil ([&] { return std::abs (renderOnes (harness.graph) - (1.0f - c.amount)) < 1.0e-6f; }, 1000);
    // Tested once more after the wait, so that a rebuild that did not come in time fails here and
    // reports the sample.
    EXPECT_NEAR (renderOnes (harness.graph), 1.0f - c.amount, 1.0e-6f);

    mouse.release (harness.pointOf (box, {c.boxX, 30.0f}));
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved());
}

// The box is 100 pixels wide, so x 25 gives 25 / 100 = 0.25. Ends outside the box are clamped: -40
// gives 0 and 180 gives 1.
INSTANTIATE_TEST_SUITE_P (Table, SendAmountDrag,
                          ::testing::Values (SendCase{-40.0f, 0.0f}, SendCase{25.0f, 0.25f}, SendCase{50.0f, 0.5f},
                                             SendCase{99.0f, 0.99f}, SendCase{180.0f, 1.0f}));

TEST (SendAmountDrag, BarShowsTheAmount)
{
    EditorHarness harness;
    const auto effect = harness.graph.add ({}, {0.5, 0.5});
    harness.deliverChanges();
    auto& box = harness.box (effect);

    SyntheticMouse mouse (harness);
    mouse.holdKeys (juce::ModifierKeys::shiftModifier);
    // Ends at x 50 of 100, which sets the amount to 0.5.
    mouse.drag (harness.pointOf (box, {80.0f, 30.0f}), harness.pointOf (box, {50.0f, 30.0f}));

    // Box 100 wide: the bar runs from x 4 for (100 - 8) * 0.5 = 46 pixels.
    const auto image = box.createComponentSnapshot (box.getLocalBounds());
    const juce::Colour green (0xff008000);
    // The bar covers x 4 to 49, so 10 and 49 lie inside it and 51 beyond its end. Pixel 50, right
    // at the edge, is left out.
    EXPECT_EQ (image.getPixelAt (10, 22), green);
    EXPECT_EQ (image.getPixelAt (49, 22), green);
    EXPECT_NE (image.getPixelAt (51, 22), green);
}

//==============================================================================
TEST (BoxMove, DragMovesTheCentreAndMarksTheDocumentOnRelease)
{
    // The size is given because the expected pixels depend on it: 0.5 of 600 by 400 is (300, 200).
    EditorHarness harness (600, 400);
    const auto effect = harness.graph.add ({}, {0.5, 0.5});
    harness.deliverChanges();
    auto& box = harness.box (effect);
    ASSERT_EQ (box.getBounds().getCentre(), juce::Point<int> (300, 200));

    SyntheticMouse mouse (harness);
    mouse.press (harness.centreOf (box));
    // Pressed at the centre, so the mouse offset is also the centre's: (300, 200) plus (60, -40)
    // is (360, 160).
    mouse.dragTo (harness.centreOf (box) + juce::Point<float> (60.0f, -40.0f));
    EXPECT_EQ (box.getBounds().getCentre(), juce::Point<int> (360, 160)) << "follows at once";
    // The graph stores the position relative to the panel, here 0.6 and 0.4, and has it during the
    // drag; the changed flag waits for the release.
    EXPECT_EQ (harness.graph.nodePosition (effect), juce::Point<double> (360.0 / 600.0, 160.0 / 400.0));
    EXPECT_FALSE (harness.graph.hasChangedSinceSaved());

    // The centre is asked for again and now lies where the mouse already is, so the release adds
    // no movement.
    mouse.release (harness.centreOf (box));
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved());
}

TEST (BoxMove, StopsWithTheCentreOnThePanelEdge)
{
    EditorHarness harness (600, 400);
    const auto effect = harness.graph.add ({}, {0.5, 0.5});
    harness.deliverChanges();
    auto& box = harness.box (effect);

    SyntheticMouse mouse (harness);
    // Both coordinates leave the panel, one past its right edge and one above its top, and each is
    // clamped by itself: 700 / 600 becomes 1 and -50 / 400 becomes 0.
    mouse.drag (harness.centreOf (box), {700.0f, -50.0f});
    EXPECT_EQ (harness.graph.nodePosition (effect), juce::Point<double> (1.0, 0.0));
    // The limit holds for the centre, not for the outline, so part of the box hangs over the edge.
    EXPECT_EQ (box.getBounds().getCentre(), juce::Point<int> (600, 0));
}

// The flag depends on whether the box was dragged, not on whether its final position differs from
// the first.
TEST (BoxMove, MovingAwayAndBackStillMarksTheDocument)
{
    EditorHarness harness;
    const auto effect = harness.graph.add ({}, {0.5, 0.5});
    harness.deliverChanges();
    auto& box = harness.box (effect);
    // Stored before the drag, since the box's centre moves along with the mouse.
    const auto start = harness.centreOf (box);

    SyntheticMouse mouse (harness);
    mouse.press (start);
    mouse.dragTo (start + juce::Point<float> (30.0f, 30.0f));
    mouse.dragTo (start);
    mouse.release (start);

    EXPECT_EQ (harness.graph.nodePosition (effect), juce::Point<double> (0.5, 0.5));
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved());
    EXPECT_TRUE (PluginWindow::openWindows().isEmpty());
}

//==============================================================================
TEST (BoxDoubleClick, OpensTheEditorOnlyWithoutMovement)
{
    EditorHarness harness;
    PluginSpec withEditor;
    // With an editor of its own the plugin is shown in that editor, which the check for the
    // generic view below relies on.
    withEditor.ownEditor = true;
    const auto effect = harness.graph.add (withEditor, {0.5, 0.5});
    harness.deliverChanges();
    auto& box = harness.box (effect);
    SyntheticMouse mouse (harness);

    // A single click opens nothing.
    mouse.press (harness.centreOf (box));
    mouse.release (harness.centreOf (box));
    EXPECT_TRUE (PluginWindow::openWindows().isEmpty());

    mouse.doubleClick (harness.centreOf (box));
    ASSERT_EQ (PluginWindow::openWindows().size(), 1);
    auto* window = PluginWindow::openWindows().getFirst();
    EXPECT_EQ (&window->getNode(), harness.graph.findNode (effect).get());
    EXPECT_FALSE (window->showsGenericView());
    EXPECT_FALSE (harness.graph.hasChangedSinceSaved());
    // The list of open windows is shared, so this one must go before the second half can expect
    // the list to be empty.
    PluginWindow::closeAllWindows();

    // A second click that moves the box is a move, not a double-click.
    mouse.press (harness.centreOf (box));
    mouse.release (harness.centreOf (box));
    mouse.press (harness.centreOf (box), juce::ModifierKeys::leftButtonModifier, 30);
    // The movement comes between press and release of the second click, which turns it into a
    // drag: the document is marked and no window opens.
    mouse.dragTo (harness.centreOf (box) + juce::Point<float> (20.0f, 0.0f));
    mouse.release (harness.centreOf (box));
    EXPECT_TRUE (PluginWindow::openWindows().isEmpty());
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved());
}

//==============================================================================
TEST (BoxMenu, OffersItsItemsWithBypassLast)
{
    struct Item
    {
        int id;
        juce::String text;
    };
    std::vector<Item> items;
    int separators = 0;
    // The menu is made without a box, so its items can be inspected without showing it.
    const auto menu = FilterComponent::createMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        if (item.isSeparator)
            ++separators;
        else
        {
            items.push_back ({item.itemID, item.text});
            EXPECT_TRUE (item.isEnabled);
            EXPECT_FALSE (item.isTicked);
        }
    }
    // Stops here on a wrong count, because the loop below indexes `texts` with the positions of
    // `items`.
    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (separators, 2);
    const std::vector<juce::String> texts{"Delete this filter", "Disconnect all pins", "Show plugin UI",
                                          "Show all parameters", "Bypass"};
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Ids run from 1 without counting separators; JUCE reports a dismissed menu as 0, so no
        // item may use that.
        EXPECT_EQ (items[i].id, (int) i + 1);
        EXPECT_EQ (items[i].text, texts[i]);
    }
}

struct BoxMenuCase
{
    const char* what;
    int choice; // n-th item, 0 dismisses
    bool nodeStays, wiresStay;
    // Number of plugin windows open after the choice.
    int windows;
};

class BoxMenu : public ::testing::TestWithParam<BoxMenuCase>
{
};

TEST_P (BoxMenu, RightClickChoiceActsOnTheNode)
{
    const auto& c = GetParam();
    WiredHarness harness;
    // A second wire on the output side shows that disconnecting and deleting clear both sides of
    // the node.
    harness.graph.connect ({{harness.effect, 0}, {audioOutputNode, 0}});
    harness.graph.setChangedFlag (false);
    harness.deliverChanges();

    SyntheticMouse mouse (harness);
    // Kept as a point, because after "Delete this filter" there is no box left to ask when the
    // button is released.
    const auto onBox = harness.centreOf (harness.box (harness.effect));
    {
        // The chooser must exist before the press, which brings up the menu, and is asked about it
        // before it goes out of scope.
        MenuChooser chooser (c.choice);
        mouse.press (onBox, juce::ModifierKeys::rightButtonModifier);
        EXPECT_TRUE (chooser.menuWasShown());
    }
    mouse.release (onBox);
    harness.deliverChanges();

    EXPECT_EQ (harness.graph.findNode (harness.effect) != nullptr, c.nodeStays) << c.what;
    EXPECT_EQ (harness.panel.findNodeComponent (harness.effect) != nullptr, c.nodeStays) << c.what;
    EXPECT_EQ (harness.graph.engine().getConnections().size(), c.wiresStay ? 2u : 0u) << c.what;
    EXPECT_EQ (harness.panel.getConnectorComponents().size(), c.wiresStay ? 2 : 0) << c.what;
    EXPECT_EQ (PluginWindow::openWindows().size(), c.windows) << c.what;
    // Checked on the input node, since the effect's own box is gone in the delete case.
    EXPECT_EQ (harness.box (audioInputNode).getBounds().getCentre(), juce::Point<int> (300, 40)) << "nothing moved";
}

INSTANTIATE_TEST_SUITE_P (Table, BoxMenu,
                          ::testing::Values (BoxMenuCase{"dismissed", 0, true, true, 0},
                                             BoxMenuCase{"Delete this filter", 1, false, false, 0},
                                             BoxMenuCase{"Disconnect all pins", 2, true, false, 0},
                                             BoxMenuCase{"Show plugin UI", 3, true, true, 1},
                                             BoxMenuCase{"Show all parameters", 4, true, true, 1}));

//==============================================================================
TEST (PanelMenu, AddsTheChosenPluginCentredOnTheClick)
{
    EditorHarness harness (600, 400);
    const InternalPluginFormat builtIns;
    // Two entries, so that picking the second proves that the choice decides which plugin is
    // added.
    harness.menuPlugins = {builtIns.audioInputType, builtIns.midiInputType};

    SyntheticMouse mouse (harness);
    {
        MenuChooser chooser (2);
        // The click also sets the new node's place: (150, 200) on 600 by 400 is (0.25, 0.5).
        mouse.press ({150.0f, 200.0f}, juce::ModifierKeys::rightButtonModifier);
        EXPECT_TRUE (chooser.menuWasShown());
    }
    mouse.release ({150.0f, 200.0f});
    harness.deliverChanges();

    EXPECT_EQ (harness.menuFills, 1);
    // Two nodes, the input and the output, are there from the start.
    ASSERT_EQ (harness.graph.engine().getNumNodes(), 3);
    const auto added = harness.graph.engine().getLastNodeId();
    EXPECT_EQ (harness.graph.findNode (added)->getProcessor()->getName(), "MIDI Input");
    EXPECT_EQ (harness.graph.nodePosition (added), juce::Point<double> (0.25, 0.5));
    EXPECT_EQ (harness.box (added).getBounds().getCentre(), juce::Point<int> (150, 200));
}

TEST (PanelMenu, DismissedMenuOrLeftClickAddsNothing)
{
    EditorHarness harness;
    const InternalPluginFormat builtIns;
    harness.menuPlugins = {builtIns.audioInputType};

    SyntheticMouse mouse (harness);
    {
        MenuChooser chooser (0);
        mouse.press ({150.0f, 200.0f}, juce::ModifierKeys::rightButtonModifier);
        EXPECT_TRUE (chooser.menuWasShown());
    }
    mouse.release ({150.0f, 200.0f});
    {
        // This chooser would pick the first plugin if a menu came up, so a wrongly opened menu
        // would also show in the node count.
        MenuChooser chooser (1);
        mouse.doubleClick ({150.0f, 200.0f});
        EXPECT_FALSE (chooser.menuWasShown());
    }
    harness.deliverChanges();
    EXPECT_EQ (harness.graph.engine().getNumNodes(), 2);
    // The one fill belongs to the right-click; the double-click did not even ask for a menu.
    EXPECT_EQ (harness.menuFills, 1);
}

TEST (PanelMenu, WithoutAPluginMenuAboveARightClickDoesNothing)
{
    // A bare panel without the harness, so no component above it can fill a plugin menu. The graph
    // is declared first and so outlives the panel that refers to it.
    PreparedGraph graph;
    GraphEditorPanel panel (graph);
    panel.setBounds (0, 0, 400, 300);
    // With no parent component, the panel needs a desktop window of its own to receive mouse
    // events.
    panel.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    panel.setVisible (true);

    SyntheticMouse mouse (panel);
    {
        MenuChooser chooser (1);
        mouse.press ({100.0f, 100.0f}, juce::ModifierKeys::rightButtonModifier);
        mouse.release ({100.0f, 100.0f});
        EXPECT_FALSE (chooser.menuWasShown());
    }
    // Lets messages still waiting run, so that a node added late would be counted too.
    pumpMessages (10);
    EXPECT_EQ (graph.engine().getNumNodes(), 2);
    panel.removeFromDesktop();
}
} // namespace
} // namespace tevalon::test
