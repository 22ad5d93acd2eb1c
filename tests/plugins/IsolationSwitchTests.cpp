// A node's plug-in in a process of its own, as the graph document handles it with the fixture
// plug-ins and the real child program: the switch there and back (what the node keeps, one step
// of the history), a deleted node's undo, the graph file's "isolated", and the one line the
// document tells of a child's crash, hang and restart.
#include "PluginTestSupport.h"

#include "isolation/IsolatedPluginInstance.h"

namespace tevalon::test
{
namespace
{
using Node = PlayingGraph::NodeId;

juce::PluginDescription fixtureType (const char* bundle)
{
    return describePlugin ("VST3", fixtureBundle (bundle).getFullPathName());
}

/** Everything of a node that a switch must keep, as the document shows it. */
struct NodeLook
{
    int listIndex = -1;
    juce::NamedValueSet properties;
    std::vector<Connection> connections; // sorted, with their gains
    std::vector<float> parameterValues;
    juce::MemoryBlock state;
};

NodeLook lookAt (const PlayingGraph& graph, Node nodeId)
{
    NodeLook look;
    auto node = graph.findNode (nodeId);
    if (node == nullptr)
    {
        ADD_FAILURE() << "no node " << nodeId;
        return look;
    }
    const auto& nodes = graph.engine().getNodes();
    look.listIndex = (int) (std::find (nodes.begin(), nodes.end(), node) - nodes.begin());
    look.properties = node->properties;
    for (auto c : graph.engine().getConnections())
        if (c.source.nodeId == nodeId || c.destination.nodeId == nodeId)
        {
            c.volume = graph.connectionGain (c);
            look.connections.push_back (c);
        }
    for (auto* parameter : node->getProcessor()->getParameters())
        look.parameterValues.push_back (parameter->getValue());
    node->getProcessor()->getStateInformation (look.state);
    return look;
}

void expectSameNode (const NodeLook& now, const NodeLook& before)
{
    EXPECT_EQ (now.listIndex, before.listIndex);
    EXPECT_TRUE (now.properties == before.properties);
    ASSERT_EQ (now.connections.size(), before.connections.size());
    for (size_t i = 0; i < now.connections.size(); ++i)
    {
        EXPECT_EQ (now.connections[i], before.connections[i]);
        EXPECT_EQ (now.connections[i].volume, before.connections[i].volume);
    }
    EXPECT_EQ (now.parameterValues, before.parameterValues);
    EXPECT_EQ (now.state, before.state);
}

int gainIndexOf (PlayingGraph& graph, Node nodeId)
{
    auto* gain = parameterNamed (graph.processorOf (nodeId), "Gain");
    return gain != nullptr ? gain->getParameterIndex() : -1;
}

/** The graph's input through the node to its output, both channels, the left input at a gain. */
void wireThrough (PlayingGraph& graph, Node nodeId)
{
    graph.connectAudio (PlayingGraph::inputNode, nodeId, 2);
    graph.connectAudio (nodeId, PlayingGraph::outputNode, 2);
    graph.setConnectionGain ({{PlayingGraph::inputNode, 0}, {nodeId, 0}}, 0.5f);
}

/** The lines a graph document tells of its isolated nodes, as they come. */
struct EventLog final : FilterGraph::IsolationListener
{
    explicit EventLog (FilterGraph& g) : graph (g) { graph.addIsolationListener (this); }
    ~EventLog() override { graph.removeIsolationListener (this); }

    void isolatedNodeChanged (const FilterGraph::IsolationEvent& event) override
    {
        lines.add (event.line);
        outcomes.push_back (event.outcome);
        nodes.push_back (event.nodeId);
    }

