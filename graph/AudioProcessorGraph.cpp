#include "AudioProcessorGraph.h"

#include "AudioGraphIOProcessor.h"
#include "GraphRenderSequence.h"
#include "SequenceBuilder.h"

#include <algorithm>
#include <utility>

namespace tevalon
{
namespace
{
const juce::Identifier bypassId ("bypass");
const juce::Identifier sendAmountId ("sendAmount");
} // namespace

//==============================================================================
AudioProcessorGraph::Node::Node (NodeId id, std::unique_ptr<juce::AudioProcessor> p, AudioProcessorGraph& graph)
    : nodeId (id),
      processor (std::move (p)),
      ioProcessor (dynamic_cast<AudioGraphIOProcessor*> (processor.get())),
      owner (&graph)
{
    processor->addListener (this);
}

AudioProcessorGraph::Node::~Node()
{
    processor->removeListener (this);
}

void AudioProcessorGraph::Node::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    if (auto* graph = owner.load())
        graph->processorStateChanged.store (true);
}

void AudioProcessorGraph::Node::audioProcessorChanged (juce::AudioProcessor* changed, const ChangeDetails& details)
{
    // The I/O nodes have no state: their notices only tell of new channel counts.
    const bool isIONode = dynamic_cast<AudioGraphIOProcessor*> (changed) != nullptr;
    if ((details.programChanged || details.nonParameterStateChanged) && ! isIONode)
        if (auto* graph = owner.load())
            graph->processorStateChanged.store (true);

    if (details.latencyChanged && latencyDiffersFromBuild())
        if (auto* graph = owner.load())
            graph->latencyWatch.changed = true;
}

bool AudioProcessorGraph::Node::latencyDiffersFromBuild() const
{
    // A node no program has been built with yet (-1) gets its latency read by the
    // build that is coming anyway.
    const int built = latencyAtBuild.load();
    return built >= 0 && processor->getLatencySamples() != built;
}

void AudioProcessorGraph::LatencyWatch::timerCallback()
{
    if (graph.isGraphPrepared() && graph.takeLatencyChange())
        graph.triggerAsyncUpdate();
}

bool AudioProcessorGraph::takeLatencyChange()
{
    // The flag may have been raised by a change that a rebuild since then has
    // already taken in: only a latency that still differs is worth a rebuild,
    // which resets every delay line.
    if (! latencyWatch.changed.exchange (false))
        return false;
    return std::any_of (nodes.begin(), nodes.end(), [] (auto& n) { return n->latencyDiffersFromBuild(); });
}

void AudioProcessorGraph::Node::setProperty (const juce::Identifier& name, const juce::var& value)
{
    storedProperties.set (name, value);
    if (name == bypassId)
    {
        setLive (bypass, (bool) value);
    }
    else if (name == sendAmountId)
    {
        const float amount = getSendAmount();
        setLive (sendAmount, juce::jmin (1.0f, amount));
        // Only a program built with the node's dry path can mix it in.
        if (amount < 1.0f && ! mixInProgram.load())
            if (auto* graph = owner.load())
                graph->structureChanged();
    }
}

float AudioProcessorGraph::Node::getSendAmount() const
{
    return (float) (double) properties.getWithDefault (sendAmountId, 1);
}

void AudioProcessorGraph::Node::attachTo (AudioProcessorGraph& graph)
{
    if (ioProcessor != nullptr)
        ioProcessor->attachToGraph (&graph);
}

void AudioProcessorGraph::Node::prepare (AudioProcessorGraph& graph)
{
    const juce::ScopedLock lock (processorLock);
    if (prepared)
        return;

    attachTo (graph);
    const bool useDouble = graph.isUsingDoublePrecision() && processor->supportsDoublePrecisionProcessing();
    processor->setProcessingPrecision (useDouble ? doublePrecision : singlePrecision);
    processor->setRateAndBufferSizeDetails (graph.getSampleRate(), graph.getBlockSize());
    processor->prepareToPlay (graph.getSampleRate(), graph.getBlockSize());
    prepared = true;
}

