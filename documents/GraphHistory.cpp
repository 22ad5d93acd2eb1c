// The undo history of a graph document: its edits as undoable steps, and the changed flag
// that follows the history back to the saved state.
#include "FilterGraph.h"

#include "NodeProperties.h"
#include "PluginWindowCloser.h"
#include "isolation/IsolatedPluginInstance.h"

#include <algorithm>
#include <utility>

namespace tevalon
{
namespace
{
constexpr const char* addName = "add filter";
constexpr const char* deleteName = "delete filter";
constexpr const char* connectName = "connect";
constexpr const char* disconnectName = "disconnect";
constexpr const char* rerouteName = "re-route";
constexpr const char* unplugName = "disconnect all pins";
constexpr const char* moveName = "move";
constexpr const char* sendAmountName = "send amount";
constexpr const char* gainName = "connection gain";
constexpr const char* bypassName = "bypass";
constexpr const char* isolateName = "run in its own process";
constexpr const char* joinName = "run in the program's process";

// Takes its own copy, so the caller's connection keeps its gain. Comparing connections looks at
// the ends and not at the gain, so a step has to be given the gain it should bring back.
Connection withGain (Connection connection, float gain)
{
    connection.volume = gain;
    return connection;
}

/** A step recorded after its change was made: the history's first perform() has nothing
    left to do; every later one (a redo) applies the change again. */
class DoneEdit : public juce::UndoableAction
{
public:
    // UndoManager calls perform() as soon as record() hands the step over, and drops a step that
    // returns false. The first call therefore only clears the flag and reports success; a redo
    // finds the flag false and runs redoChange().
    bool perform() final
    {
        if (! std::exchange (firstPerform, false))
            redoChange();
        return true;
    }

    // A step whose nodes or connections are gone in the meantime does what it still can;
    // returning false would make the history drop every other step too.
    bool undo() final
    {
        undoChange();
        return true;
    }

protected:
    virtual void redoChange() = 0;
    virtual void undoChange() = 0;

private:
    bool firstPerform = true;
};
} // namespace

//==============================================================================
class FilterGraph::ConnectionsEdit : public DoneEdit
{
public:
    // Either list may be empty. Connecting is {} to {c}, disconnecting is {c} to {}, a re-route is
    // {old} to {new}, and a gain change holds the same ends on both sides with two gains.
    ConnectionsEdit (FilterGraph& g, std::vector<Connection> b, std::vector<Connection> a)
        : graph (g), before (std::move (b)), after (std::move (a))
    {
    }

private:
    void redoChange() override { graph.replaceConnections (before, after); }
    void undoChange() override { graph.replaceConnections (after, before); }

    FilterGraph& graph;
    const std::vector<Connection> before, after;
};

// Adding and deleting are the same step seen from opposite ends: presentAfter is true for an add
// and false for a delete, and undo asks for the opposite.
class FilterGraph::NodePresenceEdit : public DoneEdit
{
public:
    NodePresenceEdit (FilterGraph& g, NodeSnapshot s, bool present)
        : graph (g), snapshot (std::move (s)), presentAfter (present)
    {
    }

private:
    void redoChange() override { makePresent (presentAfter); }
    void undoChange() override { makePresent (! presentAfter); }

    void makePresent (bool present)
    {
        // Putting back leaves the snapshot as it is, while taking out replaces it. When the node
        // is already gone, takeOutNode() gives nothing and the older snapshot stays for the next
        // try.
        if (present)
            graph.putBackNode (snapshot);
        else if (auto taken = graph.takeOutNode (snapshot.nodeId))
            snapshot = std::move (*taken); // the node's latest state comes back next time
    }

    FilterGraph& graph;
    NodeSnapshot snapshot;
    const bool presentAfter;
};

// Holds just the properties one edit changed. Since setNodeProperties() writes the named values
// and removes none, undoing a move leaves a later bypass or send amount alone.
class FilterGraph::NodePropertiesEdit : public DoneEdit
{
public:
    NodePropertiesEdit (FilterGraph& g, NodeId id, juce::NamedValueSet b, juce::NamedValueSet a)
        : graph (g), nodeId (id), before (std::move (b)), after (std::move (a))
    {
    }

private:
    void redoChange() override { graph.setNodeProperties (nodeId, after); }
    void undoChange() override { graph.setNodeProperties (nodeId, before); }

