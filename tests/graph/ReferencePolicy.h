/*
 * Works out render order, value lifetimes and slot use by plain searches over a list of
 * connections taken once at construction. The order from orderNodes goes back in through setOrder,
 * which must run before isNeededLater or Slots::releaseFinished, since both depend on the stored
 * positions. Slots asks its policy whether a held value still has a reader and frees the slot if
 * not. The two free functions at the end run a whole build or the ordering alone.
 */
#pragma once

#include "graph/SequenceBuilder.h"

#include <algorithm>
#include <map>

namespace tevalon::test
{
using building::anonymousValue;
using building::emptyValue;
using building::freeValue;
using building::isLive;
using building::namesNode;
using building::noChannel;
using building::Source;
using Node = AudioProcessorGraph::Node;

/** Answers the builder's questions exactly as the rules are written. Quadratic
    or worse; used by tests to check the fast policy. */
class ReferencePolicy
{
public:
    explicit ReferencePolicy (const AudioProcessorGraph& g) : graph (g), connections (liveConnections (g)) {}

    std::vector<Node*> orderNodes() const
    {
        std::vector<Node*> order;
        for (auto& node : graph.getNodes())
        {
            // A node goes before the first placed node it feeds, or at the end if there is none.
            // In a loop of a and b with a placed first, b goes in front and so renders first.
            auto insertAt = std::find_if (order.begin(), order.end(),
                                          [&] (Node* placed) { return graph.feedsInto (node.get(), placed); });
            order.insert (insertAt, node.get());
        }
        return order;
    }

    void setOrder (const std::vector<Node*>& order)
    {
        for (size_t i = 0; i < order.size(); ++i)
            positions[order[i]->nodeId] = (int) i;
    }

    // Readers before `position` do not count, which leaves feedback out. If a source feeds
    // channels 0 and 1 of the node at position 3, asking with (3, 0) gives true because of channel
    // 1; at position 4 it gives false.
    bool isNeededLater (int position, int ignoredChannel, NodeChannel endpoint) const
    {
        for (auto& c : connections)
        {
            if (c.source != endpoint)
                continue;
            const int consumer = positions.at (c.destination.nodeId);
            if (consumer > position || (consumer == position && c.destination.channelIndex != ignoredChannel))
                return true;
        }
        return false;
    }

    std::vector<Source> sourcesOf (const Node& node, int channel) const
    {
        std::vector<Source> result;
        for (auto& c : connections)
            if (c.destination == NodeChannel{node.nodeId, channel})
                result.push_back ({c.source, graph.getConnectionVolume (c.source, c.destination),
                                   graph.getLiveGain (c.source, c.destination).get()});
        return result;
    }

    /** Slots as a plain list, searched from the start every time. */
    class Slots
    {
    public:
        Slots (ReferencePolicy& p, int) : policy (p) {}

        int size() const { return (int) values.size(); }

        int takeFree()
        {
            // Slot 0 starts with emptyValue and is never handed out. The slot returned stays
            // marked free until setValue, so a second call before that returns the same one.
            for (size_t i = 1; i < values.size(); ++i)
                if (values[i] == freeValue)
                    return (int) i;
            values.push_back (freeValue);
            return (int) values.size() - 1;
        }

        int findHolding (NodeChannel endpoint) const
        {
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i] == endpoint)
                    return (int) i;
            return -1;
        }

        void setValue (int slot, NodeChannel value, int) { values[(size_t) slot] = value; }

        void releaseFinished (int position)
        {
            // Passing noChannel lets every input of the node at `position` count as a reader, so
            // what that node reads is kept until a later position.
            for (auto& value : values)
                if (namesNode (value) && ! policy.isNeededLater (position, noChannel, value))
                    value = freeValue;
        }

    private:
        ReferencePolicy& policy;
        std::vector<NodeChannel> values{emptyValue};
    };

private:
    static std::vector<Connection> liveConnections (const AudioProcessorGraph& g)
    {
        auto all = g.getConnections();
        // Dropped connections neither prolong a value's life nor appear as sources.
        std::erase_if (all,
                       [&] (const Connection& c)
                       {
                           return ! isLive (*g.findNode (c.source.nodeId), c.source.channelIndex,
                                            *g.findNode (c.destination.nodeId), c.destination.channelIndex);
                       });
        return all;
    }

    const AudioProcessorGraph& graph;
    const std::vector<Connection> connections;
    std::map<NodeId, int> positions;
};

/** Builds with the reference policy, as buildSequence does with the fast one. */
template <typename FloatType>
void buildReferenceSequence (AudioProcessorGraph& graph, GraphRenderSequence<FloatType>& sequence)
{
    building::Emitter emitter;
    if constexpr (std::is_same_v<FloatType, float>)
        emitter.single = &sequence;
    else
        emitter.twice = &sequence;
    building::buildWith<ReferencePolicy> (graph, emitter);
}

/** The render order the reference policy gives. */
inline std::vector<NodeId> referenceRenderOrder (const AudioProcessorGraph& graph)
{
    std::vector<NodeId> ids;
    // The policy is a temporary, but the list is returned by value and points to nodes the graph
    // holds.
    for (auto* node : ReferencePolicy (graph).orderNodes())
        ids.push_back (node->nodeId);
    return ids;
}
} // namespace tevalon::test
