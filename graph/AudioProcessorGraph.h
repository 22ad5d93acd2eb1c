#pragma once

#include "GraphTypes.h"
#include "LiveValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tevalon
{
template <typename FloatType> class GraphRenderSequence;

/** Acts on a block's incoming MIDI before the block is rendered (controllers bound to live
    values): the graph calls it on the audio thread at the start of every block, before the
    program runs, so a value it sets is heard in that block. It must allocate nothing and
    wait on nothing. */
class BlockControl
{
public:
    virtual ~BlockControl() = default;
    virtual void controlBlock (const juce::MidiBuffer& incoming, int numSamples) noexcept = 0;
};

/** The processing engine of one stream: a processor made of nodes and connections.

    Every topology change is answered by compiling the graph into two flat render
    sequences (single and double precision) that the audio thread then performs; see
    graph/README.md for the design and the locking rules. */
class AudioProcessorGraph : public juce::AudioProcessor, public juce::ChangeBroadcaster, private juce::AsyncUpdater
{
public:
    using NodeId = tevalon::NodeId;
    using NodeChannel = tevalon::NodeChannel;
    using Connection = tevalon::Connection;

    class Node;
    class AudioGraphIOProcessor;

    /** One end of a connection as a node stores it. */
    struct NodeLink
    {
        Node* otherNode = nullptr;
        int otherChannel = 0;
        int thisChannel = 0;
        float volume = 1.0f;
        /** The connection's gain as programs apply it: one record for both ends of the link. */
        LiveGainPtr gain;

        bool sameEndsAs (const NodeLink& other) const noexcept
        {
            return otherNode == other.otherNode && otherChannel == other.otherChannel &&
                   thisChannel == other.thisChannel;
        }
    };

    /** A node wraps one processor. Nodes are reference-counted so that a removed
        node lives on until the render sequence that still processes it is replaced. */
    class Node : public juce::ReferenceCountedObject, private juce::AudioProcessorListener
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Node>;

        const NodeId nodeId;

        /** Free-form properties, read-only here: every write goes through
            setProperty(), so that "bypass" and "sendAmount" (followed every block)
            always reach the audio thread. */
        const juce::NamedValueSet& properties = storedProperties;

        juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }
        /** The processor when it is one of the graph's built-in I/O nodes, else none. */
        AudioGraphIOProcessor* getIOProcessor() const noexcept { return ioProcessor; }
        const std::vector<NodeLink>& getInputs() const noexcept { return inputs; }
        const std::vector<NodeLink>& getOutputs() const noexcept { return outputs; }
        bool isPrepared() const noexcept { return prepared; }

        /** Sets a property; "bypass" and "sendAmount" are mirrored for the audio thread. */
        void setProperty (const juce::Identifier& name, const juce::var& value);

        bool isBypassed() const noexcept { return bypass.get(); }

        /** "sendAmount" as a float; 1 when absent. */
        float getSendAmount() const;
        /** Whether a program mixes in the dry input: the send amount is below 1, or a block
            control sets it (it may go below 1 in any block). */
        bool mixesDryInput() const noexcept { return sendAmount.get() < 1.0f || sendPinned.load(); }

        /** Bypass and the send amount (at most 1) as the programs apply them: the audio
            thread's side, which ramps from the value its last block ended on. */
        LiveValue<bool>& getLiveBypass() noexcept { return bypass; }
        LiveValue<float>& getLiveSendAmount() noexcept { return sendAmount; }

        /** Whether the newest program mixes the node's dry input (built while its send
            amount was below 1); a send amount that goes below 1 without one needs a build. */
        void noteMixInBuild (bool mixes) noexcept { mixInProgram.store (mixes); }

        /** The processor latency the current render sequence was built with. */
        void noteLatencyUsedInBuild (int latency) noexcept { latencyAtBuild.store (latency); }

        ~Node() override;

        JUCE_DECLARE_NON_COPYABLE (Node)

    private:
        friend class AudioProcessorGraph;

        Node (NodeId id, std::unique_ptr<juce::AudioProcessor> p, AudioProcessorGraph& owner);

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void detachFromOwner() noexcept { owner.store (nullptr); }

        void prepare (AudioProcessorGraph& graph);
        void unprepare();
        void attachTo (AudioProcessorGraph& graph);

        /** True when the processor's latency differs from the one its program was built with. */
        bool latencyDiffersFromBuild() const;

        /** A live value of a node no program has played yet starts where it is set. */
        template <typename T> void setLive (LiveValue<T>& value, T newValue) noexcept
        {
            if (installed.load())
                value.set (newValue);
            else
                value.resetTo (newValue);
        }

        juce::NamedValueSet storedProperties;
        std::unique_ptr<juce::AudioProcessor> processor;
        AudioGraphIOProcessor* const ioProcessor; // the processor, when it is a built-in I/O node
        std::vector<NodeLink> inputs, outputs;
        bool prepared = false;
        LiveValue<bool> bypass{false};
        LiveValue<float> sendAmount{1.0f};
        std::atomic<bool> mixInProgram{false};
        std::atomic<bool> sendPinned{false}; // message thread; see mixesDryInput
        std::atomic<bool> installed{false};  // a program with this node has been swapped in
        std::atomic<int> latencyAtBuild{-1};
        std::atomic<AudioProcessorGraph*> owner;
        juce::CriticalSection processorLock;
    };

    AudioProcessorGraph();
    ~AudioProcessorGraph() override;

    //==============================================================================
    // Edits: message thread only.

    /** Adds a node for the processor; id 0 allocates the next id (one above the highest id
        accepted so far, or, once that would be a reserved id, the lowest free one). The node
        goes to the end of the node list, or, given a list index, to that place (a node put
        back where it was keeps the list, and so the render order, as it was). Returns none
        when refused. */
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> newProcessor, NodeId nodeId = 0, int listIndex = -1);
    Node::Ptr removeNode (NodeId nodeId);
    Node::Ptr findNode (NodeId nodeId) const;

    int getNumNodes() const noexcept { return (int) nodes.size(); }
    Node* getNode (int index) const noexcept;
    const std::vector<Node::Ptr>& getNodes() const noexcept { return nodes; }
    NodeId getLastNodeId() const noexcept { return lastNodeId; }

    /** Every connection, sorted, once each; the volume field is always 1.0 here. */
    std::vector<Connection> getConnections() const;
    /** The volume of a connection, or -1.0 when there is none. */
    float getConnectionVolume (NodeChannel source, NodeChannel destination) const;
    /** A connection's gain as the programs apply it, or none when there is no such connection. */
    LiveGainPtr getLiveGain (NodeChannel source, NodeChannel destination) const;

    /** Keeps a gain stage (a dry mix) in every program for a connection's gain (a node's send
        amount), even where its value would need none, so that a block control may change it
        from one block to the next without a build. Builds when that changes what programs
        contain. False when there is no such connection or node. Message thread. */
    bool pinConnectionGain (const Connection& connection, bool pinned);
    bool pinSendAmount (NodeId nodeId, bool pinned);

    /** A block control's new value for a connection's gain (linear, a negative one acts as
        1): the programs apply it in the block about to be rendered. Audio thread, from
        BlockControl::controlBlock. */
    void setGainFromBlock (LiveGain& gain, float volume) noexcept;

    /** The block control the audio thread calls at the start of each block (none: null). On
        return no block is inside the one it replaces, which may then go. Message thread. */
    void setBlockControl (BlockControl* control);

    /** Gives a connection a new volume (a negative one acts as 1). Programs follow it from
        their next block, ramping across that block, without a build: a build is needed only
        when the newest program has no gain stage for the connection (it was at exactly 1
        when built), and then carries every delay line over. False when there is no such
        connection. */
    bool setConnectionVolume (const Connection& connection, float volume);
    bool isConnected (const Connection&) const;
    bool canConnect (const Connection&) const;
    bool isLegal (const Connection&) const;
    bool addConnection (const Connection&);
    bool removeConnection (const Connection&);
    bool disconnectNode (NodeId nodeId);
    bool removeIllegalConnections();
    bool feedsInto (const Node* source, const Node* destination) const;
    bool feedsInto (NodeId source, NodeId destination) const;
    void clear();

    /** While one lives, edits do not rebuild; when the last one goes, one rebuild covers
        them all (if the graph is prepared and anything changed). Message thread only. */
    class ScopedRebuildDeferral
    {
    public:
        explicit ScopedRebuildDeferral (AudioProcessorGraph&);
        ~ScopedRebuildDeferral();

    private:
        AudioProcessorGraph& graph;
        JUCE_DECLARE_NON_COPYABLE (ScopedRebuildDeferral)
    };

    /** Whether a node's processor has reported a parameter, program or state change since
        the last call; processors may report from any thread, the audio thread included. */
    bool takeProcessorStateChanges() noexcept { return processorStateChanged.exchange (false); }

    /** How many times the render sequences have been compiled since construction. */
    int getNumRebuilds() const noexcept { return numRebuilds.load(); }

    /** Schedules a rebuild of the render sequences on the message thread. */
    void triggerAsyncUpdate() { juce::AsyncUpdater::triggerAsyncUpdate(); }
    /** Compiles and installs new render sequences now (message thread). */
    void rebuild();

    bool isGraphPrepared() const noexcept { return prepared.load(); }
    juce::CriticalSection& getConnectionLock() noexcept { return connectionLock; }

    /** The installed sequence of one precision. The I/O processors call this from
        inside a running sequence; anyone else must hold the callback lock. */
    template <typename FloatType> GraphRenderSequence<FloatType>* getSequence() const noexcept;

    //==============================================================================
    const juce::String getName() const override { return "Audio Graph"; }
    void prepareToPlay (double sampleRate, int estimatedBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    void handleAsyncUpdate() override;
    void topologyChanged();
    void structureChanged();
    void buildAndSwap();
    void installNodes();
    NodeId allocateNodeId();
    void dropSequences();
    void attachIONodes();
    void rebuildNowOrLater();
    void collectConnectionsOf (const Node&, std::vector<Connection>&) const;
    bool feedsIntoWithBudget (const Node* source, const Node* destination, int budget) const;
    bool takeLatencyChange();
    void rebuildBeforeBlockIfDue();

    template <typename FloatType> void renderBlock (juce::AudioBuffer<FloatType>&, juce::MidiBuffer&);

    std::atomic<bool> prepared{false};
    std::vector<Node::Ptr> nodes;
    NodeId lastNodeId = 0;
    int rebuildDeferrals = 0;
    bool rebuildDeferred = false;
    std::atomic<int> numRebuilds{0};
    std::atomic<unsigned> gainEdits{0}; // goes up with every gain set, for the programs to follow
    std::unique_ptr<GraphRenderSequence<float>> floatSequence;
    std::unique_ptr<GraphRenderSequence<double>> doubleSequence;
    juce::CriticalSection connectionLock;
    std::atomic<bool> nonRealtime{false};
    std::atomic<BlockControl*> blockControl{nullptr};
    std::atomic<bool> processorStateChanged{false};

    /** Plug-ins may announce a new latency from any thread, the audio thread
        included; they only raise this flag, and a message-thread timer turns it
        into a rebuild, so the audio thread never posts messages itself. */
    struct LatencyWatch : juce::Timer
    {
        explicit LatencyWatch (AudioProcessorGraph& g) : graph (g) {}
        void timerCallback() override;
        AudioProcessorGraph& graph;
        std::atomic<bool> changed{false};
    };
    LatencyWatch latencyWatch{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorGraph)
};

template <> inline GraphRenderSequence<float>* AudioProcessorGraph::getSequence<float>() const noexcept
{
    return floatSequence.get();
}

template <> inline GraphRenderSequence<double>* AudioProcessorGraph::getSequence<double>() const noexcept
{
    return doubleSequence.get();
}
} // namespace tevalon