void AudioProcessorGraph::Node::unprepare()
{
    const juce::ScopedLock lock (processorLock);
    if (! prepared)
        return;

    prepared = false;
    processor->releaseResources();
}

//==============================================================================
AudioProcessorGraph::AudioProcessorGraph()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        latencyWatch.startTimer (50);
}

AudioProcessorGraph::~AudioProcessorGraph()
{
    latencyWatch.stopTimer();
    cancelPendingUpdate();
    dropSequences();
    clear();
}

AudioProcessorGraph::Node* AudioProcessorGraph::getNode (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) nodes.size()) ? nodes[(size_t) index].get() : nullptr;
}

AudioProcessorGraph::Node::Ptr AudioProcessorGraph::addNode (std::unique_ptr<juce::AudioProcessor> newProcessor,
                                                             NodeId nodeId, int listIndex)
{
    if (newProcessor == nullptr || newProcessor.get() == this)
    {
        // Never take ownership of the graph itself.
        if (newProcessor.get() == this)
            newProcessor.release();
        return {};
    }

    if (nodeId == 0)
        nodeId = allocateNodeId();

    // Checked before anything else that refuses: a refusal destroys the
    // processor, and this one belongs to a node.
    for (auto& n : nodes)
    {
        if (n->getProcessor() == newProcessor.get())
        {
            newProcessor.release(); // it stays with the node that owns it
            return {};
        }
    }

    // Ids from here up stand for slot states in the sequence builder; 0 is
    // what allocating gives when every id is taken.
    if (nodeId == 0 || nodeId >= anonymousSlotId)
        return {};

    for (auto& n : nodes)
        if (n->nodeId == nodeId)
            return {};

    lastNodeId = juce::jmax (lastNodeId, nodeId);
    newProcessor->setPlayHead (getPlayHead());
    newProcessor->setNonRealtime (nonRealtime.load()); // before it is prepared

    Node::Ptr node (new Node (nodeId, std::move (newProcessor), *this));
    {
        const juce::ScopedLock sl (connectionLock);
        const bool atEnd = listIndex < 0 || listIndex >= (int) nodes.size();
        nodes.insert (atEnd ? nodes.end() : nodes.begin() + listIndex, node);
    }
    {
        const juce::ScopedLock sl (node->processorLock);
        node->attachTo (*this);
    }

    topologyChanged();
    return node;
}

NodeId AudioProcessorGraph::allocateNodeId()
{
    if (lastNodeId + 1 < anonymousSlotId)
        return ++lastNodeId;

    // A file may hold an id just below the reserved range; counting on from there would
    // refuse every later node, so the lowest id no node holds is used instead.
    std::vector<NodeId> taken;
    taken.reserve (nodes.size());
    for (auto& n : nodes)
        taken.push_back (n->nodeId);
    std::sort (taken.begin(), taken.end());

    NodeId candidate = 1;
    for (auto id : taken)
    {
        if (id > candidate)
            break;
        if (id == candidate)
            ++candidate;
    }
    return candidate < anonymousSlotId ? candidate : 0;
}

AudioProcessorGraph::Node::Ptr AudioProcessorGraph::removeNode (NodeId nodeId)
{
    // The node and its links go in one build.
    const ScopedRebuildDeferral oneBuild (*this);
    for (auto i = nodes.size(); i-- > 0;)
    {
        if (nodes[i]->nodeId == nodeId)
        {
            disconnectNode (nodeId);
            Node::Ptr removed = nodes[i];
            removed->detachFromOwner();
            {
                const juce::ScopedLock sl (connectionLock);
                nodes.erase (nodes.begin() + (std::ptrdiff_t) i);
            }
            topologyChanged();
            return removed;
        }
    }
    return {};
}

AudioProcessorGraph::Node::Ptr AudioProcessorGraph::findNode (NodeId nodeId) const
{
    for (auto& n : nodes)
        if (n->nodeId == nodeId)
            return n;
    return {};
}

//==============================================================================
bool AudioProcessorGraph::canConnect (const Connection& c) const
{
    if (c.source.channelIndex < 0 || c.destination.channelIndex < 0)
        return false;
    if (c.source.nodeId == c.destination.nodeId)
        return false;
    if (c.source.isMidi() != c.destination.isMidi())
        return false;

    auto source = findNode (c.source.nodeId);
    auto destination = findNode (c.destination.nodeId);
    if (source == nullptr || destination == nullptr)
        return false;

    return isLegal (c) && ! isConnected (c);
}

