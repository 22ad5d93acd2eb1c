// Plug-ins in a process of their own: the one place a node's instance is made, the switch of a
// node between this process and its own, and what the document tells of a child's outcome.
#include "FilterGraph.h"

#include "InternalPluginFormat.h"
#include "NodeOutcomeWatch.h"
#include "isolation/IsolatedPluginInstance.h"

#include <algorithm>

namespace tevalon
{
namespace
{
// A child is made for a block size and sample rate even before the stream's device has
// given any; the graph's prepare gives it the real ones.
constexpr double rateBeforePrepare = 48000.0;
constexpr int blockSizeBeforePrepare = 512;

bool isBuiltIn (const juce::PluginDescription& description)
{
    return description.pluginFormatName == InternalPluginFormat::formatName;
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> FilterGraph::createInstance (const juce::PluginDescription& description,
                                                                        bool isolated, juce::String& errorText) const
{
    if (isolated && ! isBuiltIn (description))
    {
        const double rate = processingGraph.getSampleRate() > 0.0 ? processingGraph.getSampleRate() : rateBeforePrepare;
        const int block = processingGraph.getBlockSize() > 0 ? processingGraph.getBlockSize() : blockSizeBeforePrepare;
        return IsolatedPluginInstance::create (description, rate, block, errorText);
    }
    return pluginFormats.createPluginInstance (description, processingGraph.getSampleRate(),
                                               processingGraph.getBlockSize(), errorText);
}

IsolatedPluginInstance* FilterGraph::isolatedPlugin (NodeId nodeId) const
{
    auto node = findNode (nodeId);
    return node != nullptr ? dynamic_cast<IsolatedPluginInstance*> (node->getProcessor()) : nullptr;
}

bool FilterGraph::canIsolate (NodeId nodeId) const
{
    auto node = findNode (nodeId);
    if (node == nullptr || node->getIOProcessor() != nullptr)
        return false;
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());
    if (plugin == nullptr)
        return false;
    juce::PluginDescription description;
    plugin->fillInPluginDescription (description);
    return ! isBuiltIn (description);
}

ChildOutcome FilterGraph::isolatedOutcome (NodeId nodeId) const
{
    auto* isolated = isolatedPlugin (nodeId);
    return isolated != nullptr ? isolated->getOutcome() : ChildOutcome::running;
}

//==============================================================================
bool FilterGraph::switchIsolation (NodeId nodeId, bool isolated)
{
    auto node = findNode (nodeId);
    auto* plugin = node != nullptr ? dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()) : nullptr;
    if (plugin == nullptr || isIsolated (nodeId) == isolated)
        return false;

    // The new instance comes first: if it cannot be made, the node stays as it is.
    juce::PluginDescription description;
    plugin->fillInPluginDescription (description);
    juce::String errorText;
    auto instance = createInstance (description, isolated, errorText);
    if (instance == nullptr)
    {
        if (onCreationFailure != nullptr)
            onCreationFailure (errorText);
        return false;
    }
    // The channels the node had, so that every connection finds its pins again.
    if (! instance->setBusesLayout (plugin->getBusesLayout()))
        instance->enableAllBuses();

    // The state is taken as the old instance goes, after the new one was made.
    const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (processingGraph);
    if (auto snapshot = takeOutNode (nodeId))
        restoreNode (std::move (instance), *snapshot);
    return true;
}

bool FilterGraph::restartIsolated (NodeId nodeId)
{
    auto* isolated = isolatedPlugin (nodeId);
    if (isolated == nullptr || isolated->getOutcome() == ChildOutcome::running)
        return false;

    // A fault whose broadcast has not arrived yet is told before the restart that ends it.
    auto* watch = outcomeWatchOf (nodeId);
    if (watch != nullptr)
        watch->takeChange();
    const bool restarted = isolated->restart();
    if (watch != nullptr)
        watch->takeChange();
    if (! restarted)
        tellIsolationEvent ({nodeId, isolated->getOutcome(), failedRestartLine (isolated->getName(), nodeId)});
    return restarted;
}

//==============================================================================
void FilterGraph::watchIfIsolated (const Node::Ptr& node)
{
    auto* isolated = node != nullptr ? dynamic_cast<IsolatedPluginInstance*> (node->getProcessor()) : nullptr;
    if (isolated == nullptr)
        return;

    forgetOutcomeWatch (node->nodeId);
    outcomeWatches.push_back (std::make_unique<NodeOutcomeWatch> (
        node, *isolated,
        [this] (const Node& changed, ChildOutcome, ChildOutcome now)
        {
            // A node taken out behind the document's back (a test fixture's engine) is not told.
            if (findNode (changed.nodeId).get() != &changed)
                return;
            tellIsolationEvent (
                {changed.nodeId, now, outcomeLine (changed.getProcessor()->getName(), changed.nodeId, now)});
        }));
}

void FilterGraph::forgetOutcomeWatch (NodeId nodeId)
{
    std::erase_if (outcomeWatches, [nodeId] (const auto& watch) { return watch->getNode().nodeId == nodeId; });
}

NodeOutcomeWatch* FilterGraph::outcomeWatchOf (NodeId nodeId) const
{
    for (auto& watch : outcomeWatches)
        if (watch->getNode().nodeId == nodeId)
            return watch.get();
    return nullptr;
}

void FilterGraph::addIsolationListener (IsolationListener* listener)
{
    if (listener != nullptr &&
        std::find (isolationListeners.begin(), isolationListeners.end(), listener) == isolationListeners.end())
        isolationListeners.push_back (listener);
}

void FilterGraph::removeIsolationListener (IsolationListener* listener)
{
    std::erase (isolationListeners, listener);
}

void FilterGraph::tellIsolationEvent (const IsolationEvent& event)
{
    // The box redraws from the graph; a child's fault is no edit, so the document stays as it was.
    sendChangeMessage();
    // A listener may remove itself (or another) while it is told.
    const auto listeners = isolationListeners;
    for (auto* listener : listeners)
        if (std::find (isolationListeners.begin(), isolationListeners.end(), listener) != isolationListeners.end())
            listener->isolatedNodeChanged (event);
}
} // namespace tevalon
