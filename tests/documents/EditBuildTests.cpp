// How many times an edit of a playing graph document makes the engine build: edits that
// belong together build once, and gains, send amounts and bypass, with their undo and
// redo, not at all.
#include "DocumentFixtures.h"

#include <functional>

namespace tevalon::test
{
namespace
{
/** A playing graph with a hub: 16 plug-ins feed both channels of the hub (32 links), which
    feeds the output; one of the links has a gain of 0.5, one plug-in a send amount of 0.5. */
constexpr NodeId outputNode = 2; // a new document's audio output

struct HubGraph : TestGraph
{
    HubGraph()
    {
        hub = addPlugin ("Hub");
        for (int i = 0; i < 16; ++i)
        {
            const auto feeder = addPlugin ("Feeder " + juce::String (i));
            for (int c = 0; c < 2; ++c)
                connect ({{feeder, c}, {hub, c}, i == 0 && c == 0 ? 0.5f : 1.0f});
            if (i == 0)
                first = feeder;
        }
        connect ({{hub, 0}, {outputNode, 0}});
        setSendAmount (first, 0.5f);
        finishSendAmount (first, 1.0f);
    }

    Connection gained() const { return {{first, 0}, {hub, 0}}; }

    NodeId hub = 0, first = 0;
};

struct BuildCase
{
    const char* name;
    std::function<void (HubGraph&)> prepare; // before counting
    std::function<void (HubGraph&)> edit;
    int builds;
};

const BuildCase buildCases[] = {
    {"disconnect all pins", nullptr, [] (HubGraph& g) { g.unplugNode (g.hub); }, 1},
    {"delete a node with its 33 links", nullptr, [] (HubGraph& g) { g.deleteNode (g.hub); }, 1},
    {"undo a deletion", [] (HubGraph& g) { g.deleteNode (g.hub); }, [] (HubGraph& g) { g.undo(); }, 1},
    {"redo a deletion",
     [] (HubGraph& g)
     {
         g.deleteNode (g.hub);
         g.undo();
     },
     [] (HubGraph& g) { g.redo(); }, 1},
    {"undo disconnecting all pins", [] (HubGraph& g) { g.unplugNode (g.hub); }, [] (HubGraph& g) { g.undo(); }, 1},
    {"load a graph", nullptr,
     [] (HubGraph& g)
     {
         HubGraph other;
         g.fromXml (*other.toXml());
     },
     1},
    {"a gain drag, its undo and redo", nullptr,
     [] (HubGraph& g)
     {
         for (const float gain : {0.45f, 0.4f, 0.3f})
             g.setConnectionGain (g.gained(), gain);
         g.finishConnectionGain (g.gained(), 0.5f);
         g.undo();
         g.redo();
     },
     0},
    {"a send amount drag, its undo and redo", nullptr,
     [] (HubGraph& g)
     {
         for (const float amount : {0.4f, 0.2f, 0.9f})
             g.setSendAmount (g.first, amount);
         g.finishSendAmount (g.first, 0.5f);
         g.undo();
         g.redo();
     },
     0},
    {"bypass, its undo and redo", nullptr,
     [] (HubGraph& g)
     {
         g.setBypass (g.hub, true);
         g.undo();
         g.redo();
     },
     0},
};
} // namespace

TEST (EditBuilds, EditsThatBelongTogetherBuildOnceAndLiveValuesNever)
{
    for (const auto& c : buildCases)
    {
        SCOPED_TRACE (c.name);
        HubGraph graph;
        if (c.prepare != nullptr)
            c.prepare (graph);
        const int before = graph.engine().getNumRebuilds();
        c.edit (graph);
        EXPECT_EQ (graph.engine().getNumRebuilds() - before, c.builds);
    }
}

TEST (EditBuilds, UndoAndRedoOfAGainDragReachTheEngineWithoutABuild)
{
    HubGraph graph;
    const auto gained = graph.gained();
    const auto live = graph.engine().getLiveGain (gained.source, gained.destination);
    ASSERT_NE (live, nullptr);

    graph.setConnectionGain (gained, 0.25f);
    EXPECT_EQ (live->get(), 0.25f);
    graph.finishConnectionGain (gained, 0.5f);

    graph.undo();
    EXPECT_EQ (graph.connectionGain (gained), 0.5f);
    EXPECT_EQ (live->get(), 0.5f) << "the same record the playing program applies";
    graph.redo();
    EXPECT_EQ (graph.connectionGain (gained), 0.25f);
    EXPECT_EQ (live->get(), 0.25f);
    EXPECT_EQ (graph.engine().getLiveGain (gained.source, gained.destination), live);
}
} // namespace tevalon::test