    FilterGraph& graph;
    juce::StringArray lines;
    std::vector<ChildOutcome> outcomes;
    std::vector<Node> nodes;
};

/** Plays blocks of a tone through the graph, as a device would, with the message loop running
    between them, until the condition holds or this many seconds of audio went by. */
bool playUntil (PlayingGraph& graph, const std::function<bool()>& condition, double seconds)
{
    const auto tone = toneSignal (2, graph.blockSize);
    const int blocks = (int) (seconds * 48000.0 / graph.blockSize);
    for (int i = 0; i < blocks && ! condition(); ++i)
    {
        graph.render (tone);
        pumpMessages (1);
    }
    return condition();
}
} // namespace

TEST (IsolationSwitch, TheNodeKeepsItsPlaceStateConnectionsPropertiesAndBindingsBothWaysInOneStepEach)
{
    PlayingGraph graph;
    const auto delay = graph.add (fixtureType ("TevalonDelay"));
    const auto next = graph.add (fixtureType ("TevalonDelay"));
    ASSERT_NE (delay, 0u);
    ASSERT_NE (next, 0u);
    graph.connectAudio (PlayingGraph::inputNode, delay, 2);
    graph.connectAudio (delay, next, 2);
    graph.connectAudio (next, PlayingGraph::outputNode, 2);
    graph.setConnectionGain ({{PlayingGraph::inputNode, 1}, {delay, 1}}, 0.5f);
    graph.setConnectionGain ({{delay, 0}, {next, 0}}, 0.25f);

    graph.moveNode (delay, 0.3, 0.7);
    graph.finishMove (delay, {0.5, 0.5});
    graph.setSendAmount (delay, 0.6f);
    graph.finishSendAmount (delay, 1.0f);
    graph.setBypass (delay, true);
    const auto gain = ControlTarget::parameterOf (delay, gainIndexOf (graph, delay));
    ASSERT_TRUE (graph.setFromControl (gain, 0.25f));
    graph.bindMidi (ControlTarget::bypassOf (delay), 1, 7);
    graph.bindMidi (gain, 2, 21);
    const auto before = lookAt (graph, delay);

    ASSERT_TRUE (graph.setIsolated (delay, true)) << graph.failures.joinIntoString ("; ");
    ASSERT_TRUE (graph.isIsolated (delay));
    EXPECT_FALSE (graph.isIsolated (next));
    EXPECT_EQ (graph.undoName(), "run in its own process");
    expectSameNode (lookAt (graph, delay), before);
    EXPECT_EQ (graph.getMidiBindings().size(), 2u);
    EXPECT_TRUE (graph.hasControlTarget (gain));
    EXPECT_EQ (graph.controlValue (gain), 0.25f);
    EXPECT_FALSE (graph.setIsolated (delay, true)) << "already so";
    EXPECT_TRUE (allFinite (graph.render (toneSignal (2, 4 * graph.blockSize))));

    // What changes while it runs in its own process comes back with it.
    ASSERT_TRUE (graph.setFromControl (gain, 0.75f));
    const auto isolated = lookAt (graph, delay);
    ASSERT_TRUE (graph.undo());
    EXPECT_FALSE (graph.isIsolated (delay));
    expectSameNode (lookAt (graph, delay), isolated);
    EXPECT_EQ (graph.controlValue (gain), 0.75f);
    EXPECT_EQ (graph.undoName(), "bypass");

    ASSERT_TRUE (graph.redo());
    EXPECT_TRUE (graph.isIsolated (delay));
    expectSameNode (lookAt (graph, delay), isolated);

    // And back by the switch itself, as its own step.
    ASSERT_TRUE (graph.setIsolated (delay, false));
    EXPECT_FALSE (graph.isIsolated (delay));
    EXPECT_EQ (graph.undoName(), "run in the program's process");
    expectSameNode (lookAt (graph, delay), isolated);
    EXPECT_TRUE (graph.failures.isEmpty()) << graph.failures.joinIntoString ("; ");
}

TEST (IsolationSwitch, ADeletedIsolatedNodeComesBackInItsOwnProcessWithItsState)
{
    PlayingGraph graph;
    graph.setIsolateNewPlugins (true);
    const auto delay = graph.add (fixtureType ("TevalonDelay"));
    ASSERT_NE (delay, 0u);
    ASSERT_TRUE (graph.isIsolated (delay));
    wireThrough (graph, delay);
    ASSERT_TRUE (graph.setFromControl (ControlTarget::parameterOf (delay, gainIndexOf (graph, delay)), 0.4f));
    const auto before = lookAt (graph, delay);

    // The default is no longer what brings it back: the deleted node's own snapshot is.
    graph.setIsolateNewPlugins (false);
    graph.deleteNode (delay);
    ASSERT_EQ (graph.findNode (delay), nullptr);
    ASSERT_TRUE (graph.undo());
    ASSERT_TRUE (graph.isIsolated (delay));
    expectSameNode (lookAt (graph, delay), before);

    // An added node's redo, after its undo, also remembers.
    graph.setIsolateNewPlugins (true);
    const auto added = graph.add (fixtureType ("TevalonDelay"));
    graph.setIsolateNewPlugins (false);
    ASSERT_TRUE (graph.undo());
    ASSERT_TRUE (graph.redo());
    EXPECT_TRUE (graph.isIsolated (added));
}

TEST (IsolationSwitch, AnIsolatedNodeIsStoredAsSuchAndReadBackIntoAProcessOfItsOwn)
{
    PlayingGraph graph;
    const auto inThisProcess = graph.add (fixtureType ("TevalonDelay"));
    graph.setIsolateNewPlugins (true);
    const auto inItsOwn = graph.add (fixtureType ("TevalonDelay"));
    ASSERT_TRUE (graph.isIsolated (inItsOwn));
    wireThrough (graph, inItsOwn);
    graph.setBypass (inItsOwn, true);
    ASSERT_TRUE (graph.setFromControl (ControlTarget::parameterOf (inItsOwn, gainIndexOf (graph, inItsOwn)), 0.3f));

    const auto xml = graph.toXml();
    for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
    {
        const auto uid = (Node) filter->getIntAttribute ("uid");
        SCOPED_TRACE (uid);
        EXPECT_EQ (filter->hasAttribute ("isolated"), uid == inItsOwn);
        EXPECT_EQ (filter->getStringAttribute ("isolated"), uid == inItsOwn ? "1" : "");
    }

    // The reader makes the node in its own process, whatever its graph's default says.
    PlayingGraph again;
    GraphLoadReport report;
    again.fromXml (*xml, &report);
    EXPECT_TRUE (report.isComplete());
    EXPECT_TRUE (again.isIsolated (inItsOwn));
    EXPECT_FALSE (again.isIsolated (inThisProcess));
    EXPECT_EQ (again.controlValue (ControlTarget::parameterOf (inItsOwn, gainIndexOf (again, inItsOwn))), 0.3f);
    const auto filterOf = [inItsOwn] (const juce::XmlElement& graphXml) -> const juce::XmlElement*
    {
        for (auto* filter : graphXml.getChildWithTagNameIterator ("FILTER"))
            if ((Node) filter->getIntAttribute ("uid") == inItsOwn)
                return filter;
        return nullptr;
    };
    const auto readBack = again.toXml();
    ASSERT_NE (filterOf (*readBack), nullptr);
    EXPECT_EQ (filterOf (*readBack)->getChildElementAllSubText ("STATE", {}),
               filterOf (*xml)->getChildElementAllSubText ("STATE", {}));
    EXPECT_EQ (filterOf (*readBack)->getStringAttribute ("bypass"), "1");

    // An unplaced window's position reads back as 0; from then on the node's text is stable.
    PlayingGraph third;
    third.fromXml (*readBack);
    const auto thirdXml = third.toXml();
    ASSERT_NE (filterOf (*thirdXml), nullptr);
    EXPECT_EQ (filterOf (*thirdXml)->toString(), filterOf (*readBack)->toString());
}

//==============================================================================
struct FaultCase
{
    const char* what;
    float faultValue;
    ChildOutcome outcome;
    const char* lineEnd;
    double secondsToNotice; // of audio played
};

class IsolatedNodeFault : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (IsolatedNodeFault, IsToldInOneLineAndRestartBringsThePluginBackWithItsState)
{
    const auto& c = GetParam();
    PlayingGraph graph;
    graph.setIsolateNewPlugins (true);
    const auto node = graph.add (fixtureType ("TevalonFaultOnCue"));
    ASSERT_NE (node, 0u) << graph.failures.joinIntoString ("; ");
    ASSERT_TRUE (graph.isIsolated (node));
    wireThrough (graph, node);
    const auto gain = ControlTarget::parameterOf (node, gainIndexOf (graph, node));
    ASSERT_TRUE (graph.setFromControl (gain, 0.25f));
    // The graph stored, as the autosave stores it after an edit: the node's last known state.
    ASSERT_NE (graph.toXml(), nullptr);
    const auto steps = graph.undoName();
    EventLog log (graph);
    playUntil (
        graph, [] { return false; }, 0.1);
    EXPECT_TRUE (log.lines.isEmpty());

