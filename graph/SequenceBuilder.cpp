/*
 * Compiles a node graph into render sequences by running the shared builder with a policy that
 * answers from tables. The policy numbers the outputs of all nodes once, then, given the render
 * order, notes the last position that reads each one. The slot pools use those positions to decide
 * when a held value gives its slot back. The order must therefore be set before a slot receives a
 * value, and the graph must keep its nodes, links and channel counts during the walk.
 */
#include "SequenceBuilder.h"

#include <algorithm>

namespace tevalon
{
namespace
{
using namespace building;

//==============================================================================
/** Answers the builder's questions from tables computed once per build. */
class FastPolicy
{
public:
    explicit FastPolicy (const AudioProcessorGraph& g) : graph (g), nodeIndexOf (g) { indexEndpoints(); }

    std::vector<Node*> orderNodes() const { return tevalon::orderNodes (graph, nodeIndexOf); }

    // Records the highest position that reads each output: read at positions 2 and 5, it gets 5.
    // An output without readers keeps -1.
    void setOrder (const std::vector<Node*>& newOrder)
    {
        order = newOrder;
        lastUse.assign (endpointCount, -1);
        for (size_t p = 0; p < order.size(); ++p)
            for (auto& link : order[p]->getInputs())
            {
                // A link from a vanished output has index -1, which must not reach the subscript
                // below.
                if (! isLiveInput (*order[p], link))
                    continue;
                auto& last = lastUse[(size_t) endpointIndex (*link.otherNode, link.otherChannel)];
                last = std::max (last, (int) p);
            }
    }

    /** Dense index of a node output (MIDI after the audio channels), or -1. */
    int endpointIndex (NodeChannel endpoint) const
    {
        const int node = nodeIndexOf (endpoint.nodeId);
        return node < 0 ? -1 : endpointIndex (*graph.getNodes()[(size_t) node], endpoint.channelIndex);
    }

    int endpointCountTotal() const noexcept { return endpointCount; }

    int lastUseOf (NodeChannel endpoint) const
    {
        const int index = endpointIndex (endpoint);
        return index < 0 ? -1 : lastUse[(size_t) index];
    }

    // Also true if this node reads the endpoint through another input. Inputs already handled
    // count too: the channel map may still point at that slot, and changing it in place would
    // alter their signal.
    bool isNeededLater (int position, int ignoredChannel, NodeChannel endpoint) const
    {
        if (lastUseOf (endpoint) > position)
            return true;

        const auto& node = *order[(size_t) position];
        for (auto& link : node.getInputs())
            if (link.otherNode->nodeId == endpoint.nodeId && link.otherChannel == endpoint.channelIndex &&
                link.thisChannel != ignoredChannel && isLiveInput (node, link))
                return true;
        return false;
    }

    /** Valid until the next call. */
    const std::vector<Source>& sourcesOf (const Node& node, int channel)
    {
        sources.clear();
        for (auto& link : node.getInputs())
            if (link.thisChannel == channel && isLiveInput (node, link))
                sources.push_back ({{link.otherNode->nodeId, link.otherChannel}, link.volume, link.gain.get()});

        // Sorted so that the mixing order does not depend on how the node lists its links.
        if (sources.size() > 1)
            std::sort (sources.begin(), sources.end(),
                       [] (const Source& a, const Source& b)
                       {
                           return std::make_pair (a.endpoint.nodeId, a.endpoint.channelIndex) <
                                  std::make_pair (b.endpoint.nodeId, b.endpoint.channelIndex);
                       });
        return sources;
    }

    /** Slots with a bitset of free ones, a table of held endpoints, and release
        lists per position: a value is due for release at the first position past
        its last consumer. */
    class Slots
    {
    public:
        Slots (FastPolicy& p, int numPositions)
            : policy (p), holders ((size_t) p.endpointCountTotal(), -1), releaseHeads ((size_t) numPositions, -1)
        {
        }

        int size() const { return (int) values.size(); }

        // Returns the lowest free slot, adding one if none is left. It stays free until setValue
        // claims it, so a second call before that returns the same slot.
        int takeFree()
        {
            for (size_t w = 0; w < freeBits.size(); ++w)
                if (freeBits[w] != 0)
                    return (int) (w * 64) + __builtin_ctzll (freeBits[w]);

            values.push_back (freeValue);
            const int slot = (int) values.size() - 1;
            markFree (slot, true);
            return slot;
        }

        // Gives -1 for an output not rendered yet, as with feedback, or no longer held.
        int findHolding (NodeChannel endpoint) const
        {
            const int index = policy.endpointIndex (endpoint);
            return index < 0 ? -1 : holders[(size_t) index];
        }

