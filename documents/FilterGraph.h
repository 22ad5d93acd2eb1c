#pragma once

#include "GraphLoadReport.h"
#include "GraphReader.h"
#include "graph/AudioProcessorGraph.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace tevalon
{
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

    /** The stream's engine graph; the stream's player drives it. */
    AudioProcessorGraph processingGraph;

    //==============================================================================
    /** Creates the plug-in synchronously and adds it at a relative position (0..1 each way). */
    void insertPlugin (const juce::PluginDescription& description, juce::Point<double> position);

    /** Adds a created instance as a new node, or, with none, reports the error text. */
    void placeInstance (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& errorText,
                        juce::Point<double> position);

    Node::Ptr findNode (NodeId nodeId) const { return processingGraph.findNode (nodeId); }

    /** The node's relative position; (0, 0) for a node that does not exist. */
    juce::Point<double> nodePosition (NodeId nodeId) const;

    /** Moves a node, clamped to the panel; does not mark the document changed. */
    void moveNode (NodeId nodeId, double x, double y);

    bool connect (const Connection& connection);
    void disconnect (const Connection& connection);
    void unplugNode (NodeId nodeId);
    void deleteNode (NodeId nodeId);
    void pruneConnections();
    void clearGraph();

    //==============================================================================
    /** The graph as a "FILTERGRAPH" element. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Replaces the graph with the "FILTER" and "CONNECTION" children of an element (its own
        tag is not looked at). What cannot be rebuilt is left out silently; a report, when
        given, is told what that was. */
    void fromXml (const juce::XmlElement& graphElement, GraphLoadReport* report = nullptr);

    /** loadDocument with a report of what the file's graph lost on the way in. */
    juce::Result loadGraphFile (const juce::File& file, GraphLoadReport* report = nullptr);

    /** The same for a file already read: fails with notAGraphMessage (naming the size when
        that was the reason) unless it holds a "FILTERGRAPH" element. */
    juce::Result loadGraphElement (const graphreader::Reading& reading, GraphLoadReport* report = nullptr);

    //==============================================================================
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

private:
    std::unique_ptr<juce::XmlElement> nodeToXml (Node& node) const;
    void nodeFromXml (const juce::XmlElement& filterElement, GraphLoadReport* report);
    void connectionFromXml (const juce::XmlElement& connectionElement, GraphLoadReport* report);
    void removeIllegalConnectionsAfterLoad (GraphLoadReport* report);
    juce::String explainRefusal (const Connection& connection) const;
    void addDefaultNodes();

    juce::AudioPluginFormatManager& pluginFormats;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};
} // namespace tevalon