bool AudioProcessorGraph::isLegal (const Connection& c) const
{
    auto source = findNode (c.source.nodeId);
    auto destination = findNode (c.destination.nodeId);
    if (source == nullptr || destination == nullptr)
        return false;
    if (c.source.channelIndex < 0 || c.destination.channelIndex < 0)
        return false;

    auto* sp = source->getProcessor();
    auto* dp = destination->getProcessor();

    const bool sourceOk =
        c.source.isMidi() ? sp->producesMidi() : c.source.channelIndex < sp->getTotalNumOutputChannels();
    const bool destinationOk =
        c.destination.isMidi() ? dp->acceptsMidi() : c.destination.channelIndex < dp->getTotalNumInputChannels();
    return sourceOk && destinationOk;
}

bool AudioProcessorGraph::isConnected (const Connection& c) const
{
    auto source = findNode (c.source.nodeId);
    auto destination = findNode (c.destination.nodeId);
    if (source == nullptr || destination == nullptr)
        return false;

    const NodeLink wanted{destination.get(), c.destination.channelIndex, c.source.channelIndex};
    for (auto& link : source->outputs)
        if (link.sameEndsAs (wanted))
            return true;
    return false;
}

namespace
{
/** The gain a program applies for a volume: a negative volume acts as 1. */
float appliedGainOf (float volume) noexcept
{
    return volume < 0.0f ? 1.0f : volume;
}
} // namespace

bool AudioProcessorGraph::addConnection (const Connection& c)
{
    auto source = findNode (c.source.nodeId);
    auto destination = findNode (c.destination.nodeId);
    if (source == nullptr || destination == nullptr || ! canConnect (c))
        return false;

    {
        const juce::ScopedLock sl (connectionLock);
        auto gain = std::make_shared<LiveGain> (appliedGainOf (c.volume));
        source->outputs.push_back (
            {destination.get(), c.destination.channelIndex, c.source.channelIndex, c.volume, gain});
        destination->inputs.push_back (
            {source.get(), c.source.channelIndex, c.destination.channelIndex, c.volume, std::move (gain)});
    }
    topologyChanged();
    return true;
}

bool AudioProcessorGraph::removeConnection (const Connection& c)
{
    auto source = findNode (c.source.nodeId);
    auto destination = findNode (c.destination.nodeId);
    if (source == nullptr || destination == nullptr || ! isConnected (c))
        return false;

    {
        const juce::ScopedLock sl (connectionLock);
        const NodeLink outputLink{destination.get(), c.destination.channelIndex, c.source.channelIndex};
        const NodeLink inputLink{source.get(), c.source.channelIndex, c.destination.channelIndex};
        std::erase_if (source->outputs, [&] (const NodeLink& l) { return l.sameEndsAs (outputLink); });
        std::erase_if (destination->inputs, [&] (const NodeLink& l) { return l.sameEndsAs (inputLink); });
    }
    topologyChanged();
    return true;
}

bool AudioProcessorGraph::pinConnectionGain (const Connection& c, bool pinned)
{
    auto gain = getLiveGain (c.source, c.destination);
    if (gain == nullptr)
        return false;
    if (gain->pinned.exchange (pinned) != pinned)
        structureChanged();
    return true;
}

bool AudioProcessorGraph::pinSendAmount (NodeId nodeId, bool pinned)
{
    auto node = findNode (nodeId);
    if (node == nullptr)
        return false;
    if (node->sendPinned.exchange (pinned) != pinned)
        structureChanged();
    return true;
}

void AudioProcessorGraph::setGainFromBlock (LiveGain& gain, float volume) noexcept
{
    gain.setFromBlock (appliedGainOf (volume));
    // The programs look at the gains only in blocks after a gain edit.
    gainEdits.fetch_add (1, std::memory_order_release);
}