    const auto fault = ControlTarget::parameterOf (node, fixture::faultParameterIndex);
    ASSERT_TRUE (graph.setFromControl (fault, c.faultValue));
    graph.markSaved();
    ASSERT_TRUE (playUntil (
        graph, [&] { return ! log.lines.isEmpty(); }, c.secondsToNotice));
    pumpMessages (100);

    const auto name = graph.processorOf (node).getName();
    const auto prefix = "Plug-in \"" + name + "\" (node " + juce::String (node) + ") ";
    EXPECT_EQ (log.lines, juce::StringArray (prefix + c.lineEnd));
    EXPECT_EQ (log.outcomes, (std::vector<ChildOutcome>{c.outcome}));
    EXPECT_EQ (log.nodes, (std::vector<Node>{node}));
    EXPECT_EQ (graph.isolatedOutcome (node), c.outcome);
    EXPECT_FALSE (graph.hasChangedSinceSaved()) << "a fault is no edit";
    EXPECT_EQ (graph.undoName(), steps);
    EXPECT_TRUE (allFinite (graph.render (toneSignal (2, 4 * graph.blockSize))));

    // The user takes the cue away and restarts it: the plug-in plays again at its gain.
    ASSERT_TRUE (graph.setFromControl (fault, fixture::faultNoneValue));
    ASSERT_TRUE (graph.restartIsolated (node));
    pumpMessages (100);
    EXPECT_EQ (log.lines, juce::StringArray (prefix + c.lineEnd, prefix + "restarted"));
    EXPECT_EQ (log.outcomes.back(), ChildOutcome::running);
    EXPECT_EQ (graph.isolatedOutcome (node), ChildOutcome::running);
    EXPECT_EQ (graph.controlValue (gain), 0.25f);
    EXPECT_FALSE (graph.restartIsolated (node)) << "nothing to restart while it runs";

    EXPECT_FALSE (playUntil (
        graph, [&] { return graph.isolatedOutcome (node) != ChildOutcome::running; }, 0.5));
    EXPECT_EQ (log.lines.size(), 2);
}

INSTANTIATE_TEST_SUITE_P (IsolationSwitch, IsolatedNodeFault,
                          ::testing::Values (FaultCase{"crash", fixture::faultCrashValue, ChildOutcome::crashed,
                                                       "crashed", 1.0},
                                             FaultCase{"hang", fixture::faultHangValue, ChildOutcome::notResponding,
                                                       "is not responding", 4.0}),
                          [] (const ::testing::TestParamInfo<FaultCase>& p) { return std::string (p.param.what); });
} // namespace tevalon::test
