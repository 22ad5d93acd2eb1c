// The graph file and plug-ins in a process of their own, as far as no child has to run: a graph
// that runs nothing so keeps its file byte for byte, built-in nodes never run so, and a node
// whose child cannot start is reported as any plug-in that cannot be created. The isolated
// nodes of real plug-ins are tested in tests/plugins/IsolationSwitchTests.cpp.
#include "DocumentFixtures.h"

#include "documents/InternalPluginFormat.h"

namespace tevalon::test
{
namespace
{
/** A stream's graph as the program wrote it before any node could run in its own process: a
    plug-in between the I/O nodes, bypassed, at a send amount below 1, with a gain on one of
    its connections and a controller bound to its bypass. */
const juce::String graphFileWithoutIsolation = R"(<?xml version="1.0" encoding="UTF-8"?>

<FILTERGRAPH>
  <FILTER uid="1" x="0.5" y="0.1" uiLastX="0" uiLastY="0">
    <PLUGIN name="Audio Input" descriptiveName="" format="Internal" category="I/O devices"
            manufacturer="JUCE" version="1.0" file="" uniqueId="246006c0"
            isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="0"
            numOutputs="2" isShell="0" hasARAExtension="0" uid="246006c0"/>
    <STATE>0.</STATE>
  </FILTER>
  <FILTER uid="2" x="0.5" y="0.9" uiLastX="0" uiLastY="0">
    <PLUGIN name="Audio Output" descriptiveName="" format="Internal" category="I/O devices"
            manufacturer="JUCE" version="1.0" file="" uniqueId="724248cb"
            isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2"
            numOutputs="0" isShell="0" hasARAExtension="0" uid="724248cb"/>
    <STATE>0.</STATE>
  </FILTER>
  <FILTER uid="3" x="0.25" y="0.5" uiLastX="40" uiLastY="60" bypass="1"
          sendAmount="0.75">
    <PLUGIN name="Keeper" format="Test" category="Test" manufacturer="Tevalon tests"
            version="1" file="test:Keeper" uniqueId="0" isInstrument="0"
            fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2"
            isShell="0" hasARAExtension="0" uid="0"/>
    <STATE>5.ZwWIuiC</STATE>
  </FILTER>
  <CONNECTION srcFilter="1" srcChannel="0" dstFilter="3" dstChannel="0" volume="0.5"/>
  <CONNECTION srcFilter="3" srcChannel="0" dstFilter="2" dstChannel="0" volume="1.0"/>
  <MIDIBINDINGS>
    <BINDING target="bypass" uid="3" channel="1" controller="7"/>
  </MIDIBINDINGS>
</FILTERGRAPH>
)";

juce::String asWritten (const juce::String& text)
{
    return text.replace ("\n", "\r\n");
}
} // namespace

TEST (IsolatedNodeFiles, AGraphThatRunsNothingInItsOwnProcessKeepsItsFileByteForByte)
{
    TempFolder temp;
    const auto original = temp.write ("before.filtergraph", asWritten (graphFileWithoutIsolation));
    ASSERT_FALSE (graphFileWithoutIsolation.contains ("isolated"));

    // The default for new plug-ins changes nothing of what a file already holds.
    for (const bool isolateNewPlugins : {false, true})
    {
        SCOPED_TRACE (isolateNewPlugins ? "new plug-ins isolated" : "new plug-ins in this process");
        TestGraph graph;
        graph.setIsolateNewPlugins (isolateNewPlugins);
        GraphLoadReport report;
        ASSERT_TRUE (graph.loadGraphFile (original, &report).wasOk());
        EXPECT_TRUE (report.isComplete());
        EXPECT_FALSE (graph.isIsolated (3));

        const auto written = temp.file ("after.filtergraph");
        ASSERT_TRUE (graph.saveDocument (written).wasOk());
        juce::MemoryBlock before, after;
        ASSERT_TRUE (original.loadFileAsData (before));
        ASSERT_TRUE (written.loadFileAsData (after));
        EXPECT_EQ (after, before) << written.loadFileAsString();
    }
}

