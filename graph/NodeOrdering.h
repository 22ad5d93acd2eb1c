#pragma once

#include "AudioProcessorGraph.h"

#include <unordered_map>
#include <vector>

// The order in which a build renders a graph's nodes: a node goes just before
// the first already-placed node it feeds, else at the end.

namespace tevalon
{
/** Position of each node in the graph's list, looked up by id. Node ids are
    mostly dense, so a plain table serves unless they are scattered. */
class NodeIndex
{
public:
    explicit NodeIndex (const AudioProcessorGraph& graph);

    /** The node's position in the graph's list, or -1. */
    int operator() (NodeId id) const
    {
        if (! table.empty())
            return id < table.size() ? table[id] : -1;
        auto found = scattered.find (id);
        return found != scattered.end() ? found->second : -1;
    }

private:
    std::vector<int> table;
    std::unordered_map<NodeId, int> scattered;
};

/** The graph's nodes in render order, from reachability computed once (strongly
    connected components, then one bitset per component); positions in the
    growing list are compared through gap labels. */
std::vector<AudioProcessorGraph::Node*> orderNodes (const AudioProcessorGraph& graph, const NodeIndex& index);
} // namespace tevalon
