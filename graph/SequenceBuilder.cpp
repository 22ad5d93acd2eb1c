#include "SequenceBuilder.h"

#include "GraphRenderSequence.h"

#include <algorithm>
#include <map>
#include <unordered_map>

// How a graph becomes a program: see graph/README.md. The emitting rules live
// once, in SequenceBuilder; the two policies differ only in how they answer the
// builder's questions (order, "needed later", sources, free and held slots).

namespace tevalon
{
namespace
{
using Node = AudioProcessorGraph::Node;

constexpr int noChannel = -1;
const NodeChannel freeValue{freeSlotId, 0};
const NodeChannel emptyValue{emptySlotId, 0};
const NodeChannel anonymousValue{anonymousSlotId, 0};

/** A slot value that stands for a node output (or an anonymous mix) and so can be released. */
bool namesNode (NodeChannel value) noexcept
{
    return value.nodeId < emptySlotId;
}

struct Source
{
    NodeChannel endpoint;
    float volume;
};

//==============================================================================
/** Answers the builder's questions exactly as the rules are written. Quadratic
    or worse; used by tests to check the fast policy. */
class ReferencePolicy
{
public:
    explicit ReferencePolicy (const AudioProcessorGraph& g) : graph (g), connections (g.getConnections()) {}

    std::vector<Node*> orderNodes() const
    {
        std::vector<Node*> order;
        for (auto& node : graph.getNodes())
        {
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
                result.push_back ({c.source, graph.getConnectionVolume (c.source, c.destination)});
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
            for (auto& value : values)
                if (namesNode (value) && ! policy.isNeededLater (position, noChannel, value))
                    value = freeValue;
        }

    private:
        ReferencePolicy& policy;
        std::vector<NodeChannel> values{emptyValue};
    };

private:
    const AudioProcessorGraph& graph;
    const std::vector<Connection> connections;
    std::map<NodeId, int> positions;
};

//==============================================================================
/** Position of each node in the graph's list, looked up by id. Node ids are
    mostly dense, so a plain table serves unless they are scattered. */
class NodeIndex
{
public:
    explicit NodeIndex (const AudioProcessorGraph& graph)
    {
        const auto& nodes = graph.getNodes();
        NodeId maxId = 0;
        for (auto& n : nodes)
            maxId = std::max (maxId, n->nodeId);

        const bool dense = (size_t) maxId <= nodes.size() * 4 + 1024;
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

//==============================================================================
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
        words = (nodes.size() + 63) / 64;
    }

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

            callStack.push_back ({root, 0});
            while (! callStack.empty())
            {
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

                const std::uint64_t low = prev >= 0 ? labels[(size_t) prev] : 0;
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

    static constexpr std::uint64_t labelGap = (std::uint64_t) 1 << 32;

    int indexOf (const Node* node) const { return nodeIndex (node->nodeId); }

    const NodeIndex& nodeIndex;
    std::vector<Node*> nodes;
    size_t words = 0;
    std::vector<int> component;
    std::vector<int> componentStart, members; // members of each component, in one array
    std::vector<std::uint64_t> reach;
    std::vector<std::uint64_t> labels;
};

//==============================================================================
/** Answers the builder's questions from tables computed once per build. */
class FastPolicy
{
public:
    explicit FastPolicy (const AudioProcessorGraph& g) : graph (g), nodeIndexOf (g) { indexEndpoints(); }

    std::vector<Node*> orderNodes() const { return FastOrdering (graph, nodeIndexOf).run(); }