    FilterGraph& graph;
    const NodeId nodeId;
    const juce::NamedValueSet before, after;
};

/** A node moved into a process of its own or back: undo moves it again, with the state it
    has by then. */
class FilterGraph::NodeIsolationEdit : public DoneEdit
{
public:
    NodeIsolationEdit (FilterGraph& g, NodeId id, bool isolated) : graph (g), nodeId (id), isolatedAfter (isolated) {}

private:
    void redoChange() override { graph.switchIsolation (nodeId, isolatedAfter); }
    void undoChange() override { graph.switchIsolation (nodeId, ! isolatedAfter); }

    FilterGraph& graph;
    const NodeId nodeId;
    const bool isolatedAfter;
};

//==============================================================================
void FilterGraph::record (std::unique_ptr<juce::UndoableAction> edit, const juce::String& name)
{
    // An unchanged document stands at its saved state; a new step after undoing past the
    // saved state throws away the steps that led back to it.
    if (! hasChangedSinceSaved())
        savedPosition = historyPosition;
    else if (savedPosition > historyPosition)
        savedPosition = -1;

    // Without a new transaction, UndoManager would add this edit to the previous one and a single
    // undo would take back both.
    history.beginNewTransaction (name);
    // The history owns the edit from here on. Performing it also discards the steps that could
    // have been redone.
    history.perform (edit.release());
    // Example: saved at 3, undone to 1, then a new edit. 3 is greater than 1, so savedPosition
    // became -1 above, and position 2 counts as changed. Without that, two more edits would reach
    // 3 and wrongly look saved.
    ++historyPosition;
    settleChangedFlag();
}

bool FilterGraph::undo()
{
    // Leaving early keeps historyPosition in step with the history: it moves only when a step
    // really is taken back.
    if (! canUndo())
        return false;
    // If the flag was cleared without markSaved(), the saved position is stale. It has to be set
    // before the position moves, or undoing would not be seen as leaving the saved state.
    if (! hasChangedSinceSaved())
        savedPosition = historyPosition;

    // A step may change many nodes and links: the engine builds once, at its end.
    const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (processingGraph);
    history.undo();
    --historyPosition;
    settleChangedFlag();
    return true;
}

bool FilterGraph::redo()
{
    if (! canRedo())
        return false;
    if (! hasChangedSinceSaved())
        savedPosition = historyPosition;

    // Lives until the function returns, so putting back a node with its properties and connections
    // leads to one build rather than one for each change.
    const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (processingGraph);
    history.redo();
    ++historyPosition;
    settleChangedFlag();
    return true;
}

// Derives the flag from the two positions. Saved at 2, an undo to 1 marks the document changed and
// a redo to 2 clears it again. A savedPosition of -1 matches nothing, because historyPosition
// starts at 0 and falls only by steps that were counted before.
void FilterGraph::settleChangedFlag()
{
    if (historyPosition == savedPosition)
    {
        setChangedFlag (false);
        sendChangeMessage(); // the editor redraws from the graph in either case
    }
    else
    {
        changed();
    }
}

// The steps stay in the history, so the user can still undo past a save; doing so marks the
// document as changed.
void FilterGraph::markSaved()
{
    savedPosition = historyPosition;
    setChangedFlag (false);
}

// For changes that no step can take back, such as a value from a controller or a MIDI binding.
// Undoing every step would still leave them in place, so the flag must stay set until the document
// counts as saved again.
void FilterGraph::changedOutsideHistory()
{
    // No state the history can reach is the saved one any more.
    savedPosition = -1;
    changed();
}

// Both positions restart together, making the present state the one that undo returns to as saved.
// The changed flag itself is not touched here.
void FilterGraph::resetHistory()
{
    history.clearUndoHistory();
    historyPosition = 0;
    savedPosition = 0;
}

//==============================================================================
void FilterGraph::replaceConnections (const std::vector<Connection>& toRemove, const std::vector<Connection>& toAdd)
{
    // One build for the lot, swapped in whole. A connection on both sides (the same ends)
    // only changes its gain, which the playing program follows without a build.
    const auto contains = [] (const std::vector<Connection>& list, const Connection& c)
    { return std::find (list.begin(), list.end(), c) != list.end(); };

    const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (processingGraph);
    // Example: from {A to B, gain 1} to {A to B, gain 0.5}, nothing is removed here and the loop
    // below sets 0.5. From {A to B} to {A to C}, the first link is removed and the second added.
    for (auto& c : toRemove)
        if (! contains (toAdd, c))
            processingGraph.removeConnection (c);
    // A connection on both sides may have vanished since the step was recorded. Setting its gain
    // then fails, and it is added afresh instead.
    for (auto& c : toAdd)
        if (! (contains (toRemove, c) && processingGraph.setConnectionVolume (c, c.volume)))
            processingGraph.addConnection (c);
}

// An input link names the other node as its source, an output link names it as its destination, so
// the two loops fill the ends the opposite way round. An unknown node gives an empty list.
std::vector<Connection> FilterGraph::connectionsOf (NodeId nodeId) const
{
    std::vector<Connection> result;
    if (auto node = findNode (nodeId))
    {
        for (auto& link : node->getInputs())
            result.push_back ({{link.otherNode->nodeId, link.otherChannel}, {nodeId, link.thisChannel}, link.volume});
        for (auto& link : node->getOutputs())
            result.push_back ({{nodeId, link.thisChannel}, {link.otherNode->nodeId, link.otherChannel}, link.volume});
    }
    return result;
}

// Removes a node and returns what is needed to build it again, or nothing if there is no such
// node. It records no step itself; deleteNode() does, and NodePresenceEdit calls it while undoing
// or redoing.
std::optional<FilterGraph::NodeSnapshot> FilterGraph::takeOutNode (NodeId nodeId)
{
    auto node = findNode (nodeId);
    if (node == nullptr)
        return std::nullopt;

    // A plug-in's editor must be gone before its processor is, so windows close before the
    // removal. There may be no closer installed.
    if (auto* windows = PluginWindowCloser::installed())
        windows->closeWindowsFor (*node);
    // The child's own editor window too: the removed node may live on a while (a box or the
    // playing program still holds it), and its window with it.
    if (auto* isolated = isolatedPlugin (nodeId))
        isolated->hideEditor();
    forgetOutcomeWatch (nodeId);

    NodeSnapshot snapshot;
    snapshot.nodeId = nodeId;
    const auto& nodes = processingGraph.getNodes();
    // The place in the node list goes back to addNode() later, so a restored node returns to its
    // old position instead of the end.
    snapshot.listIndex = (int) (std::find (nodes.begin(), nodes.end(), node) - nodes.begin());
    // A node whose processor is no plug-in instance gets no description, and putBackNode() cannot
    // bring such a node back.
    if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()))
    {
        juce::PluginDescription description;
        plugin->fillInPluginDescription (description);
        snapshot.description = description;
        snapshot.isolated = isIsolated (nodeId);
        plugin->getStateInformation (snapshot.state);
    }
    snapshot.properties = node->properties;
    // Must be read before removeNode(), which takes the node's links with it.
    snapshot.connections = connectionsOf (nodeId);

    processingGraph.removeNode (nodeId);
    return snapshot;
}

