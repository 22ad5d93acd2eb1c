// The "FILTERGRAPH" element and file: what is written, what is read back, and what a
// reader leaves out.
#include "DocumentFixtures.h"

#include "documents/InternalPluginFormat.h"
#include "graph/GraphRenderSequence.h"

namespace tevalon::test
{
namespace
{
// Null both when the graph has no such node and when the node's processor is of another type, such
// as the built-in input.
StateKeeperPlugin* keeperOf (FilterGraph& graph, NodeId id)
{
    auto node = graph.findNode (id);
    return node != nullptr ? dynamic_cast<StateKeeperPlugin*> (node->getProcessor()) : nullptr;
}

// Written without the XML declaration because the text is placed inside a larger document, where a
// declaration is not allowed.
juce::String pluginXml (const juce::PluginDescription& d)
{
    return d.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String testPluginXml (const juce::String& name, int ins = 2, int outs = 2)
{
    return pluginXml (TestPluginFormat::describe (name, ins, outs));
}

// The attributes go in as raw XML, so a caller can misspell or omit them. The default state "0."
// declares no bytes, and the element is there even then; a filter without STATE has to be spelled
// out by hand.
juce::String filterXml (const juce::String& attributes, const juce::String& plugin, const juce::String& state = "0.")
{
    return "<FILTER " + attributes + ">" + plugin + "<STATE>" + state + "</STATE></FILTER>";
}

/** Reads a graph element's text into a fresh stereo graph and returns the report. */
GraphLoadReport load (TestGraph& graph, const juce::String& text)
{
    GraphLoadReport report;
    // Text that does not parse leaves the graph as it was and the report empty, which looks like a
    // clean load. Tests therefore check the nodes or connections as well as the report.
    if (auto xml = parseXml (text))
        graph.fromXml (*xml, &report);
    return report;
}

std::vector<Connection> connectionsOf (const FilterGraph& graph)
{
    auto connections = graph.engine().getConnections();
    // Fills in each line's gain from the engine by its two ends, so the callers can compare
    // volumes directly.
    for (auto& c : connections)
        c.volume = graph.engine().getConnectionVolume (c.source, c.destination);
    return connections;
}
} // namespace

TEST (GraphXml, DefaultGraphFileIsWrittenExactly)
{
    TempFolder temp;
    TestGraph graph;
    const auto file = temp.file ("default.filtergraph");
    ASSERT_TRUE (graph.saveDocument (file).wasOk());

    const juce::String expected =
        R"(<?xml version="1.0" encoding="UTF-8"?>

<FILTERGRAPH>
  <FILTER uid="1" x="0.5" y="0.1" uiLastX="" uiLastY="">
    <PLUGIN name="Audio Input" descriptiveName="" format="Internal" category="I/O devices"
            manufacturer="JUCE" version="1.0" file="" uniqueId="246006c0"
            isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="0"
            numOutputs="2" isShell="0" hasARAExtension="0" uid="246006c0"/>
    <STATE>0.</STATE>
  </FILTER>
  <FILTER uid="2" x="0.5" y="0.9" uiLastX="" uiLastY="">
    <PLUGIN name="Audio Output" descriptiveName="" format="Internal" category="I/O devices"
            manufacturer="JUCE" version="1.0" file="" uniqueId="724248cb"
            isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2"
            numOutputs="0" isShell="0" hasARAExtension="0" uid="724248cb"/>
    <STATE>0.</STATE>
  </FILTER>
</FILTERGRAPH>
)";
    // The raw string has bare line feeds while the file is written with CR LF. Everything else is
    // compared as it stands, including the indentation and the places where the attribute lists
    // wrap.
    EXPECT_EQ (file.loadFileAsString(), expected.replace ("\n", "\r\n"));
}

TEST (GraphXml, DefaultGraphReadsBackWithItsIdsAndPositionsAndNoBypass)
{
    TestGraph source;
    TestGraph graph;
    graph.fromXml (*source.toXml());

    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{1, 2}));
    EXPECT_EQ (graph.nodePosition (1), juce::Point<double> (0.5, 0.1));
    EXPECT_EQ (graph.nodePosition (2), juce::Point<double> (0.5, 0.9));
    // The empty window positions come back as the integer 0, while bypass and sendAmount, which
    // the file does not mention, must not appear as properties at all.
    for (NodeId id : {1u, 2u})
    {
        auto& properties = graph.findNode (id)->properties;
        EXPECT_TRUE (properties["uiLastX"].isInt());
        EXPECT_EQ ((int) properties["uiLastX"], 0);
        EXPECT_EQ ((int) properties["uiLastY"], 0);
        EXPECT_FALSE (properties.contains ("bypass"));
        EXPECT_FALSE (properties.contains ("sendAmount"));
    }

    // The window position now reads 0 and is written so; from then on the text is stable.
    EXPECT_EQ (graph.xmlText(), source.xmlText().replace (R"(uiLastX="" uiLastY="")", R"(uiLastX="0" uiLastY="0")"));
    TestGraph again;
    // A second trip through XML must change nothing more, so that repeated loading and saving does
    // not keep altering a file.
    again.fromXml (*graph.toXml());
    EXPECT_EQ (again.xmlText(), graph.xmlText());
}

