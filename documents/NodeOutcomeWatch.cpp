/*
 * Turns an isolated plug-in's outcome broadcasts into callbacks by comparing the current outcome
 * with the last one seen, and words outcomes as one-line messages.
 */
#include "NodeOutcomeWatch.h"

#include "isolation/IsolatedPluginInstance.h"

namespace tevalon
{
namespace
{
juce::String describePlugin (const juce::String& pluginName, AudioProcessorGraph::NodeId nodeId)
{
    return "Plug-in \"" + pluginName + "\" (node " + juce::String (nodeId) + ")";
}
} // namespace

// Starting from the current outcome means the state found at construction is not reported as a
// change.
NodeOutcomeWatch::NodeOutcomeWatch (AudioProcessorGraph::Node::Ptr n, IsolatedPluginInstance& i, Changed c)
    : node (std::move (n)), instance (i), onChange (std::move (c)), lastOutcome (instance.getOutcome())
{
    instance.addChangeListener (this);
}

NodeOutcomeWatch::~NodeOutcomeWatch()
{
    // The node member is released only after this body, so the instance is still there to
    // unregister from.
    instance.removeChangeListener (this);
}

void NodeOutcomeWatch::takeChange()
{
    const auto now = instance.getOutcome();
    // Stored before the callback, so a nested or later call for the same change finds no
    // difference.
    const auto before = std::exchange (lastOutcome, now);
    if (now != before && onChange != nullptr)
        onChange (*node, before, now);
}

juce::String outcomeLine (const juce::String& pluginName, AudioProcessorGraph::NodeId nodeId, ChildOutcome now)
{
    const char* what = "restarted";
    switch (now)
    {
        case ChildOutcome::running: what = "restarted"; break;
        case ChildOutcome::crashed: what = "crashed"; break;
        case ChildOutcome::notResponding: what = "is not responding"; break;
    }
    return describePlugin (pluginName, nodeId) + " " + what;
}

juce::String failedRestartLine (const juce::String& pluginName, AudioProcessorGraph::NodeId nodeId)
{
    return describePlugin (pluginName, nodeId) + " could not be restarted";
}
} // namespace tevalon
