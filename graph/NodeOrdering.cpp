/*
 * Turns a graph's node list into a render order by working on list positions instead of ids.
 * NodeIndex maps each id to its position; FastOrdering then groups nodes into cycles, builds one
 * bitset of reachable positions per group, and inserts the nodes one by one into a linked list.
 * Each pass reads what the previous one filled in, so their order is fixed. The index must be
 * built from the same graph that is being ordered.
 */
#include "NodeOrdering.h"

#include <algorithm>
#include <cstdint>

namespace tevalon
{
NodeIndex::NodeIndex (const AudioProcessorGraph& graph)
{
    const auto& nodes = graph.getNodes();
    NodeId maxId = 0;
    for (auto& n : nodes)
        maxId = std::max (maxId, n->nodeId);

    // The table may hold about four entries per node plus a fixed allowance: with 10 nodes, ids up
    // to 1064 still use it, and a larger id sends all of them to the hash map.
    const bool dense = (size_t) maxId <= nodes.size() * 4 + 1024;
    // Even an empty graph gets one entry here, so a non-empty table is what tells the lookup which
    // of the two stores is in use.
    if (dense)
        table.assign ((size_t) maxId + 1, -1);

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (dense)
            table[nodes[i]->nodeId] = (int) i;
        else
            scattered[nodes[i]->nodeId] = (int) i;
    }
}

namespace
{
using Node = AudioProcessorGraph::Node;

/** Render order from reachability computed once.

    A node goes just before the first already-placed node that it feeds, else at
    the end. "Feeds" is reachability, so it is computed once for the whole graph
    (strongly connected components, then one bitset per component) and each
    insertion looks only at the placed nodes it reaches. Positions in the growing
    list are compared through gap labels. */
class FastOrdering
{
public:
    FastOrdering (const AudioProcessorGraph& graph, const NodeIndex& index) : nodeIndex (index)
    {
        for (auto& node : graph.getNodes())
            nodes.push_back (node.get());
        // Rounds up to whole 64-bit words: 64 nodes need one, 65 need two.
        words = (nodes.size() + 63) / 64;
    }

    // Runs once per object, since the component lists are appended to without being cleared.
    std::vector<Node*> run()
    {
        findComponents();
        computeReachability();
        return placeAll();
    }

private:
    void findComponents()
    {
        // Tarjan's algorithm, iterative so that a long chain cannot exhaust the stack.
        const int n = (int) nodes.size();
        component.assign ((size_t) n, -1);
        std::vector<int> index ((size_t) n, -1), low ((size_t) n, 0), stack;
        std::vector<bool> onStack ((size_t) n, false);
        std::vector<std::pair<int, size_t>> callStack;
        int counter = 0;

        for (int root = 0; root < n; ++root)
        {
            if (index[(size_t) root] >= 0)
                continue;

            // Each entry holds a node and the next of its outputs to follow, standing in for a
            // recursive call's frame.
            callStack.push_back ({root, 0});
            while (! callStack.empty())
            {
                // These are references into the call stack. Pushing a successor may move its
                // storage, so the loop continues straight after and binds them afresh.
                auto& [v, edge] = callStack.back();
                if (edge == 0 && index[(size_t) v] < 0)
                {
                    index[(size_t) v] = low[(size_t) v] = counter++;
                    stack.push_back (v);
                    onStack[(size_t) v] = true;
                }

                const auto& outs = nodes[(size_t) v]->getOutputs();
                if (edge < outs.size())
                {
                    const int w = indexOf (outs[edge++].otherNode);
                    if (index[(size_t) w] < 0)
                        callStack.push_back ({w, 0});
                    else if (onStack[(size_t) w])
                        low[(size_t) v] = std::min (low[(size_t) v], index[(size_t) w]);
                    continue;
                }

                // Nothing below v on the stack can be reached from it, so v and everything above
                // it form one component.
                if (low[(size_t) v] == index[(size_t) v])
                {
                    const int id = (int) componentStart.size();
                    componentStart.push_back ((int) members.size());
                    int w;
                    do
                    {
                        w = stack.back();
                        stack.pop_back();
                        onStack[(size_t) w] = false;
                        component[(size_t) w] = id;
                        members.push_back (w);
                    } while (w != v);
                }

                // Copied because the pop destroys the entry that v refers to.
                const int finished = v;
                callStack.pop_back();
                if (! callStack.empty())
                {
                    const int parent = callStack.back().first;
                    low[(size_t) parent] = std::min (low[(size_t) parent], low[(size_t) finished]);
                }
            }
        }
    }

    std::uint64_t* reachOfComponent (int c) { return reach.data() + (size_t) c * words; }
    static void setBit (std::uint64_t* bits, int i) { bits[i / 64] |= (std::uint64_t) 1 << (i % 64); }