void FilterGraph::putBackNode (const NodeSnapshot& snapshot)
{
    // An id already in use is left alone, so putting back twice does not make a second node. A
    // snapshot without a description has nothing to create an instance from.
    if (! snapshot.description.has_value() || findNode (snapshot.nodeId) != nullptr)
        return;

    juce::String errorText;
    auto instance = createInstance (*snapshot.description, snapshot.isolated, errorText);
    if (instance == nullptr)
        return;

    // Done before the node joins the graph, so that the channels of optional buses exist when its
    // connections are restored.
    instance->enableAllBuses();
    restoreNode (std::move (instance), snapshot);
}

void FilterGraph::restoreNode (std::unique_ptr<juce::AudioPluginInstance> instance, const NodeSnapshot& snapshot)
{
    // Kept because addNode() takes over the instance. It may be used only once addNode() has
    // returned a node; after a failure the processor may already be deleted.
    auto* processor = instance.get();
    auto node = processingGraph.addNode (std::move (instance), snapshot.nodeId, snapshot.listIndex);
    if (node == nullptr)
        return;

    // The plug-in interface takes the size as an int, so a larger block is capped at INT_MAX
    // rather than wrapping to a negative size.
    processor->setStateInformation (snapshot.state.getData(),
                                    (int) juce::jmin (snapshot.state.getSize(), (size_t) INT_MAX));
    setNodeProperties (snapshot.nodeId, snapshot.properties);
    // Nothing to remove, so this only adds. A link whose other node no longer exists is not made,
    // and the rest still are.
    replaceConnections ({}, snapshot.connections);
    watchIfIsolated (node);
}

