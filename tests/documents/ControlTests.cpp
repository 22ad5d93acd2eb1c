// Values set from controllers and remotes: live, outside the history, marking the graph
// changed; MIDI bindings and the send amount in the graph file.
#include "DocumentFixtures.h"

#include "documents/MidiBindings.h"

#include <cmath>

namespace tevalon::test
{
namespace
{
/** in -> plug-in -> out, at gains 0.5 and 1. */
struct ControlledGraph : TestGraph
{
    // A new document already holds nodes 1 and 2, so the plug-in gets id 3, which the tables below
    // write out as a number. Saving is marked last; otherwise the edits made here would already
    // count as changes in each test.
    ControlledGraph()
    {
        plugin = addPlugin ("Keeper");
        EXPECT_TRUE (connect ({{1, 0}, {plugin, 0}}));
        EXPECT_TRUE (connect ({{plugin, 0}, {2, 0}}));
        setConnectionGain (inputLine(), 0.5f);
        markSaved();
    }

    Connection inputLine() const { return {{1, 0}, {plugin, 0}}; }
    NodeId plugin = 0;
};
} // namespace

TEST (ControlValues, AreSetLiveOutsideTheHistoryAndRefusedOutsideTheirRange)
{
    using T = ControlTarget;
    // Accepted values differ from what the fixture starts with (gain 0.5, no bypass, send 1,
    // parameter 0.25), because the test also expects the file text to change. Refused rows either
    // name something the graph lacks, such as node 9 or input channel 1, or give a value outside
    // the range of that kind: a gain may exceed 1, a send amount may not.
    const struct
    {
        const char* what;
        T target;
        float value;
        bool accepted;
    } cases[] = {
        {"gain", T::gainOf ({{1, 0}, {3, 0}}), 0.25f, true},
        {"gain of silence", T::gainOf ({{1, 0}, {3, 0}}), 0.0f, true},
        {"gain above 1", T::gainOf ({{1, 0}, {3, 0}}), 2.0f, true},
        {"negative gain", T::gainOf ({{1, 0}, {3, 0}}), -0.5f, false},
        {"gain of no connection", T::gainOf ({{1, 1}, {3, 0}}), 0.25f, false},
        {"bypass on", T::bypassOf (3), 1.0f, true},
        {"bypass half", T::bypassOf (3), 0.5f, false},
        {"bypass of no node", T::bypassOf (9), 1.0f, false},
        {"send", T::sendAmountOf (3), 0.3f, true},
        {"send above 1", T::sendAmountOf (3), 1.5f, false},
        {"parameter", T::parameterOf (3, 0), 0.75f, true},
        {"parameter index past the end", T::parameterOf (3, 1), 0.75f, false},
        {"negative parameter index", T::parameterOf (3, -1), 0.75f, false},
        {"parameter below 0", T::parameterOf (3, 0), -0.1f, false},
        {"not a number", T::sendAmountOf (3), std::nanf (""), false},
        {"infinite gain", T::gainOf ({{1, 0}, {3, 0}}), INFINITY, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a graph of its own, so an accepted value cannot leave the changed flag
        // set for the next row.
        ControlledGraph graph;
        ASSERT_EQ (graph.plugin, 3u);
        const auto before = graph.xmlText();
        // Building the fixture may itself leave steps to undo, so the test compares with this
        // value instead of expecting false.
        const bool couldUndo = graph.canUndo();

        EXPECT_EQ (graph.setFromControl (c.target, c.value), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (graph.controlValue (c.target), c.value);
            EXPECT_TRUE (graph.hasChangedSinceSaved());
            // StateKeeperPlugin reports only the state it was last given, so moving its parameter
            // leaves the saved text alone.
            if (c.target.kind != ControlTarget::Kind::parameter) // the test plug-in's state is its own
            {
                EXPECT_NE (graph.xmlText(), before) << "the file holds the new value";
            }
        }
        else
        {
            EXPECT_EQ (graph.xmlText(), before);
            EXPECT_FALSE (graph.hasChangedSinceSaved());
        }
        EXPECT_EQ (graph.canUndo(), couldUndo) << "no step of the history";
    }
}

TEST (ControlValues, ASendAmountIsWrittenOnlyBelowOneAndReadBack)
{
    // A send amount of 1 is the default and has no attribute. Setting 0.3 adds one, and going back
    // to 1 must remove it again, so that the text equals the first one exactly.
    ControlledGraph graph;
    const auto plain = graph.xmlText();
    EXPECT_FALSE (plain.contains ("sendAmount"));

    ASSERT_TRUE (graph.setFromControl (ControlTarget::sendAmountOf (graph.plugin), 0.3f));
    EXPECT_TRUE (graph.xmlText().contains ("sendAmount=\"0.3\""));
    // Loading keeps the node ids, so the id from the first graph also finds the plug-in in the
    // copy.
    TestGraph copy;
    copy.fromXml (*graph.toXml());
    EXPECT_EQ (copy.sendAmountOf (graph.plugin), 0.3f);

    ASSERT_TRUE (graph.setFromControl (ControlTarget::sendAmountOf (graph.plugin), 1.0f));
    EXPECT_EQ (graph.xmlText(), plain);
}

TEST (MidiBindings, AreStoredInAnElementOfTheirOwnAndReadBack)
{
    ControlledGraph graph;
    const auto without = graph.xmlText();
    EXPECT_FALSE (without.contains (midibindings::elementTag));

    // One binding of each kind, reaching the ends of the legal ranges: channels 1 to 16 and
    // controllers 0 to 127.
    const MidiBinding bindings[] = {{ControlTarget::gainOf (graph.inputLine()), 1, 7},
                                    {ControlTarget::bypassOf (graph.plugin), 2, 64},
                                    {ControlTarget::sendAmountOf (graph.plugin), 16, 0},
                                    {ControlTarget::parameterOf (graph.plugin, 0), 3, 127}};
    for (auto& b : bindings)
        graph.bindMidi (b.target, b.channel, b.controller);
    EXPECT_TRUE (graph.hasChangedSinceSaved());
    // The first call moves the gain from controller 7 to 8 without adding an entry. The next three
    // are refused and must leave the bypass binding at controller 64, so four bindings remain.
    graph.bindMidi (bindings[0].target, 1, 8);                       // rebinding replaces
    graph.bindMidi (ControlTarget::bypassOf (graph.plugin), 0, 1);   // no channel 0
    graph.bindMidi (ControlTarget::bypassOf (graph.plugin), 17, 1);  // nor 17
    graph.bindMidi (ControlTarget::bypassOf (graph.plugin), 1, 128); // nor controller 128
    ASSERT_EQ (graph.getMidiBindings().size(), 4u);
    EXPECT_EQ (graph.midiBindingOf (bindings[0].target)->controller, 8);
    EXPECT_EQ (graph.midiBindingOf (bindings[1].target)->tag(), "CC 64");

    TestGraph copy, secondCopy;
    copy.fromXml (*graph.toXml());
    secondCopy.fromXml (*copy.toXml());
    ASSERT_EQ (copy.getMidiBindings().size(), 4u);
    // Bindings are looked up by target, so their order in the copy does not matter here. The
    // second copy then shows that reading and writing once more gives the same text.
    for (auto& b : copy.getMidiBindings())
    {
        const auto original = graph.midiBindingOf (b.target);
        ASSERT_TRUE (original.has_value());
        EXPECT_EQ (b.channel, original->channel);
        EXPECT_EQ (b.controller, original->controller);
    }
    EXPECT_EQ (secondCopy.xmlText(), copy.xmlText());

    for (auto& b : bindings)
        graph.forgetMidi (b.target);
    EXPECT_EQ (graph.xmlText(), without) << "a graph without bindings is written as before";
}

TEST (MidiBindings, ABindingWhoseTargetIsGoneIsNotWrittenButComesBackWithUndo)
{
    ControlledGraph graph;
    // The binding outlives its node: while the node is deleted the whole element is missing from
    // the file, and undoing the deletion is enough to have controller 20 written again, with no
    // new call to bindMidi.
    graph.bindMidi (ControlTarget::bypassOf (graph.plugin), 1, 20);
    graph.deleteNode (graph.plugin);
    EXPECT_FALSE (graph.xmlText().contains (midibindings::elementTag));
    ASSERT_TRUE (graph.undo());
    EXPECT_TRUE (graph.xmlText().contains ("controller=\"20\""));
}

TEST (MidiBindings, ElementsThatDoNotDescribeABindingAreLeftOut)
{
    // Each row has a single defect: an unknown target, a missing uid, a channel or controller out
    // of range, a fraction, a negative uid, one too large for the id type, no parameter index, no
    // destination channel, and an empty number. A bad element is dropped without an error.
    const char* const children[] = {
        R"(<BINDING target="volume" uid="3" channel="1" controller="1"/>)",
        R"(<BINDING target="bypass" channel="1" controller="1"/>)",
        R"(<BINDING target="bypass" uid="3" channel="0" controller="1"/>)",
        R"(<BINDING target="bypass" uid="3" channel="1" controller="128"/>)",
        R"(<BINDING target="bypass" uid="3" channel="1.5" controller="1"/>)",
        R"(<BINDING target="bypass" uid="-3" channel="1" controller="1"/>)",
        R"(<BINDING target="bypass" uid="99999999999999999999" channel="1" controller="1"/>)",
        R"(<BINDING target="parameter" uid="3" channel="1" controller="1"/>)",
        R"(<BINDING target="gain" srcFilter="1" srcChannel="0" dstFilter="3" channel="1" controller="1"/>)",
        R"(<BINDING target="send" uid="3" channel="" controller="1"/>)",
    };
    for (auto* child : children)
    {
        SCOPED_TRACE (child);
        const auto element = parseXml (juce::String ("<MIDIBINDINGS>") + child + "</MIDIBINDINGS>");
        EXPECT_TRUE (midibindings::fromXml (*element).empty());
    }
    // The counterpart to the rows above: a complete element at the limits, channel 16 and
    // controller 0, is read, so the empty results do not come from a reader that refuses
    // everything.
    const auto good =
        parseXml (R"(<MIDIBINDINGS><BINDING target="send" uid="3" channel="16" controller="0"/></MIDIBINDINGS>)");
    EXPECT_EQ (midibindings::fromXml (*good).size(), 1u);
}

TEST (MidiBindings, ControllerValuesMapOntoEachKindsRange)
{
    using K = ControlTarget::Kind;
    // Bypass switches between 63 and 64. Send amounts and parameters are the controller divided by
    // 127, so 64 gives about 0.5039. The gain follows a curve that reaches 1 at controller 100 and
    // goes on to 1.9953 at 127, while 50 gives only 0.1349. The table rounds to four places, hence
    // the tolerance.
    const struct
    {
        K kind;
        int controller;
        float value;
    } cases[] = {{K::connectionGain, 0, 0.0f},     {K::connectionGain, 100, 1.0f}, {K::connectionGain, 127, 1.9953f},
                 {K::connectionGain, 50, 0.1349f}, {K::bypass, 63, 0.0f},          {K::bypass, 64, 1.0f},
                 {K::sendAmount, 0, 0.0f},         {K::sendAmount, 127, 1.0f},     {K::parameter, 64, 64.0f / 127.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR (midibindings::valueOfController (c.kind, c.controller), c.value, 1.0e-4)
            << (int) c.kind << " at " << c.controller;
}
} // namespace tevalon::test
