/*
 * Keeps the boxes and lines on screen in step with the graph: refreshFromGraph compares the two by
 * node object and by connection, removes what is gone, updates what stays and adds what is new.
 * Adding a plug-in or dropping a line changes the graph alone, and the picture follows through the
 * change listener. A line being dragged lives apart in draggedConnector, with a loose end, until
 * it is dropped. A drag runs through startConnectionDrag, continueConnectionDrag and
 * finishConnectionDrag, which share that line and liftedConnection.
 */
#include "GraphEditorPanel.h"

#include "PluginMenuProvider.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 frameColour = 0xff808080;
constexpr juce::uint32 backgroundColour = 0xff000000;

// A default-built end marks the loose side of a dragged line; the drag code tells from it which
// end follows the pointer.
const NodeChannel unsetEnd;

bool isUnset (NodeChannel end)
{
    return end == unsetEnd;
}

/** The point the mouse event stands for, in the panel's coordinates. */
juce::Point<float> positionIn (juce::Component& panel, const juce::MouseEvent& e)
{
    return e.getEventRelativeTo (&panel).position;
}
} // namespace

GraphEditorPanel::GraphEditorPanel (FilterGraph& g) : graph (g)
{
    graph.addChangeListener (this);
    setOpaque (true);
}

GraphEditorPanel::~GraphEditorPanel()
{
    graph.removeChangeListener (this);
    gainEditor.reset();
    draggedConnector.reset();
    connectors.clear();
    nodeComponents.clear();
}

//==============================================================================
void GraphEditorPanel::refreshFromGraph()
{
    // Removal comes first: the box of a replaced node must be gone before addBoxesForNewNodes
    // looks up the same id, or the new node would be taken as already shown.
    removeBoxesOfGoneNodes();
    removeLinesOfGoneConnections();

    for (auto* box : nodeComponents)
        box->refreshFromNode();
    addBoxesForNewNodes();

    // Lines only after all boxes exist, so that their ends find the pins.
    for (auto* line : connectors)
        line->refreshGeometry();
    addLinesForNewConnections();

    if (gainEditor != nullptr)
    {
        if (graph.engine().isConnected (gainEditor->getConnection()))
            gainEditor->refreshFromGraph();
        else
            closeGainEditor();
    }
}

void GraphEditorPanel::removeBoxesOfGoneNodes()
{
    // Gone also means replaced: a loaded graph may hold a new node under an old id.
    for (int i = nodeComponents.size(); --i >= 0;)
    {
        auto* box = nodeComponents.getUnchecked (i);
        if (! box->showsNode (graph.findNode (box->getNodeId()).get()))
            nodeComponents.remove (i);
    }
}

void GraphEditorPanel::removeLinesOfGoneConnections()
{
    for (int i = connectors.size(); --i >= 0;)
        if (! graph.engine().isConnected (connectors.getUnchecked (i)->getConnection()))
            connectors.remove (i);
}

void GraphEditorPanel::addBoxesForNewNodes()
{
    for (auto& node : graph.engine().getNodes())
    {
        if (findNodeComponent (node->nodeId) != nullptr)
            continue;

        auto* box = nodeComponents.add (new FilterComponent (graph, node->nodeId));
        addAndMakeVisible (box);
        box->setTooltip ("Double-click to open editor");
        box->refreshFromNode();
    }
}

void GraphEditorPanel::addLinesForNewConnections()
{
    for (auto& connection : graph.engine().getConnections())
    {
        if (findConnector (connection) != nullptr)
            continue;

        auto* line = connectors.add (new ConnectorComponent (graph));
        addAndMakeVisible (line);
        line->setSourceEnd (connection.source);
        line->setDestinationEnd (connection.destination);
    }
}

FilterComponent* GraphEditorPanel::findNodeComponent (NodeId nodeId) const
{
    for (auto* box : nodeComponents)
        if (box->getNodeId() == nodeId)
            return box;
    return nullptr;
}

ConnectorComponent* GraphEditorPanel::findConnector (const Connection& connection) const
{
    for (auto* line : connectors)
        if (line->getConnection() == connection)
            return line;
    return nullptr;
}

//==============================================================================
void GraphEditorPanel::showGainEditor (const Connection& connection, juce::Point<int> position)
{
    closeGainEditor();
    if (! graph.engine().isConnected (connection))
        return;

    gainEditor = std::make_unique<ConnectionGainEditor> (graph, connection);
    // At the pointer, moved inside the panel where the pointer is near an edge.
    const auto area = gainEditor->getBounds().withPosition (position).constrainedWithin (getLocalBounds());
    // An editor 100 wide asked for at x 750 in a panel 800 wide lands at x 700.
    gainEditor->setBounds (area);
    addAndMakeVisible (gainEditor.get());
    gainEditor->setAlwaysOnTop (true);
    gainEditor->toFront (false);
}

void GraphEditorPanel::closeGainEditor()
{
    gainEditor.reset();
}

void GraphEditorPanel::mouseDown (const juce::MouseEvent& e)
{
    // A click anywhere else on the panel puts the gain editor away.
    closeGainEditor();
    if (e.mods.isPopupMenu())
        showPluginMenu (e);
}

void GraphEditorPanel::showPluginMenu (const juce::MouseEvent& e)
{
    auto* provider = findParentComponentOfClass<PluginMenuProvider>();
    if (provider == nullptr)
        return;

    juce::PopupMenu menu;
    provider->fillPluginMenu (menu);

    // show() blocks until the menu closes and gives 0 when it is dismissed; an id for which the
    // provider returns no plug-in adds nothing either.
    if (const int chosen = menu.show(); chosen != 0)
        if (const auto description = provider->pluginForMenuId (chosen))
            addPluginAt (*description, e.x, e.y);
}