void AudioProcessorGraph::setBlockControl (BlockControl* control)
{
    // Taken for the swap only: a block holds this lock throughout, so once it is released
    // no block is still inside the control that was replaced.
    const juce::ScopedLock sl (getCallbackLock());
    blockControl.store (control, std::memory_order_release);
}

bool AudioProcessorGraph::setConnectionVolume (const Connection& c, float volume)
{
    auto source = findNode (c.source.nodeId);
    auto destination = findNode (c.destination.nodeId);
    if (source == nullptr || destination == nullptr)
        return false;

    LiveGainPtr gain;
    {
        // The build reads the volumes under this lock too, so it either sees the new one or
        // has left its stage marks for this check to find.
        const juce::ScopedLock sl (connectionLock);
        const NodeLink outputLink{destination.get(), c.destination.channelIndex, c.source.channelIndex};
        const NodeLink inputLink{source.get(), c.source.channelIndex, c.destination.channelIndex};
        for (auto& link : source->outputs)
            if (link.sameEndsAs (outputLink))
                link.volume = volume;
        for (auto& link : destination->inputs)
            if (link.sameEndsAs (inputLink))
            {
                link.volume = volume;
                gain = link.gain;
            }
        if (gain == nullptr)
            return false;
        gain->set (appliedGainOf (volume));
        gainEdits.fetch_add (1, std::memory_order_release);
        if (gain->staged.load() || volume < 0.0f || volume == 1.0f)
            return true;
    }
    structureChanged();
    return true;
}

void AudioProcessorGraph::collectConnectionsOf (const Node& node, std::vector<Connection>& result) const
{
    for (auto& link : node.inputs)
        result.push_back ({{link.otherNode->nodeId, link.otherChannel}, {node.nodeId, link.thisChannel}});
    for (auto& link : node.outputs)
        result.push_back ({{node.nodeId, link.thisChannel}, {link.otherNode->nodeId, link.otherChannel}});
}

bool AudioProcessorGraph::disconnectNode (NodeId nodeId)
{
    const ScopedRebuildDeferral oneBuild (*this);
    auto node = findNode (nodeId);
    if (node == nullptr)
        return false;

    std::vector<Connection> connections;
    collectConnectionsOf (*node, connections);
    if (connections.empty())
        return false;

    for (auto& c : connections)
        removeConnection (c);
    return true;
}

bool AudioProcessorGraph::removeIllegalConnections()
{
    const ScopedRebuildDeferral oneBuild (*this);
    bool anyRemoved = false;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        std::vector<Connection> connections;
        collectConnectionsOf (*nodes[i], connections);
        for (auto& c : connections)
            if (! isLegal (c))
                anyRemoved = removeConnection (c) || anyRemoved;
    }
    return anyRemoved;
}

std::vector<AudioProcessorGraph::Connection> AudioProcessorGraph::getConnections() const
{
    std::vector<Connection> result;
    for (auto& n : nodes)
        collectConnectionsOf (*n, result);
    std::sort (result.begin(), result.end());
    result.erase (std::unique (result.begin(), result.end()), result.end());
    return result;
}

float AudioProcessorGraph::getConnectionVolume (NodeChannel source, NodeChannel destination) const
{
    auto destinationNode = findNode (destination.nodeId);
    if (destinationNode == nullptr)
        return -1.0f;

    auto sourceNode = findNode (source.nodeId);
    for (auto& link : destinationNode->inputs)
        if (link.otherNode == sourceNode.get() && link.otherChannel == source.channelIndex &&
            link.thisChannel == destination.channelIndex)
            return link.volume;
    return -1.0f;
}

LiveGainPtr AudioProcessorGraph::getLiveGain (NodeChannel source, NodeChannel destination) const
{
    auto destinationNode = findNode (destination.nodeId);
    auto sourceNode = findNode (source.nodeId);
    if (destinationNode == nullptr || sourceNode == nullptr)
        return {};

    for (auto& link : destinationNode->inputs)
        if (link.otherNode == sourceNode.get() && link.otherChannel == source.channelIndex &&
            link.thisChannel == destination.channelIndex)
            return link.gain;
    return {};
}