    void computeReachability()
    {
        // Tarjan emits components sinks first, so successors are complete when read.
        const int numComponents = (int) componentStart.size();
        reach.assign ((size_t) numComponents * words, 0);
        for (int c = 0; c < numComponents; ++c)
        {
            auto* bits = reachOfComponent (c);
            const int end = c + 1 < numComponents ? componentStart[(size_t) c + 1] : (int) members.size();
            for (int m = componentStart[(size_t) c]; m < end; ++m)
            {
                const int v = members[(size_t) m];
                for (auto& link : nodes[(size_t) v]->getOutputs())
                {
                    const int w = indexOf (link.otherNode);
                    const int wc = component[(size_t) w];
                    // A node's own bit ends up set only if it lies on a cycle. In the chain 0 → 1
                    // → 2, node 2 has no bits, node 1 has bit 2, and node 0 has bits 1 and 2.
                    setBit (bits, w);
                    if (wc != c)
                    {
                        const auto* other = reachOfComponent (wc);
                        for (size_t i = 0; i < words; ++i)
                            bits[i] |= other[i];
                    }
                }
            }
        }
    }

    std::vector<Node*> placeAll()
    {
        const int n = (int) nodes.size();
        std::vector<std::uint64_t> placed (words, 0);
        std::vector<int> next ((size_t) n, -1), previous ((size_t) n, -1);
        labels.assign ((size_t) n, 0);
        int head = -1, tail = -1;

        for (int v = 0; v < n; ++v)
        {
            // The search comes before v is marked as placed, so a node on a cycle cannot be told
            // to go before itself.
            const int before = firstPlacedReachedFrom (v, placed);
            if (before < 0)
            {
                previous[(size_t) v] = tail;
                if (tail >= 0)
                    next[(size_t) tail] = v;
                else
                    head = v;
                labels[(size_t) v] = tail >= 0 ? labels[(size_t) tail] + labelGap : labelGap;
                tail = v;
            }
            else
            {
                const int prev = previous[(size_t) before];
                previous[(size_t) v] = prev;
                next[(size_t) v] = before;
                previous[(size_t) before] = v;
                if (prev >= 0)
                    next[(size_t) prev] = v;
                else
                    head = v;

                // Zero serves as the lower bound at the head, as labels start above it. If 2 feeds
                // 0 and nothing else is connected, 0 and 1 get one and two gaps, then 2 gets half
                // a gap, giving 2, 0, 1.
                const std::uint64_t low = prev >= 0 ? labels[(size_t) prev] : 0;
                // With no whole number left between the neighbours, two labels would tie.
                // Relabelling walks the list, so v has to be linked in already to receive its
                // label.
                if (labels[(size_t) before] - low < 2)
                    relabel (head, next);
                else
                    labels[(size_t) v] = low + (labels[(size_t) before] - low) / 2;
            }
            setBit (placed.data(), v);
        }

        std::vector<Node*> order;
        order.reserve ((size_t) n);
        for (int v = head; v >= 0; v = next[(size_t) v])
            order.push_back (nodes[(size_t) v]);
        return order;
    }

    int firstPlacedReachedFrom (int v, const std::vector<std::uint64_t>& placed) const
    {
        const auto* bits = reach.data() + (size_t) component[(size_t) v] * words;
        int best = -1;
        for (size_t w = 0; w < words; ++w)
        {
            // Clearing the lowest set bit each time visits just the placed nodes that v reaches;
            // bit 3 of word 1 is node 67.
            for (auto word = bits[w] & placed[w]; word != 0; word &= word - 1)
            {
                const int candidate = (int) (w * 64) + __builtin_ctzll (word);
                if (best < 0 || labels[(size_t) candidate] < labels[(size_t) best])
                    best = candidate;
            }
        }
        return best;
    }

    void relabel (int head, const std::vector<int>& next)
    {
        std::uint64_t label = labelGap;
        for (int v = head; v >= 0; v = next[(size_t) v], label += labelGap)
            labels[(size_t) v] = label;
    }

    // Leaves room for 32 successive insertions before the same node, each halving the gap. Node
    // counts fit an int, so the largest label still fits 64 bits.
    static constexpr std::uint64_t labelGap = (std::uint64_t) 1 << 32;

    // Callers use the result as a subscript unchecked, so every connected node must be in the
    // index.
    int indexOf (const Node* node) const { return nodeIndex (node->nodeId); }

    const NodeIndex& nodeIndex;
    std::vector<Node*> nodes;
    size_t words = 0;
    std::vector<int> component;
    std::vector<int> componentStart, members; // members of each component, in one array
    std::vector<std::uint64_t> reach;
    std::vector<std::uint64_t> labels;
};
} // namespace

std::vector<Node*> orderNodes (const AudioProcessorGraph& graph, const NodeIndex& index)
{
    return FastOrdering (graph, index).run();
}
} // namespace tevalon