TEST (GraphXml, NodesAndPropertiesRoundTripInEngineOrderWithSortedConnections)
{
    TestGraph graph;
    // Id 5 is added before id 3 on purpose: the engine order 1, 2, 5, 3 then differs from the
    // numeric order, and the test can tell which of them is written.
    const auto five = graph.addPlugin ("Five", 5);
    const auto three = graph.addPlugin ("Three", 3);
    auto node = graph.findNode (five);
    node->setProperty ("x", 0.25);
    node->setProperty ("y", 1.0);
    node->setProperty ("uiLastX", 120);
    node->setProperty ("uiLastY", -40);
    graph.moveNode (three, 0.75, 0.5);
    keeperOf (graph, three)->state = juce::MemoryBlock ("abc", 3);

    // Added out of order; written sorted by source, destination, then channels.
    ASSERT_TRUE (graph.connect ({{three, 1}, {2, 1}, 0.7f}));
    ASSERT_TRUE (graph.connect ({{1, 0}, {five, 0}}));
    ASSERT_TRUE (graph.connect ({{five, 0}, {three, 0}, 0.25f}));
    ASSERT_TRUE (graph.connect ({{1, 1}, {five, 0}}));

    const auto xml = graph.toXml();
    juce::StringArray uids, connections;
    for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
        uids.add (filter->getStringAttribute ("uid"));
    for (auto* c : xml->getChildWithTagNameIterator ("CONNECTION"))
        connections.add (c->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    // Filters keep the order in which the engine holds them, unlike the connections checked next.
    EXPECT_EQ (uids.joinIntoString (","), "1,2,5,3");
    // Lines from node 3 come before those from node 5, although 5 precedes 3 among the filters.
    // The float 0.7f is widened to a double before it is written, hence 0.699999988079071, whereas
    // 0.25 is exact in both.
    EXPECT_EQ (
        connections,
        juce::StringArray ({
            R"(<CONNECTION srcFilter="1" srcChannel="0" dstFilter="5" dstChannel="0" volume="1.0"/>)",
            R"(<CONNECTION srcFilter="1" srcChannel="1" dstFilter="5" dstChannel="0" volume="1.0"/>)",
            R"(<CONNECTION srcFilter="3" srcChannel="1" dstFilter="2" dstChannel="1" volume="0.699999988079071"/>)",
            R"(<CONNECTION srcFilter="5" srcChannel="0" dstFilter="3" dstChannel="0" volume="0.25"/>)",
        }));

    // Index 2 is node 5 and index 3 node 3, following the filter order checked above; the
    // connections come after all the filters.
    auto* fiveElement = xml->getChildElement (2);
    EXPECT_EQ (fiveElement->getStringAttribute ("x"), "0.25");
    EXPECT_EQ (fiveElement->getStringAttribute ("y"), "1.0");
    EXPECT_EQ (fiveElement->getStringAttribute ("uiLastX"), "120");
    EXPECT_EQ (fiveElement->getStringAttribute ("uiLastY"), "-40");
    EXPECT_EQ (xml->getChildElement (3)->getChildByName ("STATE")->getAllSubText(), "3.gI1X");

    TestGraph copy;
    copy.fromXml (*xml);
    EXPECT_EQ (copy.nodeIds(), (std::vector<NodeId>{1, 2, 5, 3}));
    EXPECT_EQ (connectionsOf (copy).size(), 4u);
    // Exact equality is right here: the digits written are enough to give the same float when
    // read.
    EXPECT_EQ (copy.engine().getConnectionVolume ({three, 1}, {2, 1}), 0.7f);
    EXPECT_EQ (copy.engine().getConnectionVolume ({five, 0}, {three, 0}), 0.25f);
    EXPECT_EQ (keeperOf (copy, three)->state, juce::MemoryBlock ("abc", 3));
    EXPECT_EQ ((int) copy.findNode (five)->properties["uiLastY"], -40);
    EXPECT_EQ (copy.xmlText(), graph.xmlText().replace (R"(uiLastX="" uiLastY="")", R"(uiLastX="0" uiLastY="0")"));

    // Nodes added later continue above the largest id read.
    copy.insertPlugin (InternalPluginFormat().midiInputType, {0.5, 0.5});
    // The largest id decides, not the last one read: the file ends with node 3 but holds a 5, so
    // the next node is 6.
    EXPECT_EQ (copy.nodeIds().back(), 6u);
}

TEST (GraphXml, ElementNamesAreReadWithoutRegardToCaseButAttributeNamesExactly)
{
    TestGraph graph;
    // The helper writes upper-case FILTER tags, so they are replaced here. The root and the
    // connection are typed in lower case, while PLUGIN and STATE stay as they are.
    load (graph, "<filtergraph>" +
                     filterXml (R"(UID="7" x="0.3")", testPluginXml ("A"))
                         .replace ("<FILTER", "<filter")
                         .replace ("</FILTER>", "</filter>") +
                     R"(<connection srcFilter="1" srcChannel="0" dstFilter="3" dstChannel="0"/>)" + "</filtergraph>");

    // "UID" is not "uid": the node gets the next free id, which continues after the two
    // default nodes that were cleared away.
    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{3}));
    // The correctly spelled x is still read, so one unknown attribute name does not cost the node
    // its others.
    EXPECT_EQ (graph.nodePosition (3).x, 0.3);
    EXPECT_NE (keeperOf (graph, 3), nullptr);
}