bool AudioProcessorGraph::feedsIntoWithBudget (const Node* source, const Node* destination, int budget) const
{
    for (auto& link : destination->inputs)
        if (link.otherNode == source)
            return true;

    if (budget > 0)
        for (auto& link : destination->inputs)
            if (feedsIntoWithBudget (source, link.otherNode, budget - 1))
                return true;

    return false;
}

bool AudioProcessorGraph::feedsInto (const Node* source, const Node* destination) const
{
    if (source == nullptr || destination == nullptr)
        return false;
    return feedsIntoWithBudget (source, destination, (int) nodes.size());
}

bool AudioProcessorGraph::feedsInto (NodeId source, NodeId destination) const
{
    return feedsInto (findNode (source).get(), findNode (destination).get());
}

void AudioProcessorGraph::clear()
{
    if (nodes.empty())
        return;

    {
        const juce::ScopedLock sl (connectionLock);
        // The links point at sibling nodes; cut them so that nodes kept alive by a
        // render sequence or a caller never point at freed memory.
        for (auto& n : nodes)
        {
            n->inputs.clear();
            n->outputs.clear();
            n->detachFromOwner();
        }
        nodes.clear();
    }
    topologyChanged();
}

//==============================================================================
void AudioProcessorGraph::topologyChanged()
{
    sendChangeMessage();
    structureChanged();
}

void AudioProcessorGraph::structureChanged()
{
    if (rebuildDeferrals > 0)
        rebuildDeferred = true;
    else if (prepared.load())
        rebuildNowOrLater();
}

AudioProcessorGraph::ScopedRebuildDeferral::ScopedRebuildDeferral (AudioProcessorGraph& g) : graph (g)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++graph.rebuildDeferrals;
}

AudioProcessorGraph::ScopedRebuildDeferral::~ScopedRebuildDeferral()
{
    if (--graph.rebuildDeferrals > 0 || ! std::exchange (graph.rebuildDeferred, false))
        return;
    if (graph.prepared.load())
        graph.rebuildNowOrLater();
}

void AudioProcessorGraph::rebuildNowOrLater()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        cancelPendingUpdate();
        rebuild();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void AudioProcessorGraph::handleAsyncUpdate()
{
    rebuild();
}

void AudioProcessorGraph::attachIONodes()
{
    // Attaching gives the I/O nodes the graph's current channel counts, and the
    // build must see those counts, or the first program after a device change
    // would give an I/O node the wrong number of slots. Prepared nodes too: the
    // graph may be prepared again for a new device without being released. A node
    // the running program plays is changed only under the callback lock, and only
    // when it is not attached as it should be (a device change), so an edit's
    // build never waits for a block.
    for (auto& n : nodes)
    {
        auto* io = n->ioProcessor;
        if (io == nullptr || io->isAttachedTo (*this))
            continue;
        const juce::ScopedLock sl (getCallbackLock());
        const juce::ScopedLock pl (n->processorLock);
        n->attachTo (*this);
    }
}

void AudioProcessorGraph::rebuild()
{
    // The message thread is the model's only writer, so it reads the model freely and
    // takes the connection lock only to compile; any other thread (an offline render's,
    // which holds the callback lock) reads all of it under that lock.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        buildAndSwap();
        return;
    }
    const juce::ScopedLock sl (connectionLock);
    buildAndSwap();
}

void AudioProcessorGraph::buildAndSwap()
{
    ++numRebuilds;
    attachIONodes();

    // Built from the model under the connection lock, which edits hold while they change
    // it, against the programs that play now, whose delay lines the new ones take over
    // where the path and the delay are the same.
    auto newFloat = std::make_unique<GraphRenderSequence<float>>();
    auto newDouble = std::make_unique<GraphRenderSequence<double>>();
    {
        const juce::ScopedLock sl (connectionLock);
        newFloat->takeStateFrom (floatSequence.get());
        newDouble->takeStateFrom (doubleSequence.get());
        newFloat->followGainEdits (&gainEdits);
        newDouble->followGainEdits (&gainEdits);
        buildSequences (*this, *newFloat, *newDouble);
    }

    // Nothing plays the new programs or their new nodes yet: they are sized and prepared
    // while the old programs keep playing.
    const int ioChannels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    newFloat->allocateBuffers (getBlockSize(), ioChannels);
    newDouble->allocateBuffers (getBlockSize(), ioChannels);
    for (auto& n : nodes)
        if (! n->isPrepared())
            n->prepare (*this);

    {
        // All a block waits for: the swap.
        const juce::ScopedLock sl (getCallbackLock());
        const juce::ScopedLock cl (connectionLock);
        prepared = true;
        std::swap (floatSequence, newFloat);
        std::swap (doubleSequence, newDouble);
    }
    installNodes();

    // Destroyed here, outside the locks: the ops drop their node references.
    newFloat.reset();
    newDouble.reset();
}

