#pragma once

#include "graph/AudioProcessorGraph.h"
#include "isolation/ChildOutcome.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace tevalon
{
class IsolatedPluginInstance;

/** Follows the child of one isolated node for its graph document: each change of the child's
    outcome, which the instance broadcasts on the message thread, is handed on once, with the
    outcome it replaced. It holds the node, so that the instance it listens to lives at least as
    long as it does. Message thread. */
class NodeOutcomeWatch final : private juce::ChangeListener
{
public:
    using Changed = std::function<void (const AudioProcessorGraph::Node&, ChildOutcome before, ChildOutcome now)>;

    NodeOutcomeWatch (AudioProcessorGraph::Node::Ptr node, IsolatedPluginInstance& instance, Changed onChange);
    ~NodeOutcomeWatch() override;

    const AudioProcessorGraph::Node& getNode() const noexcept { return *node; }
    IsolatedPluginInstance& getInstance() const noexcept { return instance; }

    /** Hands on a change the broadcast has not brought yet (a restart's, at once). */
    void takeChange();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { takeChange(); }

    const AudioProcessorGraph::Node::Ptr node;
    IsolatedPluginInstance& instance;
    const Changed onChange;
    ChildOutcome lastOutcome;

    JUCE_DECLARE_NON_COPYABLE (NodeOutcomeWatch)
};

/** The one line that tells of an isolated node's new outcome: `Plug-in "Delay" (node 5)
    crashed`, `... is not responding`, `... restarted`. */
juce::String outcomeLine (const juce::String& pluginName, AudioProcessorGraph::NodeId nodeId, ChildOutcome now);

/** The line of a restart that did not bring the child back. */
juce::String failedRestartLine (const juce::String& pluginName, AudioProcessorGraph::NodeId nodeId);
} // namespace tevalon