    void setOrder (const std::vector<Node*>& newOrder)
    {
        order = newOrder;
        lastUse.assign (endpointCount, -1);
        for (size_t p = 0; p < order.size(); ++p)
            for (auto& link : order[p]->getInputs())
            {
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

    bool isNeededLater (int position, int ignoredChannel, NodeChannel endpoint) const
    {
        if (lastUseOf (endpoint) > position)
            return true;

        for (auto& link : order[(size_t) position]->getInputs())
            if (link.otherNode->nodeId == endpoint.nodeId && link.otherChannel == endpoint.channelIndex &&
                link.thisChannel != ignoredChannel)
                return true;
        return false;
    }

    /** Valid until the next call. */
    const std::vector<Source>& sourcesOf (const Node& node, int channel)
    {
        sources.clear();
        for (auto& link : node.getInputs())
            if (link.thisChannel == channel)
                sources.push_back ({{link.otherNode->nodeId, link.otherChannel}, link.volume});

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

        int findHolding (NodeChannel endpoint) const
        {
            const int index = policy.endpointIndex (endpoint);
            return index < 0 ? -1 : holders[(size_t) index];
        }

        void setValue (int slot, NodeChannel value, int position)
        {
            forget (slot);
            values[(size_t) slot] = value;
            markFree (slot, value == freeValue);
            if (value == freeValue)
                return;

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

        void releaseFinished (int position)
        {
            for (int i = releaseHeads[(size_t) position]; i >= 0; i = releasePool[(size_t) i].next)
            {
                const auto entry = releasePool[(size_t) i];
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
        std::vector<NodeChannel> values{emptyValue};
        std::vector<std::uint64_t> freeBits;
        std::vector<int> holders;
        std::vector<int> releaseHeads;
        std::vector<PendingRelease> releasePool;
    };

private:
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
        const int offset = channel == midiChannel ? numOuts : channel;
        if (nodeIndex < 0 || offset < 0 || offset > numOuts)
            return -1;
        return firstEndpoint[(size_t) nodeIndex] + offset;
    }

    const AudioProcessorGraph& graph;
    const NodeIndex nodeIndexOf;
    std::vector<Node*> order;
    std::vector<int> firstEndpoint;
    int endpointCount = 0;
    std::vector<int> lastUse;
    std::vector<Source> sources;
};

//==============================================================================
/** Emits every op into one or both precisions' sequences, so that one walk of
    the graph builds both programs. */
struct Emitter
{
    GraphRenderSequence<float>* single = nullptr;
    GraphRenderSequence<double>* twice = nullptr;

    template <typename Function> void each (Function&& f)
    {
        if (single != nullptr)
            f (*single);
        if (twice != nullptr)
            f (*twice);
    }

    void addClearChannel (int a)
    {
        each ([&] (auto& s) { s.addClearChannel (a); });
    }
    void addCopyChannel (int a, int b)
    {
        each ([&] (auto& s) { s.addCopyChannel (a, b); });
    }
    void addAddChannel (int a, int b)
    {
        each ([&] (auto& s) { s.addAddChannel (a, b); });
    }
    void addClearMidi (int a)
    {
        each ([&] (auto& s) { s.addClearMidi (a); });
    }
    void addCopyMidi (int a, int b)
    {
        each ([&] (auto& s) { s.addCopyMidi (a, b); });
    }
    void addAddMidi (int a, int b)
    {
        each ([&] (auto& s) { s.addAddMidi (a, b); });
    }
    void addDelayChannel (int a, int d)
    {
        each ([&] (auto& s) { s.addDelayChannel (a, d); });
    }
    void addGainChannel (int a, float g)
    {
        each ([&] (auto& s) { s.addGainChannel (a, g); });
    }

    void addProcess (Node* node, const std::vector<int>& map, int total, int midi)
    {
        each ([&] (auto& s) { s.addProcess (node, map, total, midi); });
    }

    void setSlotCounts (int audio, int midi)
    {
        each (
            [&] (auto& s)
            {
                s.audioSlotCount = audio;
                s.midiSlotCount = midi;
            });
    }
};

template <typename Policy> class SequenceBuilder
{
public:
    SequenceBuilder (AudioProcessorGraph& g, Emitter e) : graph (g), sequence (e), policy (g) {}

    void build()
    {
        order = policy.orderNodes();
        policy.setOrder (order);

        typename Policy::Slots audio (policy, (int) order.size());
        typename Policy::Slots midi (policy, (int) order.size());
        audioSlots = &audio;
        midiSlots = &midi;

        for (int p = 0; p < (int) order.size(); ++p)
        {
            emitNode (p);
            audio.releaseFinished (p);
            midi.releaseFinished (p);
        }

        if (totalLatency != graph.getLatencySamples())
            graph.setLatencySamples (totalLatency);

        sequence.setSlotCounts (audio.size(), midi.size());
    }

    const std::vector<Node*>& getOrder() const { return order; }

private:
    void emitNode (int p)
    {
        auto* node = order[(size_t) p];
        auto& processor = *node->getProcessor();
        node->syncBypassFromProperties();

        const int numIns = processor.getTotalNumInputChannels();
        const int numOuts = processor.getTotalNumOutputChannels();
        const int latency = inputLatencyOf (*node);
        std::vector<int> channelMap;

        for (int c = 0; c < numIns; ++c)
        {
            const int slot = findSlotForInput (p, *node, c, latency, numOuts);
            channelMap.push_back (slot);
            if (c < numOuts)
                audioSlots->setValue (slot, {node->nodeId, c}, p);
        }

        for (int c = numIns; c < numOuts; ++c)
        {
            const int slot = audioSlots->takeFree();
            channelMap.push_back (slot);
            audioSlots->setValue (slot, {node->nodeId, c}, p);
        }

        const int midiSlot = findMidiSlot (p, *node);
        if (processor.producesMidi())
            midiSlots->setValue (midiSlot, {node->nodeId, midiChannel}, p);

        node->noteLatencyUsedInBuild (processor.getLatencySamples());
        nodeDelays[(size_t) nodeIndex (node->nodeId)] = latency + processor.getLatencySamples();
        if (numOuts == 0 && numIns > 0)
            totalLatency = latency + processor.getLatencySamples();

        sequence.addProcess (node, channelMap, std::max (numIns, numOuts), midiSlot);
    }

    int delayOf (NodeId nodeId) const
    {
        const int index = nodeIndex (nodeId);
        return index >= 0 ? nodeDelays[(size_t) index] : 0;
    }

    int inputLatencyOf (const Node& node) const
    {
        int latency = 0;
        for (auto& link : node.getInputs())
            latency = std::max (latency, delayOf (link.otherNode->nodeId));
        return latency;
    }

    static bool gainIsDue (float volume) { return volume >= 0.0f && volume != 1.0f; }

    int clearedFreeSlotOrEmpty (int channel, int numOuts)
    {
        if (channel >= numOuts)
            return 0;
        const int slot = audioSlots->takeFree();
        sequence.addClearChannel (slot);
        return slot;
    }

    int findSlotForInput (int p, const Node& node, int channel, int latency, int numOuts)
    {
        const auto& sources = policy.sourcesOf (node, channel);
        if (sources.empty())
            return clearedFreeSlotOrEmpty (channel, numOuts);
        if (sources.size() == 1)
            return slotForSingleSource (p, node, channel, latency, numOuts, sources.front());
        return mixSources (p, channel, latency, sources);
    }

    int slotForSingleSource (int p, const Node& node, int channel, int latency, int numOuts, const Source& source)
    {
        int slot = audioSlots->findHolding (source.endpoint);
        if (slot < 0)
            return clearedFreeSlotOrEmpty (channel, numOuts); // feedback: not rendered yet

        const int deficit = latency - delayOf (source.endpoint.nodeId);
        const bool gainDue = gainIsDue (source.volume);
        const bool willChange = channel < numOuts || gainDue || deficit > 0 || node.getSendAmount() < 1.0f;

        if (willChange && policy.isNeededLater (p, channel, source.endpoint))
        {
            const int copy = audioSlots->takeFree();
            sequence.addCopyChannel (slot, copy);
            slot = copy;
            if (channel >= numOuts)
                audioSlots->setValue (copy, anonymousValue, p);
        }

        if (gainDue)
            sequence.addGainChannel (slot, source.volume);
        if (deficit > 0)
            sequence.addDelayChannel (slot, deficit);
        return slot;
    }

    int mixSources (int p, int channel, int latency, const std::vector<Source>& sources)
    {
        int mixSlot = -1;
        size_t mixed = 0;

        for (size_t i = 0; i < sources.size(); ++i)
        {
            const int slot = audioSlots->findHolding (sources[i].endpoint);
            if (slot >= 0 && ! policy.isNeededLater (p, channel, sources[i].endpoint))
            {
                mixSlot = slot;
                mixed = i;
                const int deficit = latency - delayOf (sources[i].endpoint.nodeId);
                if (deficit > 0)
                    sequence.addDelayChannel (mixSlot, deficit);
                if (gainIsDue (sources[i].volume))
                    sequence.addGainChannel (mixSlot, sources[i].volume);
                break;
            }
        }

        if (mixSlot < 0)
        {
            mixSlot = audioSlots->takeFree();
            audioSlots->setValue (mixSlot, anonymousValue, p);

            const auto& first = sources.front();
            const int firstSlot = audioSlots->findHolding (first.endpoint);
            if (firstSlot >= 0)
            {
                sequence.addCopyChannel (firstSlot, mixSlot);
                if (gainIsDue (first.volume))
                    sequence.addGainChannel (mixSlot, first.volume);
            }
            else
            {
                sequence.addClearChannel (mixSlot);
            }

            const int deficit = latency - delayOf (first.endpoint.nodeId);
            if (deficit > 0)
                sequence.addDelayChannel (mixSlot, deficit);
            mixed = 0;
        }

        for (size_t i = 0; i < sources.size(); ++i)
        {
            if (i == mixed)
                continue;

            int slot = audioSlots->findHolding (sources[i].endpoint);
            if (slot < 0)
                continue;

            const int deficit = latency - delayOf (sources[i].endpoint.nodeId);
            const bool gainDue = gainIsDue (sources[i].volume);
            if ((deficit > 0 || gainDue) && policy.isNeededLater (p, channel, sources[i].endpoint))
            {
                const int copy = audioSlots->takeFree(); // consumed by the add at once; stays free
                sequence.addCopyChannel (slot, copy);
                slot = copy;
            }
            if (deficit > 0)
                sequence.addDelayChannel (slot, deficit);
            if (gainDue)
                sequence.addGainChannel (slot, sources[i].volume);
            sequence.addAddChannel (slot, mixSlot);
        }

        return mixSlot;
    }

    int findMidiSlot (int p, const Node& node)
    {
        auto& processor = *node.getProcessor();
        const auto& sources = policy.sourcesOf (node, midiChannel);

        if (sources.empty())
        {
            const int slot = midiSlots->takeFree();
            if (processor.acceptsMidi() || processor.producesMidi())
                sequence.addClearMidi (slot);
            return slot;
        }

        if (sources.size() == 1)
        {
            const int slot = midiSlots->findHolding (sources.front().endpoint);
            if (slot < 0)
                return midiSlots->takeFree();
            if (! policy.isNeededLater (p, midiChannel, sources.front().endpoint))
                return slot;
            const int copy = midiSlots->takeFree();
            sequence.addCopyMidi (slot, copy);
            return copy;
        }

        return mixMidiSources (p, sources);
    }

    int mixMidiSources (int p, const std::vector<Source>& sources)
    {
        int mixSlot = -1;
        size_t mixed = 0;
        for (size_t i = 0; i < sources.size() && mixSlot < 0; ++i)
        {
            const int slot = midiSlots->findHolding (sources[i].endpoint);
            if (slot >= 0 && ! policy.isNeededLater (p, midiChannel, sources[i].endpoint))
            {
                mixSlot = slot;
                mixed = i;
            }
        }

        if (mixSlot < 0)
        {
            mixSlot = midiSlots->takeFree();
            const int firstSlot = midiSlots->findHolding (sources.front().endpoint);
            if (firstSlot >= 0)
                sequence.addCopyMidi (firstSlot, mixSlot);
            else
                sequence.addClearMidi (mixSlot);
            mixed = 0;
        }

        for (size_t i = 0; i < sources.size(); ++i)
            if (i != mixed)
                if (const int slot = midiSlots->findHolding (sources[i].endpoint); slot >= 0)
                    sequence.addAddMidi (slot, mixSlot);

        return mixSlot;
    }

    AudioProcessorGraph& graph;
    Emitter sequence;
    Policy policy;
    std::vector<Node*> order;
    typename Policy::Slots* audioSlots = nullptr;
    typename Policy::Slots* midiSlots = nullptr;
    const NodeIndex nodeIndex{graph};
    std::vector<int> nodeDelays = std::vector<int> (graph.getNodes().size(), 0); // by list position; 0 until emitted
    int totalLatency = 0;
};
} // namespace

namespace
{
void build (AudioProcessorGraph& graph, Emitter emitter, BuilderKind kind)
{
    if (kind == BuilderKind::fast)
        SequenceBuilder<FastPolicy> (graph, emitter).build();
    else
        SequenceBuilder<ReferencePolicy> (graph, emitter).build();
}
} // namespace

void buildSequences (AudioProcessorGraph& graph, GraphRenderSequence<float>& single, GraphRenderSequence<double>& twice,
                     BuilderKind kind)
{
    build (graph, {&single, &twice}, kind);
}

void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<float>& sequence, BuilderKind kind)
{
    build (graph, {&sequence, nullptr}, kind);
}

void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<double>& sequence, BuilderKind kind)
{
    build (graph, {nullptr, &sequence}, kind);
}

std::vector<NodeId> renderOrder (const AudioProcessorGraph& graph, BuilderKind kind)
{
    const auto order =
        kind == BuilderKind::fast ? FastPolicy (graph).orderNodes() : ReferencePolicy (graph).orderNodes();
    std::vector<NodeId> ids;
    for (auto* node : order)
        ids.push_back (node->nodeId);
    return ids;
}
} // namespace tevalon
