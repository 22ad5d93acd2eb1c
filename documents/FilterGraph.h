#pragma once

#include "ControlTarget.h"
#include "GraphFiles.h"
#include "GraphLoadReport.h"
#include "GraphReader.h"
#include "MidiBindings.h"
#include "graph/AudioProcessorGraph.h"
#include "isolation/ChildOutcome.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tevalon
{
class IsolatedPluginInstance;
class NodeOutcomeWatch;

/** One stream's processing graph as a document: the editor and the main window change the
    graph's nodes and connections only through it, and it saves and loads the graph as a
    ".filtergraph" file. A new document holds the audio input and audio output nodes. */
class FilterGraph : public juce::FileBasedDocument
{
public:
    using NodeId = AudioProcessorGraph::NodeId;
    using Node = AudioProcessorGraph::Node;

    /** The format manager must already have the built-in format and must outlive the document. */
    explicit FilterGraph (juce::AudioPluginFormatManager& formatManager);
    ~FilterGraph() override;

    /** The stream's engine graph, for queries (nodes, connections, latency); edits go
        through the operations below, which record them. */
    const AudioProcessorGraph& engine() const noexcept { return processingGraph; }

    /** The engine as the processor a player or renderer runs: it prepares, processes and
        releases it. */
    juce::AudioProcessor& processor() noexcept { return processingGraph; }

    /** The engine for a block control (control/): its pins, its block control and the gains it
        sets from the audio thread. Edits go through the operations below. */
    AudioProcessorGraph& liveEngine() noexcept { return processingGraph; }

    /** Whether a node's processor has reported a parameter, program or state change since
        the last call (any thread may report; message thread only). */
    bool takeProcessorStateChanges() noexcept { return processingGraph.takeProcessorStateChanges(); }

    //==============================================================================
    /** Creates the plug-in synchronously and adds it at a relative position (0..1 each way),
        in a process of its own when new plug-ins are isolated (built-in nodes never are). */
    void insertPlugin (const juce::PluginDescription& description, juce::Point<double> position);

    /** Adds a created instance as a new node, or, with none, reports the error text. */
    void placeInstance (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& errorText,
                        juce::Point<double> position);

    Node::Ptr findNode (NodeId nodeId) const { return processingGraph.findNode (nodeId); }

    /** The node's relative position; (0, 0) for a node that does not exist. */
    juce::Point<double> nodePosition (NodeId nodeId) const;

    /** Moves a node, clamped to the panel; neither marks the document changed nor makes an
        undo step: a drag calls this as it goes and finishMove once at its end. */
    void moveNode (NodeId nodeId, double x, double y);

    /** One undo step from where a drag started to where the node is now. */
    void finishMove (NodeId nodeId, juce::Point<double> startPosition);

    /** The node's "sendAmount" (1 when unset), and a live change of it while a drag runs. */
    float sendAmountOf (NodeId nodeId) const;
    void setSendAmount (NodeId nodeId, float amount);
    /** One undo step from the amount the drag started with to the node's amount now. */
    void finishSendAmount (NodeId nodeId, float startAmount);

    bool isBypassed (NodeId nodeId) const;
    void setBypass (NodeId nodeId, bool shouldBeBypassed);

    /** A connection's linear gain ("volume"); -1 when there is no such connection. */
    float connectionGain (const Connection& connection) const;
    /** Replaces the connection by one with the new gain, without an undo step (a gain drag). */
    void setConnectionGain (const Connection& connection, float gain);
    /** One undo step from the gain the drag started with to the connection's gain now. */
    void finishConnectionGain (const Connection& connection, float startGain);

    /** Whether the target exists: its connection, or its node (and the node's parameter). */
    bool hasControlTarget (const ControlTarget& target) const;
    /** The target's value as setFromControl takes it; none when the target does not exist. */
    std::optional<float> controlValue (const ControlTarget& target) const;
    /** A controller's or a remote's value for a target: applied live (no rebuild but where a
        gain or a send amount needs its first stage), no undo step, marks the document changed
        so that the autosave stores it. gain: linear, >= 0; bypass: 0 or 1; send amount and
        parameter (normalised): 0..1. False, changing nothing, when the target does not exist
        or the value is not finite or out of its range. Message thread. */
    bool setFromControl (const ControlTarget& target, float value);

    /** Controllers bound by MIDI learn, as the graph file stores them (targets that are gone,
        as after deleting a node, stay bound until the file is written without them, so that
        undo brings them back). */
    const std::vector<MidiBinding>& getMidiBindings() const noexcept { return midiBindings; }
    std::optional<MidiBinding> midiBindingOf (const ControlTarget& target) const;
    /** Binds a controller to a target (replacing the target's binding) and ends a learn of that
        target; forgetMidi unbinds it. Neither is an undo step; both mark the document changed. */
    void bindMidi (const ControlTarget& target, int channel, int controller);
    void forgetMidi (const ControlTarget& target);

    /** MIDI learn: the target that the next controller on the stream's MIDI input binds, one
        at a time (whoever listens to the stream's MIDI binds it with bindMidi). */
    void startMidiLearn (const ControlTarget& target);
    void cancelMidiLearn();
    const std::optional<ControlTarget>& getMidiLearnTarget() const noexcept { return midiLearnTarget; }

    /** How many moves there have been. A move sends no change message (the node box marks
        the document changed once its drag ends), so whoever keeps a copy of the graph and
        must follow a drag as it goes compares this count. */
    juce::uint64 getNodeMoveCount() const noexcept { return nodeMoves; }

    bool connect (const Connection& connection);
    void disconnect (const Connection& connection);
    void unplugNode (NodeId nodeId);
    void deleteNode (NodeId nodeId);

    /** Takes a connection out while the user drags one of its ends, without an undo step;
        returns it with its gain, or nothing when there was no such connection. */
    std::optional<Connection> liftConnection (const Connection& connection);
    /** Ends that drag: one undo step from the lifted connection to the dropped one (with the
        dropped one's gain), or, when dropped on nothing it may join, to no connection. */
    void dropLiftedConnection (const Connection& lifted, std::optional<Connection> dropped);

    /** Not undoable (the device's channels changed under the graph). */
    void pruneConnections();
    /** Removes everything and empties the undo history. */
    void clearGraph();

    //==============================================================================
    // Plug-ins in a process of their own (isolation/): a node whose plug-in runs in a child
    // program, which may crash or hang without taking the stream with it.

    /** The node's instance when its plug-in runs in a process of its own, else none. */
    IsolatedPluginInstance* isolatedPlugin (NodeId nodeId) const;
    bool isIsolated (NodeId nodeId) const { return isolatedPlugin (nodeId) != nullptr; }
    /** Whether the node may run in a process of its own: a plug-in's node, not a built-in one. */
    bool canIsolate (NodeId nodeId) const;

    /** Moves the node's plug-in into a process of its own or back into this one, as one undo
        step. The node keeps its id, its place in the node list, the plug-in's state, its
        connections with their gains and its properties (position, send amount, bypass, window
        place); its MIDI bindings follow its id. False, changing nothing, when the node cannot
        be isolated, already runs so, or the new instance could not be made (told as a creation
        failure). */
    bool setIsolated (NodeId nodeId, bool shouldBeIsolated);

    /** Whether plug-ins added from now on by insertPlugin run in a process of their own. Loaded
        graphs and undo bring nodes back as they were, whatever this says. */
    void setIsolateNewPlugins (bool shouldIsolate) noexcept { isolateNewPlugins = shouldIsolate; }
    bool getIsolateNewPlugins() const noexcept { return isolateNewPlugins; }

    /** Starts a new child for an isolated node, with the plug-in's last known state. Not an
        edit: nothing the file holds changes. False when the node is not isolated or no new
        child started (which the isolation listeners are told). */
    bool restartIsolated (NodeId nodeId);

    /** How an isolated node's child stands; running for any other node. */
    ChildOutcome isolatedOutcome (NodeId nodeId) const;

    /** A change of an isolated node's outcome, with its one line of text for the stream's
        meters and the log: `Plug-in "Delay" (node 5) crashed`. */
    struct IsolationEvent
    {
        NodeId nodeId = 0;
        ChildOutcome outcome = ChildOutcome::running;
        juce::String line;
    };

    /** Told of each IsolationEvent on the message thread, after the document's change message
        is sent (which redraws the node's box). */
    class IsolationListener
    {
    public:
        virtual ~IsolationListener() = default;
        virtual void isolatedNodeChanged (const IsolationEvent& event) = 0;
    };

    /** A listener stays until it is removed; it must be removed before it goes. */
    void addIsolationListener (IsolationListener* listener);
    void removeIsolationListener (IsolationListener* listener);

    //==============================================================================
    /** Undo and redo of the edits above, one step each; loading or clearing the graph empties
        the history. Undoing or redoing back to the state last saved or loaded clears the
        changed flag again. */
    bool undo();
    bool redo();
    bool canUndo() const { return history.canUndo(); }
    /** The graph's present state is held by a file now (a four-graph file it was saved in or
        loaded from): it counts as unchanged until its next step. */
    void markSaved();
    bool canRedo() const { return history.canRedo(); }
    /** The name of the step that undo or redo would take back ("connect", "move", ...). */
    juce::String undoName() const { return history.getUndoDescription(); }
    juce::String redoName() const { return history.getRedoDescription(); }

    //==============================================================================
    /** The graph as a "FILTERGRAPH" element. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Replaces the graph with the "FILTER" and "CONNECTION" children of an element (its own
        tag is not looked at). What cannot be rebuilt is left out silently; a report, when
        given, is told what that was. */
    void fromXml (const juce::XmlElement& graphElement, GraphLoadReport* report = nullptr);

    /** fromXml a piece at a time, so that the caller's message loop runs between the plug-ins
        it creates (some take seconds). The graph and the element must outlive it; until it is
        complete the engine goes on playing what it played before, and the graph is built once,
        at the end. Destroyed before its end, it leaves the graph holding the nodes made so far. */
    class PiecewiseLoad
    {
    public:
        PiecewiseLoad (FilterGraph& graph, const juce::XmlElement& graphElement, GraphLoadReport* report = nullptr);
        ~PiecewiseLoad();

        /** Does the next piece: the clearing first, then one node per call, then the
            connections. False once the graph is complete. */
        bool step();
        bool isComplete() const noexcept { return complete; }

    private:
        const juce::XmlElement* nextFilterAfter (const juce::XmlElement* element) const;

        FilterGraph& graph;
        const juce::XmlElement& element;
        GraphLoadReport* report;
        std::unique_ptr<AudioProcessorGraph::ScopedRebuildDeferral> oneRebuild;
        const juce::XmlElement* nextFilter = nullptr;
        bool started = false, complete = false;

        JUCE_DECLARE_NON_COPYABLE (PiecewiseLoad)
    };

    /** loadDocument with a report of what the file's graph lost on the way in. */
    juce::Result loadGraphFile (const juce::File& file, GraphLoadReport* report = nullptr);

    /** The same for a file already read: fails with notAGraphMessage (naming the size when
        that was the reason) unless it holds a "FILTERGRAPH" element. */
    juce::Result loadGraphElement (const graphreader::Reading& reading, GraphLoadReport* report = nullptr);

    //==============================================================================
    /** Where the document keeps the recent-files list (none: nowhere); the settings file must
        outlive the document. */
    void keepRecentFilesIn (juce::PropertiesFile* settings) noexcept { recentFiles.use (settings); }

    juce::String getDocumentTitle() override;
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;
    juce::File getLastDocumentOpened() override;
    void setLastDocumentOpened (const juce::File& file) override;

    //==============================================================================
    /** Shows the failure to create a plug-in the user asked for. Shows the framework's
        non-blocking warning box unless replaced (tests replace it). */
    std::function<void (const juce::String& errorText)> onCreationFailure;

    static void showCreationFailure (const juce::String& errorText);

    static constexpr const char* notAGraphMessage = "Not a valid filter graph file";

protected:
    /** The engine itself, for documents that lay out a graph outside the history (test
        fixtures): nothing done through it is recorded or marks the document changed. */
    AudioProcessorGraph& engineOutsideHistory() noexcept { return processingGraph; }

private:
    std::unique_ptr<juce::XmlElement> nodeToXml (Node& node) const;
    void commitParameterValues (juce::AudioPluginInstance&, const juce::PluginDescription&) const;
    void nodeFromXml (const juce::XmlElement& filterElement, GraphLoadReport* report);
    void connectionFromXml (const juce::XmlElement& connectionElement, GraphLoadReport* report);
    void removeIllegalConnectionsAfterLoad (GraphLoadReport* report);
    juce::String explainRefusal (const Connection& connection) const;
    void addDefaultNodes();

    // The steps of the history (defined with it, in GraphHistory.cpp).
    class ConnectionsEdit;
    class NodePresenceEdit;
    class NodePropertiesEdit;
    class NodeIsolationEdit;

    /** What it takes to put a deleted node back as it was. */
    struct NodeSnapshot
    {
        NodeId nodeId = 0;
        int listIndex = -1;
        std::optional<juce::PluginDescription> description; // none: not a plug-in, cannot come back
        bool isolated = false;                              // it ran in a process of its own
        juce::MemoryBlock state;
        juce::NamedValueSet properties;
        std::vector<Connection> connections; // with their gains
    };

    /** The one place a node's instance is made: through the format manager, or, when asked
        for and the plug-in is not a built-in one, in a process of its own. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                               bool isolated, juce::String& errorText) const;
    /** Adds a node made for a snapshot under the snapshot's id and list place, with its state,
        properties and connections. */
    void restoreNode (std::unique_ptr<juce::AudioPluginInstance> instance, const NodeSnapshot& snapshot);
    bool switchIsolation (NodeId nodeId, bool isolated);
    void watchIfIsolated (const Node::Ptr& node);
    void forgetOutcomeWatch (NodeId nodeId);
    NodeOutcomeWatch* outcomeWatchOf (NodeId nodeId) const;
    void tellIsolationEvent (const IsolationEvent& event);

    void record (std::unique_ptr<juce::UndoableAction> edit, const juce::String& name);
    void recordAddedNode (NodeId nodeId);
    void changedOutsideHistory();
    void resetHistory();
    void settleChangedFlag();
    void replaceConnections (const std::vector<Connection>& toRemove, const std::vector<Connection>& toAdd);
    std::vector<Connection> connectionsOf (NodeId nodeId) const;
    std::optional<NodeSnapshot> takeOutNode (NodeId nodeId);
    void putBackNode (const NodeSnapshot& snapshot);
    void setNodeProperties (NodeId nodeId, const juce::NamedValueSet& values);
    std::optional<float> storedControlValue (const ControlTarget& target) const;

    juce::AudioPluginFormatManager& pluginFormats;
    AudioProcessorGraph processingGraph;
    graphfiles::RecentFilesStore recentFiles;
    juce::UndoManager history{1000000, 200};
    /** Steps done minus steps undone since the history was last emptied, and that count
        where the document was last saved or loaded (-1: no state in the history is). */
    int historyPosition = 0, savedPosition = 0;
    juce::uint64 nodeMoves = 0;
    std::vector<MidiBinding> midiBindings;
    std::optional<ControlTarget> midiLearnTarget;
    bool isolateNewPlugins = false;
    std::vector<std::unique_ptr<NodeOutcomeWatch>> outcomeWatches; // one per isolated node
    std::vector<IsolationListener*> isolationListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};
} // namespace tevalon
