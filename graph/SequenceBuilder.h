#pragma once

#include "GraphRenderSequence.h"
#include "NodeOrdering.h"

#include <algorithm>
#include <vector>

// How a graph becomes a program: see graph/README.md. The emitting rules live
// once, in SequenceBuilder; a policy answers the builder's questions (order,
// "needed later", sources, free and held slots). The graph builds with the fast
// policy; the tests check it against one that follows the rules literally.

namespace tevalon
{
/** Compiles the graph into both precisions' sequences in one walk; also updates
    the graph's reported latency. */
void buildSequences (AudioProcessorGraph& graph, GraphRenderSequence<float>& single,
                     GraphRenderSequence<double>& twice);

/** Compiles the graph into one sequence; also updates the graph's reported latency. */
void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<float>& sequence);
void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<double>& sequence);

/** The order in which a build renders the graph's nodes. */
std::vector<NodeId> renderOrder (const AudioProcessorGraph& graph);

namespace building
{
using Node = AudioProcessorGraph::Node;

inline constexpr int noChannel = -1;
inline constexpr NodeChannel freeValue{freeSlotId, 0};
inline constexpr NodeChannel emptyValue{emptySlotId, 0};
inline constexpr NodeChannel anonymousValue{anonymousSlotId, 0};

/** A slot value that stands for a node output (or an anonymous mix) and so can be released. */
inline bool namesNode (NodeChannel value) noexcept
{
    return value.nodeId < emptySlotId;
}

/** Whether a channel still exists on a node. A device whose channel count shrank
    leaves links to channels its I/O node no longer has: they stay in the graph
    (and play again when the channel returns) but every build ignores them. */
inline bool hasChannel (const Node& node, int channel, bool output) noexcept
{
    if (channel == midiChannel)
        return true;
    const auto& p = *node.getProcessor();
    return channel >= 0 && channel < (output ? p.getTotalNumOutputChannels() : p.getTotalNumInputChannels());
}

/** A link a build takes into account: both of its channels exist. */
inline bool isLive (const Node& source, int sourceChannel, const Node& destination, int destinationChannel) noexcept
{
    return hasChannel (source, sourceChannel, true) && hasChannel (destination, destinationChannel, false);
}

inline bool isLiveInput (const Node& node, const AudioProcessorGraph::NodeLink& input) noexcept
{
    return isLive (*input.otherNode, input.otherChannel, node, input.thisChannel);
}

struct Source
{
    NodeChannel endpoint;
    float volume;
    LiveGain* gain; // the connection's gain as the program applies it (its link's, while building)
};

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
    /** A delay of the connection from source to the input `into`, then its gain if due. */
    void addDelayChannel (int a, int d, const Source& source, NodeChannel into, bool gainDue)
    {
        const DelayKey key{DelayKey::Kind::connection, source.endpoint, into, d};
        each ([&] (auto& s) { s.addDelayChannel (a, key, gainDue ? staged (source) : nullptr); });
    }
    void addGainChannel (int a, const Source& source)
    {
        each ([&] (auto& s) { s.addGainChannel (a, staged (source)); });
    }
    void addScaledChannel (int a, int b, const Source& source)
    {
        each ([&] (auto& s) { s.addScaledChannel (a, b, staged (source)); });
    }

    void addProcess (Node* node, const std::vector<int>& map, int total, int midi)
    {
        each ([&] (auto& s) { s.addProcess (node, map, total, midi); });
    }

    void finish (int audio, int midi)
    {
        each (
            [&] (auto& s)
            {
                s.setSlotCounts (audio, midi);
                s.finishBuild();
            });
    }

private:
    /** The connection's gain, marked as one the program has a stage for. */
    static LiveGainPtr staged (const Source& source)
    {
        source.gain->staged.store (true, std::memory_order_relaxed);
        return source.gain->shared_from_this();
    }
};