TEST (GraphXml, ConnectionsBeforeFiltersStillJoinThem)
{
    TestGraph graph;
    load (graph,
          R"(<FILTERGRAPH>
               <CONNECTION srcFilter="4" srcChannel="1" dstFilter="9" dstChannel="0" volume="0.25"/>
               <CONNECTION srcFilter="9" srcChannel="0" dstFilter="4" dstChannel="1"/>
               <IGNORED/>)" +
              filterXml (R"(uid="9")", testPluginXml ("B")) + filterXml (R"(uid="4")", testPluginXml ("A")) +
              "</FILTERGRAPH>");

    // The nodes follow the order of their elements, 9 before 4, and the unknown IGNORED element
    // between them and the connections does no harm.
    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{9, 4}));
    const auto connections = connectionsOf (graph);
    // Both lines come before either of their nodes in the text, so a reader that joined them at
    // once would find no ends and lose them.
    ASSERT_EQ (connections.size(), 2u);
    EXPECT_EQ (connections[0].volume, 0.25f); // 4:1 -> 9:0
    EXPECT_EQ (connections[1].volume, 1.0f);  // no "volume": 1.0
}

TEST (GraphXml, AttributeTextsThatAreNotNumbersReadAsZero)
{
    TestGraph graph;
    load (graph, "<FILTERGRAPH>" +
                     filterXml (R"(uid="3" x="" y="abc" uiLastX="12px" uiLastY="")", testPluginXml ("A")) +
                     filterXml (R"(uid="4" x="1.5" y="-2")", testPluginXml ("B")) +
                     R"(<CONNECTION srcFilter="3" srcChannel="0" dstFilter="4" dstChannel="0" volume="loud"/>)" +
                     "</FILTERGRAPH>");

    EXPECT_EQ (graph.nodePosition (3), juce::Point<double> (0.0, 0.0));
    // Leading digits do count: "12px" reads as 12, and it is only text without a number at its
    // start that gives 0.
    EXPECT_EQ ((int) graph.findNode (3)->properties["uiLastX"], 12);
    EXPECT_EQ (graph.nodePosition (4), juce::Point<double> (1.5, -2.0)); // not clamped on reading
    // An unreadable volume silences the line, whereas a missing one means 1.0.
    EXPECT_EQ (graph.engine().getConnectionVolume ({3, 0}, {4, 0}), 0.0f);
}