TEST (IsolatedNodeFiles, BuiltInNodesNeverRunInTheirOwnProcess)
{
    TestGraph graph;
    graph.setIsolateNewPlugins (true);
    graph.insertPlugin (InternalPluginFormat().midiInputType, {0.2, 0.2});
    const auto midiInput = graph.engine().getLastNodeId();
    ASSERT_EQ (graph.numNodes(), 3);
    EXPECT_TRUE (graph.failures.isEmpty());
    graph.markSaved();

    for (const NodeId id : {1u, 2u, midiInput})
    {
        SCOPED_TRACE (id);
        EXPECT_FALSE (graph.canIsolate (id));
        EXPECT_FALSE (graph.isIsolated (id));
        EXPECT_FALSE (graph.setIsolated (id, true));
        EXPECT_FALSE (graph.restartIsolated (id));
        EXPECT_EQ (graph.isolatedOutcome (id), ChildOutcome::running);
    }
    EXPECT_EQ (graph.undoName(), "add filter") << "no step of its own";
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    EXPECT_FALSE (graph.xmlText().contains ("isolated"));

    // A plug-in's node may (though this one is in this process and stays so until asked).
    const auto keeper = graph.addPlugin ("Keeper");
    EXPECT_TRUE (graph.canIsolate (keeper));
    EXPECT_FALSE (graph.isIsolated (keeper));
}

TEST (IsolatedNodeFiles, ANodeWhoseChildCannotStartIsReportedAsAPluginThatCannotBeCreated)
{
    // The child loads plug-ins through the program's formats, which have no "Test" format: the
    // same node loads in this process and fails in its own.
    const auto graphWith = [] (const juce::String& isolatedAttribute)
    {
        return "<FILTERGRAPH><FILTER uid=\"3\" x=\"0.25\" y=\"0.5\" " + isolatedAttribute + ">" +
               TestPluginFormat::describe ("Keeper").createXml()->toString (
                   juce::XmlElement::TextFormat().singleLine().withoutHeader()) +
               "<STATE>0.</STATE></FILTER></FILTERGRAPH>";
    };

    TestGraph inThisProcess;
    GraphLoadReport loaded;
    inThisProcess.fromXml (*parseXml (graphWith ("")), &loaded);
    EXPECT_TRUE (loaded.isComplete());
    EXPECT_NE (inThisProcess.findNode (3), nullptr);

    TestGraph inItsOwn;
    GraphLoadReport report;
    inItsOwn.fromXml (*parseXml (graphWith (R"(isolated="1")")), &report);
    EXPECT_EQ (inItsOwn.findNode (3), nullptr);
    ASSERT_EQ (report.skippedFilters.size(), 1u);
    const auto& skipped = report.skippedFilters.front();
    EXPECT_EQ (skipped.uid, "3");
    EXPECT_EQ (skipped.pluginName, "Keeper");
    EXPECT_EQ (skipped.formatName, "Test");
    EXPECT_TRUE (skipped.reason.isNotEmpty());
    EXPECT_TRUE (inItsOwn.failures.isEmpty()) << "a reader says nothing itself";
}

TEST (IsolatedNodeFiles, ANewPluginFollowsTheDefaultAndAChildThatCannotStartIsShownAsACreationFailure)
{
    TestGraph graph;
    graph.markSaved();
    graph.setIsolateNewPlugins (true);
    EXPECT_TRUE (graph.getIsolateNewPlugins());
    graph.insertPlugin (TestPluginFormat::describe ("Keeper"), {0.3, 0.3});
    EXPECT_EQ (graph.numNodes(), 2);
    EXPECT_EQ (graph.failures.size(), 1);
    EXPECT_FALSE (graph.canUndo());
    EXPECT_FALSE (graph.hasChangedSinceSaved());

    graph.setIsolateNewPlugins (false);
    graph.insertPlugin (TestPluginFormat::describe ("Keeper"), {0.3, 0.3});
    EXPECT_EQ (graph.numNodes(), 3);
    EXPECT_EQ (graph.failures.size(), 1);
    EXPECT_FALSE (graph.isIsolated (graph.engine().getLastNodeId()));

    // Nor can the node be moved into a process of its own: it stays as it was.
    const auto keeper = graph.engine().getLastNodeId();
    const auto steps = graph.undoName();
    EXPECT_FALSE (graph.setIsolated (keeper, true));
    EXPECT_EQ (graph.failures.size(), 2);
    EXPECT_FALSE (graph.isIsolated (keeper));
    EXPECT_NE (graph.findNode (keeper), nullptr);
    EXPECT_EQ (graph.undoName(), steps);
}
} // namespace tevalon::test