template <typename Policy> class SequenceBuilder
{
public:
    SequenceBuilder (AudioProcessorGraph& g, Emitter e) : graph (g), sequence (e), policy (g) {}

    void build()
    {
        // Every gain stage this program gets is marked as it is emitted.
        for (auto& node : graph.getNodes())
            for (auto& link : node->getInputs())
                link.gain->staged.store (false, std::memory_order_relaxed);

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

        sequence.finish (audio.size(), midi.size());
    }

    const std::vector<Node*>& getOrder() const { return order; }

private:
    void emitNode (int p)
    {
        auto* node = order[(size_t) p];
        auto& processor = *node->getProcessor();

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
        node->noteMixInBuild (node->mixesDryInput());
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
            if (isLiveInput (node, link))
                latency = std::max (latency, delayOf (link.otherNode->nodeId));
        return latency;
    }

    static bool gainIsDue (const Source& source)
    {
        const bool pinned = source.gain != nullptr && source.gain->pinned.load (std::memory_order_relaxed);
        return pinned || (source.volume >= 0.0f && source.volume != 1.0f);
    }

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
        return mixSources (p, {node.nodeId, channel}, latency, sources);
    }

    int slotForSingleSource (int p, const Node& node, int channel, int latency, int numOuts, const Source& source)
    {
        int slot = audioSlots->findHolding (source.endpoint);
        if (slot < 0)
            return clearedFreeSlotOrEmpty (channel, numOuts); // feedback: not rendered yet

        const int deficit = latency - delayOf (source.endpoint.nodeId);
        const bool gainDue = gainIsDue (source);
        const bool willChange = channel < numOuts || gainDue || deficit > 0 || node.mixesDryInput();

        if (willChange && policy.isNeededLater (p, channel, source.endpoint))
        {
            const int copy = audioSlots->takeFree();
            sequence.addCopyChannel (slot, copy);
            slot = copy;
            if (channel >= numOuts)
                audioSlots->setValue (copy, anonymousValue, p);
        }

        // Delay first, then gain: a delay line holds the connection's signal as its source
        // gave it, so that a later program takes it over whatever the gain does.
        if (deficit > 0)
            sequence.addDelayChannel (slot, deficit, source, {node.nodeId, channel}, gainDue);
        else if (gainDue)
            sequence.addGainChannel (slot, source);
        return slot;
    }

    int mixSources (int p, NodeChannel input, int latency, const std::vector<Source>& sources)
    {
        const int channel = input.channelIndex;
        int mixSlot = -1;
        size_t mixed = 0;

        for (size_t i = 0; i < sources.size(); ++i)
        {
            const int slot = audioSlots->findHolding (sources[i].endpoint);
            if (slot >= 0 && ! policy.isNeededLater (p, channel, sources[i].endpoint))
            {
                mixSlot = slot;
                mixed = i;
                addDelayAndGain (mixSlot, latency, sources[i], input);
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
                addDelayAndGain (mixSlot, latency, first, input);
            }
            else
            {
                // Not rendered yet (feedback): silence, which no delay or gain changes.
                sequence.addClearChannel (mixSlot);
            }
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
            const bool gainDue = gainIsDue (sources[i]);
            if (gainDue && deficit <= 0)
            {
                // Scaled into the mix in one pass; the source slot is only read.
                sequence.addScaledChannel (slot, mixSlot, sources[i]);
                continue;
            }
            if (deficit > 0 && policy.isNeededLater (p, channel, sources[i].endpoint))
            {
                const int copy = audioSlots->takeFree(); // consumed by the add at once; stays free
                sequence.addCopyChannel (slot, copy);
                slot = copy;
            }
            if (deficit > 0)
                sequence.addDelayChannel (slot, deficit, sources[i], input, gainDue);
            sequence.addAddChannel (slot, mixSlot);
        }

        return mixSlot;
    }

    /** A source taken into a mix slot: delayed to the node's input latency, then its gain. */
    void addDelayAndGain (int slot, int latency, const Source& source, NodeChannel input)
    {
        const int deficit = latency - delayOf (source.endpoint.nodeId);
        const bool gainDue = gainIsDue (source);
        if (deficit > 0)
            sequence.addDelayChannel (slot, deficit, source, input, gainDue);
        else if (gainDue)
            sequence.addGainChannel (slot, source);
    }

    int findMidiSlot (int p, const Node& node)
    {
        auto& processor = *node.getProcessor();
        const auto& sources = policy.sourcesOf (node, midiChannel);

        if (sources.empty())
            return clearedFreeMidiSlot (processor);

        if (sources.size() == 1)
        {
            const int slot = midiSlots->findHolding (sources.front().endpoint);
            if (slot < 0)
                return clearedFreeMidiSlot (processor); // feedback: reads as empty, as audio reads as silence
            if (! policy.isNeededLater (p, midiChannel, sources.front().endpoint))
                return slot;
            const int copy = midiSlots->takeFree();
            sequence.addCopyMidi (slot, copy);
            return copy;
        }

        return mixMidiSources (p, sources);
    }

    /** A free slot holds whatever its last user left in it: cleared, unless the
        node neither reads nor writes MIDI. */
    int clearedFreeMidiSlot (const juce::AudioProcessor& processor)
    {
        const int slot = midiSlots->takeFree();
        if (processor.acceptsMidi() || processor.producesMidi())
            sequence.addClearMidi (slot);
        return slot;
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

/** Builds with the given policy into the emitter's sequences. */
template <typename Policy> void buildWith (AudioProcessorGraph& graph, Emitter emitter)
{
    SequenceBuilder<Policy> (graph, emitter).build();
}
} // namespace building
} // namespace tevalon