TEST (GraphXml, MidiConnectionsUseChannel4096OnBothEnds)
{
    TestGraph graph;
    // The built-in nodes are 1 and 2, so the MIDI input becomes node 3, the id used for it below.
    graph.insertPlugin (InternalPluginFormat().midiInputType, {0.5, 0.5});
    const auto synth = graph.addPlugin ("Synth", 0, 0, 2);
    ASSERT_TRUE (graph.connect ({{3, midiChannel}, {synth, midiChannel}}));

    const auto xml = graph.toXml();
    auto* c = xml->getChildByName ("CONNECTION");
    ASSERT_NE (c, nullptr);
    // One number marks MIDI at either end. It lies in the same attribute as an audio channel, so a
    // reader must tell the two apart by the value alone.
    EXPECT_EQ (c->getStringAttribute ("srcChannel"), "4096");
    EXPECT_EQ (c->getStringAttribute ("dstChannel"), "4096");

    TestGraph copy;
    copy.fromXml (*xml);
    const auto connections = copy.engine().getConnections();
    ASSERT_EQ (connections.size(), 1u);
    EXPECT_TRUE (connections[0].source.isMidi());
    EXPECT_TRUE (connections[0].destination.isMidi());
    // The MIDI input comes back as the same kind of node, rebuilt from its PLUGIN description.
    EXPECT_EQ (dynamic_cast<IO*> (copy.findNode (3)->getProcessor())->getKind(), IO::MidiInput);
}

TEST (GraphXml, StatesAreHandedOverAsDecodedWithHugeDeclaredCountsBounded)
{
    TestGraph graph;
    // One good state followed by three unusable ones: a count of four thousand million with no
    // data behind it, a negative count, and text without the full stop that ends the count. The
    // last filter has no STATE element.
    load (graph, "<FILTERGRAPH>" + filterXml (R"(uid="3")", testPluginXml ("A"), "3.gI1X") +
                     filterXml (R"(uid="4")", testPluginXml ("B"), "4000000000.") +
                     filterXml (R"(uid="5")", testPluginXml ("C"), "-1.gI1X") +
                     filterXml (R"(uid="6")", testPluginXml ("D"), "no full stop") +
                     ("<FILTER uid=\"7\">" + testPluginXml ("E") + "</FILTER>") + "</FILTERGRAPH>");

    // A bad state costs the node its state, not its place in the graph.
    ASSERT_EQ (graph.numNodes(), 5);
    EXPECT_EQ (keeperOf (graph, 3)->state, juce::MemoryBlock ("abc", 3));
    for (NodeId id : {4u, 5u, 6u})
    {
        // The call count separates the two cases: an unusable state is still handed over once, as
        // an empty block, while a missing element makes no call.
        EXPECT_EQ (keeperOf (graph, id)->stateCalls, 1);
        EXPECT_EQ (keeperOf (graph, id)->state.getSize(), 0u);
    }
    EXPECT_EQ (keeperOf (graph, 7)->stateCalls, 0); // no "STATE": the plug-in is not asked
}