void FilterGraph::setNodeProperties (NodeId nodeId, const juce::NamedValueSet& values)
{
    // The node may be gone by the time a step is undone or redone; the step then does nothing.
    auto node = findNode (nodeId);
    if (node == nullptr)
        return;

    // The engine follows "sendAmount" and "bypass" live; it builds only when a send amount
    // goes below 1 on a node its program plays without a dry path.
    for (auto& value : values)
        node->setProperty (value.name, value.value);
}

//==============================================================================
void FilterGraph::recordAddedNode (NodeId nodeId)
{
    // The id is enough: the first perform() does nothing, and an undo must come before any redo.
    // That undo takes the node out and fills in the full snapshot, which the redo then uses.
    NodeSnapshot snapshot;
    snapshot.nodeId = nodeId;
    record (std::make_unique<NodePresenceEdit> (*this, snapshot, true), addName);
}

void FilterGraph::deleteNode (NodeId nodeId)
{
    const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (processingGraph);
    // The node is taken out first and the step recorded with what came back. An unknown id leaves
    // no step in the history.
    if (auto snapshot = takeOutNode (nodeId))
        record (std::make_unique<NodePresenceEdit> (*this, std::move (*snapshot), false), deleteName);
}

bool FilterGraph::setIsolated (NodeId nodeId, bool shouldBeIsolated)
{
    if (! canIsolate (nodeId) || isIsolated (nodeId) == shouldBeIsolated)
        return false;
    // Recorded only after the switch has worked, so a failed one leaves no step.
    if (! switchIsolation (nodeId, shouldBeIsolated))
        return false;
    record (std::make_unique<NodeIsolationEdit> (*this, nodeId, shouldBeIsolated),
            shouldBeIsolated ? isolateName : joinName);
    return true;
}

bool FilterGraph::connect (const Connection& connection)
{
    if (! processingGraph.addConnection (connection))
        return false;
    // The connection is stored with the gain it was made with, and redo adds it back at that gain.
    record (std::make_unique<ConnectionsEdit> (*this, std::vector<Connection>{}, std::vector{connection}), connectName);
    return true;
}

void FilterGraph::disconnect (const Connection& connection)
{
    // Read before the removal, since the graph no longer knows the gain afterwards. The caller's
    // copy may carry an older one.
    const float gain = connectionGain (connection);
    if (processingGraph.removeConnection (connection))
        record (std::make_unique<ConnectionsEdit> (*this, std::vector{withGain (connection, gain)},
                                                   std::vector<Connection>{}),
                disconnectName);
}

void FilterGraph::unplugNode (NodeId nodeId)
{
    // Collected before disconnectNode() removes the links; afterwards there would be nothing left
    // to record for undo.
    auto connections = connectionsOf (nodeId);
    if (processingGraph.disconnectNode (nodeId))
        record (std::make_unique<ConnectionsEdit> (*this, std::move (connections), std::vector<Connection>{}),
                unplugName);
}

// First half of dragging a connection's end. No step is recorded yet, so the caller must keep the
// result and pass it to dropLiftedConnection(), or the removal could not be undone.
std::optional<Connection> FilterGraph::liftConnection (const Connection& connection)
{
    const float gain = connectionGain (connection);
    if (! processingGraph.removeConnection (connection))
        return std::nullopt;
    // Only a redraw, not changed(): the drag may still end where it began, and then the document
    // has not changed.
    sendChangeMessage();
    return withGain (connection, gain);
}

void FilterGraph::dropLiftedConnection (const Connection& lifted, std::optional<Connection> dropped)
{
    std::vector<Connection> after;
    // Dropped on nothing, or on a place the graph refuses, the list stays empty and the whole drag
    // becomes a plain disconnect.
    if (dropped.has_value() && processingGraph.addConnection (*dropped))
        after.push_back (*dropped);

    // The gain is compared separately because equality covers just the ends. The same ends with
    // another gain are still a step to record.
    if (after.size() == 1 && after.front() == lifted && after.front().volume == lifted.volume)
    {
        sendChangeMessage(); // put back where it was: nothing to undo
        return;
    }
    const auto* name = after.empty() ? disconnectName : rerouteName;
    record (std::make_unique<ConnectionsEdit> (*this, std::vector{lifted}, std::move (after)), name);
}