void GraphEditorPanel::addPluginAt (const juce::PluginDescription& description, int x, int y)
{
    // Guards the divisions below. Positions go to the graph as fractions of the panel, so x 200 in
    // a width of 800 becomes 0.25.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    graph.insertPlugin (description, {x / (double) getWidth(), y / (double) getHeight()});
}

//==============================================================================
void GraphEditorPanel::startConnectionDrag (NodeChannel source, NodeChannel destination, const juce::MouseEvent& e,
                                            std::optional<Connection> lifted)
{
    liftedConnection = lifted;
    auto* rerouted = dynamic_cast<ConnectorComponent*> (e.originalComponent);
    if (rerouted != nullptr && connectors.contains (rerouted))
    {
        // Ownership moves without deleting: the line is the source of this mouse event, and
        // deleting it would cut the drag short. Out of connectors, it is also spared by
        // removeLinesOfGoneConnections once its connection has left the graph.
        connectors.removeObject (rerouted, false);
        draggedConnector.reset (rerouted);
    }
    else if (rerouted == nullptr || rerouted != draggedConnector.get())
    {
        draggedConnector = std::make_unique<ConnectorComponent> (graph);
    }
    // Otherwise the event comes from the line already being dragged, which stays.

    draggedConnector->setSourceEnd (source);
    draggedConnector->setDestinationEnd (destination);
    addAndMakeVisible (draggedConnector.get());
    draggedConnector->toFront (false);

    continueConnectionDrag (e);
}

bool GraphEditorPanel::canTakeLooseEnd (const PinComponent& pin, Connection& candidate) const
{
    // Fills the loose end only from a pin of the right direction, then asks the engine about the
    // result. The candidate may be changed even when the answer is false, so the caller passes a
    // copy.
    if (isUnset (candidate.source) && ! pin.isInputPin())
        candidate.source = pin.getEndpoint();
    else if (isUnset (candidate.destination) && pin.isInputPin())
        candidate.destination = pin.getEndpoint();

    return graph.engine().canConnect (candidate);
}

void GraphEditorPanel::continueConnectionDrag (const juce::MouseEvent& e)
{
    if (draggedConnector == nullptr)
        return;

    auto position = positionIn (*this, e);
    draggedConnector->setTooltip ({});

    if (auto* pin = pinAtPoint (position))
    {
        auto candidate = draggedConnector->getConnection();
        if (canTakeLooseEnd (*pin, candidate))
        {
            const auto* box = pin->getParentComponent();
            // The pin's bounds are relative to its box and the box's position to the panel: a box
            // at (100, 50) with a pin centred at (20, 8) snaps the end to (120, 58).
            position = (box->getPosition() + pin->getBounds().getCentre()).toFloat();
            draggedConnector->setTooltip (pin->getTooltip());
        }
    }

    if (isUnset (draggedConnector->getConnection().source))
        draggedConnector->setLastSourcePosition (position);
    else
        draggedConnector->setLastDestinationPosition (position);

    draggedConnector->fitToEnds();
}

void GraphEditorPanel::finishConnectionDrag (const juce::MouseEvent& e)
{
    if (draggedConnector == nullptr)
        return;

    draggedConnector->setTooltip ({});
    const auto position = positionIn (*this, e);
    const auto loose = draggedConnector->getConnection();
    // The pointer position and the ends are read before this, since the event may come from the
    // very line deleted here.
    draggedConnector.reset();

    const auto dropped = connectionDroppedOn (pinAtPoint (position), loose);
    // A re-routed line becomes one step of the history, whether it lands somewhere or not.
    if (const auto lifted = std::exchange (liftedConnection, std::nullopt))
        graph.dropLiftedConnection (*lifted, dropped);
    else if (dropped.has_value())
        graph.connect (*dropped);
}

// Checks direction only, and returns nothing for empty space or a pin facing the wrong way. An end
// already set is kept, and loose is a copy that is completed and handed back.
std::optional<Connection> GraphEditorPanel::connectionDroppedOn (const PinComponent* pin, Connection loose) const
{
    if (pin == nullptr)
        return std::nullopt;

    if (isUnset (loose.source))
    {
        if (pin->isInputPin())
            return std::nullopt;
        loose.source = pin->getEndpoint();
    }
    if (isUnset (loose.destination))
    {
        if (! pin->isInputPin())
            return std::nullopt;
        loose.destination = pin->getEndpoint();
    }
    return loose;
}

PinComponent* GraphEditorPanel::pinAtPoint (juce::Point<float> position) const
{
    for (auto* box : nodeComponents)
    {
        const auto local = position.toInt() - box->getPosition();
        // getComponentAt may return the box itself or null, and the cast rejects both, so the
        // search goes on to the next box. Where boxes overlap, the first in the array with a pin
        // there wins.
        if (auto* pin = dynamic_cast<PinComponent*> (box->getComponentAt (local)))
            return pin;
    }
    return nullptr;
}

//==============================================================================
void GraphEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (frameColour));
    g.setColour (juce::Colour (backgroundColour));
    g.fillRoundedRectangle (5.0f, 5.0f, (float) getWidth() - 10.0f, (float) getHeight() - 10.0f, 5.0f);
}

void GraphEditorPanel::resized()
{
    // A new size changes what a fractional position means in pixels, so the boxes and line ends
    // have to be placed again.
    refreshFromGraph();
}

void GraphEditorPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshFromGraph();
}
} // namespace tevalon