void AudioProcessorGraph::installNodes()
{
    for (auto& n : nodes)
        n->installed.store (true, std::memory_order_relaxed);
}

void AudioProcessorGraph::dropSequences()
{
    std::unique_ptr<GraphRenderSequence<float>> oldFloat;
    std::unique_ptr<GraphRenderSequence<double>> oldDouble;
    {
        const juce::ScopedLock sl (getCallbackLock());
        const juce::ScopedLock cl (connectionLock);
        oldFloat = std::move (floatSequence);
        oldDouble = std::move (doubleSequence);
    }
}

void AudioProcessorGraph::prepareToPlay (double sampleRate, int estimatedBlockSize)
{
    {
        // Until the new program is in, blocks render as silence rather than
        // with no program at all.
        const juce::ScopedLock sl (getCallbackLock());
        setRateAndBufferSizeDetails (sampleRate, estimatedBlockSize);
        prepared = false;
    }
    dropSequences();
    rebuildNowOrLater();
}

void AudioProcessorGraph::releaseResources()
{
    const juce::ScopedLock sl (getCallbackLock());
    cancelPendingUpdate();
    prepared = false;

    for (auto& n : nodes)
        n->unprepare();

    if (floatSequence != nullptr)
        floatSequence->freeBuffers();
    if (doubleSequence != nullptr)
        doubleSequence->freeBuffers();
}

void AudioProcessorGraph::reset()
{
    const juce::ScopedLock sl (getCallbackLock());
    for (auto& n : nodes)
        n->getProcessor()->reset();
}

void AudioProcessorGraph::setNonRealtime (bool isNonRealtime) noexcept
{
    const juce::ScopedLock sl (getCallbackLock());
    nonRealtime = isNonRealtime;
    AudioProcessor::setNonRealtime (isNonRealtime);
    for (auto& n : nodes)
        n->getProcessor()->setNonRealtime (isNonRealtime);
}

//==============================================================================
void AudioProcessorGraph::rebuildBeforeBlockIfDue()
{
    // Offline renderers may never let the message loop run, so a pending
    // rebuild happens here, before the block. Off the message thread only a
    // non-realtime caller may build (it allocates); the caller already holds the
    // callback lock, which is re-entrant, so the build takes it for its whole
    // length instead of waiting for a message-thread build that needs it.
    if (prepared.load() && ! latencyWatch.changed.load (std::memory_order_relaxed))
        return; // every realtime block but the rare one

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (! onMessageThread && ! nonRealtime.load())
        return;
    if (prepared.load())
    {
        const juce::ScopedLock sl (connectionLock);
        if (! takeLatencyChange())
            return;
    }

    if (onMessageThread)
    {
        rebuild();
        return;
    }

    const juce::ScopedLock sl (getCallbackLock());
    cancelPendingUpdate();
    rebuild();
}

template <typename FloatType>
void AudioProcessorGraph::renderBlock (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi)
{
    if (auto* control = blockControl.load (std::memory_order_acquire))
        control->controlBlock (midi, buffer.getNumSamples());

    rebuildBeforeBlockIfDue();

    if (! prepared.load())
    {
        buffer.clear();
        midi.clear();
        return;
    }

    if (auto* sequence = getSequence<FloatType>())
        sequence->perform (buffer, midi, getPlayHead());
}

void AudioProcessorGraph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    renderBlock (buffer, midi);
}

void AudioProcessorGraph::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    renderBlock (buffer, midi);
}
} // namespace tevalon