TEST (GraphXml, WhatCannotBeRebuiltIsLeftOutAndReported)
{
    TestGraph graph;
    // Each filter and connection but the good ones breaks one rule, and the report must list them
    // in file order. Filters are settled first, so a connection to the refused node 4 is dropped
    // as having no such node.
    const auto report =
        load (graph, "<FILTERGRAPH>" + filterXml (R"(uid="3" x="0.1")", testPluginXml ("First"), "1.gB") +
                         filterXml (R"(uid="3" x="0.9")", testPluginXml ("Second"), "1.hB") +
                         filterXml (R"(uid="4")", testPluginXml ("Broken")) + filterXml (R"(uid="5")", "<NOTPLUGIN/>") +
                         filterXml (R"(uid="2147483645")", testPluginXml ("Reserved")) +
                         filterXml (R"(uid="6")", testPluginXml ("Mono", 1, 1)) +
                         R"(<CONNECTION srcFilter="4" srcChannel="0" dstFilter="3" dstChannel="0"/>
                                       <CONNECTION srcFilter="3" srcChannel="0" dstFilter="6" dstChannel="1"/>
                                       <CONNECTION srcFilter="3" srcChannel="0" dstFilter="3" dstChannel="1"/>
                                       <CONNECTION srcFilter="3" srcChannel="4096" dstFilter="6" dstChannel="0"/>
                                       <CONNECTION srcFilter="3" srcChannel="0" dstFilter="6" dstChannel="0"/>
                                       <CONNECTION srcFilter="3" srcChannel="0" dstFilter="6" dstChannel="0"/>
                                       <CONNECTION srcFilter="6" srcChannel="4096" dstFilter="3" dstChannel="4096"/>)" +
                         "</FILTERGRAPH>");

    // The first node with uid 3 stays as it was read: the second neither replaces it nor
    // hands it its state or position.
    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{3, 6}));
    // Of the seven connections the fifth, 3:0 to 6:0, is the one that stays; the sixth repeats it
    // and is dropped as already present.
    EXPECT_EQ (graph.engine().getConnections().size(), 1u);
    EXPECT_EQ (graph.findNode (3)->getProcessor()->getName(), "First");
    // A count of 2 would mean that the state of the second filter with uid 3 had reached the first
    // one's plug-in.
    EXPECT_EQ (keeperOf (graph, 3)->stateCalls, 1);
    EXPECT_EQ (graph.nodePosition (3).x, 0.1);

    juce::StringArray skipped;
    for (auto& s : report.skippedFilters)
        skipped.add (s.uid + " " + s.pluginName + ": " + s.reason);
    // A filter without a PLUGIN element has no name to report, which leaves the gap in "5 :".
    EXPECT_EQ (skipped.joinIntoString ("\n"), "3 Second: its uid is already taken by another node\n"
                                              "4 Broken: cannot load Broken\n"
                                              "5 : it has no PLUGIN element\n"
                                              "2147483645 Reserved: its uid is reserved for the engine");

    juce::StringArray dropped;
    for (auto& d : report.droppedConnections)
        dropped.add (d.reason);
    // The two channel 1 cases differ: Mono has one input, so 3:0 to 6:1 fails on the channel,
    // while 3:0 to 3:1 names a channel that exists and fails because both ends are the same node.
    EXPECT_EQ (dropped.joinIntoString ("\n"), "there is no node 4\n"
                                              "node 6 (\"Mono\") has no input channel 1 (it has 1)\n"
                                              "it joins a node to itself\n"
                                              "it joins MIDI to audio\n"
                                              "it is already present\n"
                                              "node 6 (\"Mono\") produces no MIDI");
}

TEST (GraphXml, TheDocumentReaderSaysNothingButTheGraphIsStillLoaded)
{
    TempFolder temp;
    TestGraph graph;
    const auto file = temp.write (
        "partial.filtergraph",
        "<FILTERGRAPH>" + filterXml (R"(uid="1")", pluginXml (InternalPluginFormat().audioInputType)) +
            filterXml (R"(uid="4")", testPluginXml ("Broken")) +
            R"(<CONNECTION srcFilter="1" srcChannel="0" dstFilter="4" dstChannel="0"/>)" + "</FILTERGRAPH>");
    // A plug-in that cannot be loaded and the line leading to it do not make the document fail.
    EXPECT_TRUE (graph.loadDocument (file).wasOk());
    // The file has no output node and the reader adds none: the default nodes are cleared and what
    // the file holds takes their place.
    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{1}));
    // Nothing was announced through the graph's failures. To learn what was left out, a caller
    // passes a report to fromXml(), as load() does.
    EXPECT_TRUE (graph.failures.isEmpty());
}
} // namespace tevalon::test

namespace tevalon::test
{
TEST (GraphXml, AUidRightBelowTheReservedIdsLeavesRoomForNewPlugins)
{
    TestGraph graph;
    // One less than 2147483645, which the reader refuses as reserved, so this uid still loads.
    load (graph, "<FILTERGRAPH>" + filterXml (R"(uid="2147483644")", testPluginXml ("Top")) +
                     filterXml (R"(uid="1")", pluginXml (InternalPluginFormat().audioInputType)) + "</FILTERGRAPH>");
    ASSERT_EQ (graph.nodeIds(), (std::vector<NodeId>{2147483644, 1}));

    graph.insertPlugin (TestPluginFormat::describe ("Added"), {0.5, 0.5});
    graph.insertPlugin (TestPluginFormat::describe ("Added too"), {0.5, 0.6});
    EXPECT_TRUE (graph.failures.isEmpty()) << graph.failures.joinIntoString ("; ");
    // Counting on from the largest id would give 2147483645, a reserved one. The new nodes take
    // the lowest free ids instead: 1 is in use, so they get 2 and 3.
    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{2147483644, 1, 2, 3}));

    // The new nodes are saved and read back like any other.
    TestGraph reloaded;
    // Were a new node given a reserved id, it would work until saved and then be refused on
    // reading.
    reloaded.fromXml (*graph.toXml());
    EXPECT_EQ (reloaded.nodeIds(), graph.nodeIds());
}