//==============================================================================
void FilterGraph::finishMove (NodeId nodeId, juce::Point<double> startPosition)
{
    // The node has already been moved when this is called. A whole drag thus becomes one step from
    // the start position to the present one, and a click without movement becomes none.
    const auto position = nodePosition (nodeId);
    if (findNode (nodeId) == nullptr || position == startPosition)
        return;

    juce::NamedValueSet before, after;
    before.set (nodeproperties::x, startPosition.x);
    before.set (nodeproperties::y, startPosition.y);
    after.set (nodeproperties::x, position.x);
    after.set (nodeproperties::y, position.y);
    record (std::make_unique<NodePropertiesEdit> (*this, nodeId, std::move (before), std::move (after)), moveName);
}

float FilterGraph::sendAmountOf (NodeId nodeId) const
{
    if (auto node = findNode (nodeId))
        return node->getSendAmount();
    return 1.0f;
}

// Applies the value live without a step or a change of the saved flag, so a slider can call it
// repeatedly. finishSendAmount() then records the whole gesture once.
void FilterGraph::setSendAmount (NodeId nodeId, float amount)
{
    juce::NamedValueSet values;
    values.set (nodeproperties::sendAmount, (double) amount);
    setNodeProperties (nodeId, values);
}

void FilterGraph::finishSendAmount (NodeId nodeId, float startAmount)
{
    auto node = findNode (nodeId);
    if (node == nullptr || node->getSendAmount() == startAmount)
        return;

    juce::NamedValueSet before, after;
    before.set (nodeproperties::sendAmount, (double) startAmount);
    // Takes the stored property rather than the live amount, so a redo writes back exactly what
    // the document held.
    after.set (nodeproperties::sendAmount, node->properties[nodeproperties::sendAmount]);
    record (std::make_unique<NodePropertiesEdit> (*this, nodeId, std::move (before), std::move (after)),
            sendAmountName);
}

bool FilterGraph::isBypassed (NodeId nodeId) const
{
    auto node = findNode (nodeId);
    return node != nullptr && node->isBypassed();
}

void FilterGraph::setBypass (NodeId nodeId, bool shouldBeBypassed)
{
    auto node = findNode (nodeId);
    // Past this check the present state is known to be the opposite of the wanted one, which is
    // why the old value below can be written as a negation. Switching on records false to true.
    if (node == nullptr || node->isBypassed() == shouldBeBypassed)
        return;

    juce::NamedValueSet before, after;
    before.set (nodeproperties::bypass, ! shouldBeBypassed);
    after.set (nodeproperties::bypass, shouldBeBypassed);
    setNodeProperties (nodeId, after);
    record (std::make_unique<NodePropertiesEdit> (*this, nodeId, std::move (before), std::move (after)), bypassName);
}

float FilterGraph::connectionGain (const Connection& connection) const
{
    return processingGraph.getConnectionVolume (connection.source, connection.destination);
}

// Follows a drag live and records nothing; finishConnectionGain() makes the step. An unchanged
// gain or a missing connection sends no message.
void FilterGraph::setConnectionGain (const Connection& connection, float gain)
{
    if (processingGraph.isConnected (connection) && connectionGain (connection) != gain)
    {
        processingGraph.setConnectionVolume (connection, gain);
        sendChangeMessage();
    }
}

void FilterGraph::finishConnectionGain (const Connection& connection, float startGain)
{
    const float gain = connectionGain (connection);
    // A negative gain stands for a connection that does not exist, for example one removed during
    // the drag.
    if (gain < 0.0f || gain == startGain)
        return;
    // Both lists hold the same ends, so undo and redo only set the gain. A drag from 1 to 0.5 is
    // undone by setting 1, without removing the link.
    record (std::make_unique<ConnectionsEdit> (*this, std::vector{withGain (connection, startGain)},
                                               std::vector{withGain (connection, gain)}),
            gainName);
}
} // namespace tevalon
