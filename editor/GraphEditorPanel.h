#pragma once

#include "ConnectionGainEditor.h"
#include "ConnectorComponent.h"
#include "FilterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tevalon
{
/** The surface on which one stream's graph is shown and edited: a box per node, a line per
    connection, the plug-in menu on a right-click and the gesture that draws or re-routes a
    connection. Every change goes through the graph document; the panel redraws itself from
    the graph when the document broadcasts. */
class GraphEditorPanel : public juce::Component, public juce::ChangeListener
{
public:
    explicit GraphEditorPanel (FilterGraph& graph);
    ~GraphEditorPanel() override;

    /** Brings the boxes and lines in step with the graph. */
    void refreshFromGraph();

    /** Adds a plug-in centred on a point in panel pixels. */
    void addPluginAt (const juce::PluginDescription& description, int x, int y);

    /** A connection gesture: exactly one of the two ends is the unset pair (0, 0). A gesture
        that re-routes an existing line passes the connection it lifted out of the graph. */
    void startConnectionDrag (NodeChannel source, NodeChannel destination, const juce::MouseEvent& e,
                              std::optional<Connection> lifted = std::nullopt);
    void continueConnectionDrag (const juce::MouseEvent& e);
    void finishConnectionDrag (const juce::MouseEvent& e);

    PinComponent* pinAtPoint (juce::Point<float> position) const;

    const juce::OwnedArray<FilterComponent>& getNodeComponents() const noexcept { return nodeComponents; }
    const juce::OwnedArray<ConnectorComponent>& getConnectorComponents() const noexcept { return connectors; }
    FilterComponent* findNodeComponent (NodeId nodeId) const;
    ConnectorComponent* getDraggedConnector() const noexcept { return draggedConnector.get(); }

    /** Opens the gain editor of a connection at a point of the panel (closing any other). */
    void showGainEditor (const Connection& connection, juce::Point<int> position);
    void closeGainEditor();
    ConnectionGainEditor* getGainEditor() const noexcept { return gainEditor.get(); }

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void removeBoxesOfGoneNodes();
    void removeLinesOfGoneConnections();
    void addBoxesForNewNodes();
    void addLinesForNewConnections();
    ConnectorComponent* findConnector (const Connection& connection) const;
    std::optional<Connection> connectionDroppedOn (const PinComponent* pin, Connection loose) const;
    bool canTakeLooseEnd (const PinComponent& pin, Connection& candidate) const;
    void showPluginMenu (const juce::MouseEvent& e);

    FilterGraph& graph;
    juce::OwnedArray<FilterComponent> nodeComponents;
    juce::OwnedArray<ConnectorComponent> connectors;
    std::unique_ptr<ConnectorComponent> draggedConnector;
    std::optional<Connection> liftedConnection;
    std::unique_ptr<ConnectionGainEditor> gainEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphEditorPanel)
};
} // namespace tevalon