// Pairs the state of the stream with the number of times the engine may rebuild its program during
// one load.
struct LoadRebuildCase
{
    bool playing;
    int expectedRebuilds;
};

class LoadingAGraph : public ::testing::TestWithParam<LoadRebuildCase>
{
};

TEST_P (LoadingAGraph, CostsOneRebuildWhilePlayingAndNoneOtherwise)
{
    // A chain of 30 plug-ins with stereo connections, and connections written before the
    // nodes they join: 32 nodes and 62 connections, each of which used to rebuild.
    juce::String text = "<FILTERGRAPH>";
    // Each pass links one node to the next on both channels, giving 31 x 2 = 62 lines. Pass 0
    // joins 1 to 3, pass 1 joins 3 to 4, and pass 30 joins 32 to the output, 2.
    for (int i = 0; i < 31; ++i)
        for (int channel = 0; channel < 2; ++channel)
            text << "<CONNECTION srcFilter=\"" << (i == 0 ? 1 : i + 2) << "\" srcChannel=\"" << channel
                 << "\" dstFilter=\"" << (i == 30 ? 2 : i + 3) << "\" dstChannel=\"" << channel << "\"/>";
    text << filterXml (R"(uid="1")", pluginXml (InternalPluginFormat().audioInputType))
         << filterXml (R"(uid="2")", pluginXml (InternalPluginFormat().audioOutputType));
    // Ids 3 to 32, matching the numbers the connections above already use.
    for (int i = 0; i < 30; ++i)
        text << filterXml ("uid=\"" + juce::String (i + 3) + "\"", testPluginXml ("Stage " + juce::String (i)));
    text << "</FILTERGRAPH>";

    // With 0 channels the graph is not started. The call below then gives it a stereo layout
    // without preparing it, so both cases accept the same channels and no line is dropped for want
    // of one.
    TestGraph graph (GetParam().playing ? 2 : 0);
    // A stream whose device is stereo but stopped.
    graph.processor().setPlayConfigDetails (2, 2, 48000.0, 512);
    // Setting up the graph may already have rebuilt it, so what counts is the difference across
    // the load.
    const int before = graph.engine().getNumRebuilds();
    const auto report = load (graph, text);
    EXPECT_EQ (graph.engine().getNumRebuilds() - before, GetParam().expectedRebuilds);

    // A rebuild count means little if part of the chain was left out, so the whole graph is
    // checked as well.
    EXPECT_TRUE (report.skippedFilters.empty() && report.droppedConnections.empty());
    EXPECT_EQ (graph.numNodes(), 32);
    EXPECT_EQ (graph.engine().getConnections().size(), 62u);
    if (GetParam().playing)
    {
        // The one rebuild saw the whole graph: every node is prepared and in the program.
        for (auto& node : graph.engine().getNodes())
            EXPECT_TRUE (node->isPrepared()) << node->nodeId;
        int processOps = 0;
        // rfind() from position 0 can match only at the start, so an operation that merely
        // mentions "process" further on is not counted.
        for (auto& op : graph.engine().getSequence<float>()->describeOps())
            processOps += op.rfind ("process", 0) == 0 ? 1 : 0;
        // One process operation for each node: 30 plug-ins and the built-in input and output.
        EXPECT_EQ (processOps, 32);
    }
}

// While playing, the load must end in exactly one rebuild for the audio thread to get the new
// graph; while stopped there is no program to bring up to date.
INSTANTIATE_TEST_SUITE_P (GraphXml, LoadingAGraph,
                          ::testing::Values (LoadRebuildCase{true, 1}, LoadRebuildCase{false, 0}),
                          [] (const auto& testCase) { return testCase.param.playing ? "playing" : "stopped"; });
} // namespace tevalon::test