        // Keeps values, holders and free bits in step. The old value is forgotten first, while it
        // can still be read.
        void setValue (int slot, NodeChannel value, int position)
        {
            forget (slot);
            values[(size_t) slot] = value;
            markFree (slot, value == freeValue);
            if (value == freeValue)
                return;

            // An anonymous mix is due at the current position. An output rendered at 2 and last
            // read at 5 is due at 6; one read only by earlier nodes, through feedback, is due at
            // once.
            int due = position;
            if (value != anonymousValue)
            {
                const int index = policy.endpointIndex (value);
                holders[(size_t) index] = slot;
                due = std::max (position, policy.lastUse[(size_t) index] + 1);
            }
            if (due < (int) releaseHeads.size())
            {
                releasePool.push_back ({slot, value, releaseHeads[(size_t) due]});
                releaseHeads[(size_t) due] = (int) releasePool.size() - 1;
            }
        }

        // Runs after the position's node is emitted, so a slot that node still reads is not handed
        // out too early.
        void releaseFinished (int position)
        {
            for (int i = releaseHeads[(size_t) position]; i >= 0; i = releasePool[(size_t) i].next)
            {
                const auto entry = releasePool[(size_t) i];
                // A slot reused in place holds a newer value with its own release time, so the
                // stale entry is skipped.
                if (values[(size_t) entry.slot] == entry.value)
                    setValue (entry.slot, freeValue, position);
            }
        }

    private:
        struct PendingRelease
        {
            int slot;
            NodeChannel value;
            int next;
        };

        void markFree (int slot, bool isFree)
        {
            const auto word = (size_t) slot / 64;
            if (word >= freeBits.size())
                freeBits.resize (word + 1, 0);
            const auto bit = (std::uint64_t) 1 << (slot % 64);
            freeBits[word] = isFree ? (freeBits[word] | bit) : (freeBits[word] & ~bit);
        }

        void forget (int slot)
        {
            const auto old = values[(size_t) slot];
            if (namesNode (old) && old != anonymousValue)
            {
                const int index = policy.endpointIndex (old);
                if (index >= 0 && holders[(size_t) index] == slot)
                    holders[(size_t) index] = -1;
            }
        }

        FastPolicy& policy;
        // Slot 0 is the empty slot; it starts without a free bit, so takeFree does not hand it
        // out.
        std::vector<NodeChannel> values{emptyValue};
        std::vector<std::uint64_t> freeBits;
        std::vector<int> holders;
        std::vector<int> releaseHeads;
        std::vector<PendingRelease> releasePool;
    };

private:
    // Each node gets a run of indices, audio outputs first, then MIDI. Nodes with 2 and 1 outputs
    // start at 0 and 3, and the total is 5.
    void indexEndpoints()
    {
        const auto& nodes = graph.getNodes();
        firstEndpoint.resize (nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            firstEndpoint[i] = endpointCount;
            endpointCount += nodes[i]->getProcessor()->getTotalNumOutputChannels() + 1;
        }
    }

    int endpointIndex (const Node& node, int channel) const
    {
        const int nodeIndex = nodeIndexOf (node.nodeId);
        const int numOuts = node.getProcessor()->getTotalNumOutputChannels();
        if (nodeIndex < 0 || (channel != midiChannel && (channel < 0 || channel >= numOuts)))
            return -1;
        return firstEndpoint[(size_t) nodeIndex] + (channel == midiChannel ? numOuts : channel);
    }

    const AudioProcessorGraph& graph;
    const NodeIndex nodeIndexOf;
    std::vector<Node*> order;
    std::vector<int> firstEndpoint;
    int endpointCount = 0;
    std::vector<int> lastUse;
    std::vector<Source> sources;
};
} // namespace

void buildSequences (AudioProcessorGraph& graph, GraphRenderSequence<float>& single, GraphRenderSequence<double>& twice)
{
    buildWith<FastPolicy> (graph, {&single, &twice});
}

void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<float>& sequence)
{
    buildWith<FastPolicy> (graph, {&sequence, nullptr});
}

void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<double>& sequence)
{
    buildWith<FastPolicy> (graph, {nullptr, &sequence});
}

std::vector<NodeId> renderOrder (const AudioProcessorGraph& graph)
{
    std::vector<NodeId> ids;
    // The returned vector outlives the temporary policy, and its pointers refer to the graph's own
    // nodes.
    for (auto* node : FastPolicy (graph).orderNodes())
        ids.push_back (node->nodeId);
    return ids;
}
} // namespace tevalon
