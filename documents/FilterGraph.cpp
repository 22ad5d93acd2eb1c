/*
 * Holds a stream's graph as a document: it makes nodes from plug-ins, writes the graph to XML and
 * rebuilds it from XML. A file goes through loadGraphElement, which checks the root tag, to
 * fromXml, which calls PiecewiseLoad::step until it returns false; there the old graph is cleared
 * first, then nodes are made, then connections and MIDI bindings. Saving runs the other way,
 * through toXml and nodeToXml. Loading changes the engine directly and records no undo steps,
 * whereas placeInstance does record one.
 */
#include "FilterGraph.h"

#include "GraphFiles.h"
#include "GraphReader.h"
#include "InternalPluginFormat.h"
#include "MidiBindings.h"
#include "NodeOutcomeWatch.h"
#include "NodeProperties.h"
#include "PluginWindowCloser.h"
#include "StateEncoding.h"
#include "isolation/IsolatedPluginInstance.h"

#include <algorithm>
#include <vector>

namespace tevalon
{
namespace
{
// These names serve both as property keys on a live node and as XML attribute names, so changing
// one changes the file format too.
const auto& xId = nodeproperties::x;
const auto& yId = nodeproperties::y;
const auto& uiLastXId = nodeproperties::uiLastX;
const auto& uiLastYId = nodeproperties::uiLastY;
const auto& bypassId = nodeproperties::bypass;
const auto& sendAmountId = nodeproperties::sendAmount;

constexpr const char* graphTag = "FILTERGRAPH";
constexpr const char* filterTag = "FILTER";
constexpr const char* connectionTag = "CONNECTION";
constexpr const char* stateTag = "STATE";
constexpr const char* isolatedAttribute = "isolated";

// Ignores case, so "filter" counts as "FILTER".
bool hasTag (const juce::XmlElement& element, const char* tag)
{
    return element.getTagName().equalsIgnoreCase (tag);
}

const juce::XmlElement* firstChildTagged (const juce::XmlElement& parent, const char* tag)
{
    for (auto* child : parent.getChildIterator())
        if (hasTag (*child, tag))
            return child;
    return nullptr;
}

juce::String describeNode (const AudioProcessorGraph::Node& node)
{
    return "node " + juce::String (node.nodeId) + " (\"" + node.getProcessor()->getName() + "\")";
}

// Words the fault of one end; the caller has already found that end to be wrong, and nothing is
// checked here. Channels count from 0, so channel 2 of a node with two outputs gives: node 5
// ("Delay") has no output channel 2 (it has 2).
juce::String describeEnd (const AudioProcessorGraph::Node& node, int channel, bool isSource)
{
    auto* processor = node.getProcessor();
    if (channel == midiChannel)
        return describeNode (node) + (isSource ? " produces no MIDI" : " accepts no MIDI");

    const int numChannels = isSource ? processor->getTotalNumOutputChannels() : processor->getTotalNumInputChannels();
    return describeNode (node) + " has no " + (isSource ? "output" : "input") + " channel " + juce::String (channel) +
           " (it has " + juce::String (numChannels) + ")";
}
} // namespace

//==============================================================================
FilterGraph::FilterGraph (juce::AudioPluginFormatManager& formatManager)
    : juce::FileBasedDocument (graphfiles::fileExtension, graphfiles::fileWildcard, graphfiles::openDialogTitle,
                               graphfiles::saveDialogTitle),
      onCreationFailure (showCreationFailure),
      pluginFormats (formatManager)
{
    // The default nodes take the same path as the user's insertions and are recorded like them.
    // Emptying the history afterwards keeps undo from taking away a new document's input and
    // output.
    addDefaultNodes();
    resetHistory();
    setChangedFlag (false);
}

FilterGraph::~FilterGraph()
{
    // The watches go first, while the nodes they were made for still exist; clearGraph keeps the
    // same order.
    outcomeWatches.clear();
    processingGraph.clear();
}

void FilterGraph::addDefaultNodes()
{
    // A throw-away format only lends its descriptions; the instances come from the manager.
    const InternalPluginFormat builtIns;
    // The positions are fractions of the panel. The pointers lead into builtIns, so this table
    // must not outlive it.
    const std::pair<const juce::PluginDescription*, juce::Point<double>> defaults[] = {
        {&builtIns.audioInputType, {0.5, 0.1}},
        {&builtIns.audioOutputType, {0.5, 0.9}},
    };

    for (auto& [description, position] : defaults)
        insertPlugin (*description, position);
}

//==============================================================================
void FilterGraph::insertPlugin (const juce::PluginDescription& description, juce::Point<double> position)
{
    // A failed creation is not handled here: the null instance and its error text go on to
    // placeInstance, which reports them.
    juce::String errorText;
    auto instance = createInstance (description, isolateNewPlugins, errorText);
    placeInstance (std::move (instance), errorText, position);
}

void FilterGraph::placeInstance (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& errorText,
                                 juce::Point<double> position)
{
    if (instance == nullptr)
    {
        if (onCreationFailure != nullptr)
            onCreationFailure (errorText);
        return;
    }

    // Buses are enabled while the instance is still outside the graph, so that the node joins with
    // its full channel layout.
    instance->enableAllBuses();
    if (auto node = processingGraph.addNode (std::move (instance)))
    {
        node->setProperty (xId, position.x);
        node->setProperty (yId, position.y);
        node->setProperty (bypassId, false);
        watchIfIsolated (node);
        // Recorded last, once the node has its position and bypass value, so that the step
        // concerns a finished node.
        recordAddedNode (node->nodeId);
    }
}

void FilterGraph::showCreationFailure (const juce::String& errorText)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            juce::translate ("Couldn't create plugin"), errorText);
}

juce::Point<double> FilterGraph::nodePosition (NodeId nodeId) const
{
    if (auto node = findNode (nodeId))
        return {(double) node->properties.getWithDefault (xId, 0.0),
                (double) node->properties.getWithDefault (yId, 0.0)};
    return {};
}

void FilterGraph::moveNode (NodeId nodeId, double x, double y)
{
    if (auto node = findNode (nodeId))
    {
        // A drag to x = 1.3 stores 1.0, one to -0.2 stores 0.0. The move count rises even when the
        // clamped position is the same as before.
        node->setProperty (xId, juce::jlimit (0.0, 1.0, x));
        node->setProperty (yId, juce::jlimit (0.0, 1.0, y));
        ++nodeMoves;
    }
}

void FilterGraph::pruneConnections()
{
    if (processingGraph.removeIllegalConnections())
        changedOutsideHistory();
}

void FilterGraph::clearGraph()
{
    // Editors go before the nodes, since an editor must not outlive the processor it shows. Those
    // of isolated plug-ins are hidden separately, through their instances.
    if (auto* windows = PluginWindowCloser::installed())
        windows->closeAllWindows();
    for (auto& node : processingGraph.getNodes())
        if (auto* isolated = dynamic_cast<IsolatedPluginInstance*> (node->getProcessor()))
            isolated->hideEditor();

    outcomeWatches.clear();
    processingGraph.clear();
    // Bindings and a pending learn name nodes by uid, and the next graph loaded may use the same
    // uids: left in place, they would act on unrelated nodes.
    midiBindings.clear();
    midiLearnTarget.reset();
    resetHistory();
    changedOutsideHistory();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> FilterGraph::toXml() const
{
    auto graphElement = std::make_unique<juce::XmlElement> (graphTag);

    // nodeToXml returns none for a processor that is not a plug-in instance, and such a node gets
    // no element. Releasing the pointer hands the element to its parent, which deletes it.
    for (auto& node : processingGraph.getNodes())
        if (auto filterElement = nodeToXml (*node))
            graphElement->addChildElement (filterElement.release());

    for (auto& connection : processingGraph.getConnections())
    {
        // The connection list does not carry volumes; the engine answers for each.
        const double volume = processingGraph.getConnectionVolume (connection.source, connection.destination);

        auto* element = graphElement->createNewChildElement (connectionTag);
        element->setAttribute ("srcFilter", juce::String (connection.source.nodeId));
        element->setAttribute ("srcChannel", connection.source.channelIndex);
        element->setAttribute ("dstFilter", juce::String (connection.destination.nodeId));
        element->setAttribute ("dstChannel", connection.destination.channelIndex);
        element->setAttribute ("volume", volume);
    }

    if (auto bindings = midibindings::toXml (midiBindings, [this] (auto& t) { return hasControlTarget (t); }))
        graphElement->addChildElement (bindings.release());
    return graphElement;
}

std::unique_ptr<juce::XmlElement> FilterGraph::nodeToXml (Node& node) const
{
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node.getProcessor());
    if (plugin == nullptr)
        return {};

    auto element = std::make_unique<juce::XmlElement> (filterTag);
    element->setAttribute ("uid", juce::String (node.nodeId));
    // A property that was never set is written as an empty string; for the window place the loader
    // reads that back as 0.
    for (auto& key : {xId, yId, uiLastXId, uiLastYId})
        element->setAttribute (key, node.properties[key].toString());
    // Written only when on, so that graphs which never use it keep their files as they were.
    if (node.isBypassed())
        element->setAttribute (bypassId, "1");
    // An amount of 1 is the default and is left out; 0.5 is written. nodeFromXml leaves the
    // property unset when the attribute is missing, so the two must agree on that default.
    if (node.getSendAmount() < 1.0f)
        element->setAttribute (sendAmountId, juce::String (node.getSendAmount())); // as the float it is
    // The loader needs this before it makes the instance, because it decides which process the
    // plug-in runs in.
    if (dynamic_cast<IsolatedPluginInstance*> (plugin) != nullptr)
        element->setAttribute (isolatedAttribute, "1");

    juce::PluginDescription description;
    plugin->fillInPluginDescription (description);
    element->addChildElement (description.createXml().release());

    // Must come before getStateInformation, or the saved state could lack values set since the
    // last block. A prepared node is left alone, as preparing and releasing it here would disturb
    // its playing.
    if (! node.isPrepared())
        commitParameterValues (*plugin, description);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    element->createNewChildElement (stateTag)->addTextElement (encodeState (state));
    return element;
}

void FilterGraph::commitParameterValues (juce::AudioPluginInstance& plugin,
                                         const juce::PluginDescription& description) const
{
    // The framework's LV2 host keeps a new parameter value aside until the next processed
    // block puts it into the plug-in's control port, and it saves the state from the ports.
    // A plug-in that is not playing therefore runs one silent sample, between a prepare and
    // a release, to take the values the user set; the prepare re-creates the instance from
    // the stale ports, so the values are read before and set again after it.
    if (description.pluginFormatName != "LV2")
        return;

    // The values are kept by index, so this relies on the parameter list having the same order and
    // length after the prepare.
    const auto& parameters = plugin.getParameters();
    std::vector<float> values;
    values.reserve ((size_t) parameters.size());
    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());

    // The engine's own settings are used when it has them; the fixed ones stand in when it reports
    // 0, since a plug-in cannot be prepared with a rate or block size of 0.
    const double sampleRate = processingGraph.getSampleRate() > 0.0 ? processingGraph.getSampleRate() : 48000.0;
    const int blockSize = processingGraph.getBlockSize() > 0 ? processingGraph.getBlockSize() : 512;
    plugin.prepareToPlay (sampleRate, blockSize);
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValue (values[(size_t) i]);

    // processBlock uses one buffer for input and output, so it needs the larger channel count: 1
    // in and 2 out gives 2. A plug-in with no audio channels still gets 1.
    juce::AudioBuffer<float> oneSample (
        juce::jmax (1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 1);
    oneSample.clear();
    juce::MidiBuffer noMidi;
    plugin.processBlock (oneSample, noMidi);
    plugin.releaseResources();
}

void FilterGraph::fromXml (const juce::XmlElement& graphElement, GraphLoadReport* report)
{
    // Runs the whole load in one call, so the caller waits until the last plug-in has been made.
    PiecewiseLoad load (*this, graphElement, report);
    while (load.step())
    {
    }
}

FilterGraph::PiecewiseLoad::PiecewiseLoad (FilterGraph& g, const juce::XmlElement& e, GraphLoadReport* r)
    : graph (g), element (e), report (r)
{
}

// When a load is dropped early, oneRebuild is still held, and destroying it here ends the
// deferral.
FilterGraph::PiecewiseLoad::~PiecewiseLoad() = default;

// Null means start at the first child. With the children FILTER, CONNECTION, FILTER, null gives
// the first, the first gives the third, and the third gives null, which ends the node phase.
const juce::XmlElement* FilterGraph::PiecewiseLoad::nextFilterAfter (const juce::XmlElement* child) const
{
    for (child = child == nullptr ? element.getFirstChildElement() : child->getNextElement(); child != nullptr;
         child = child->getNextElement())
        if (hasTag (*child, filterTag))
            return child;
    return nullptr;
}

// With two FILTER elements the calls return true (clearing), true, true (a node each), then false.
// The call that returns false still does work: it adds the connections, so a caller that stops
// sooner is left with unconnected nodes. Further calls do nothing.
bool FilterGraph::PiecewiseLoad::step()
{
    if (complete)
        return false;

    if (! std::exchange (started, true))
    {
        // A playing stream would otherwise recompile the graph after every node and connection.
        oneRebuild = std::make_unique<AudioProcessorGraph::ScopedRebuildDeferral> (graph.processingGraph);
        // Clearing happens inside the deferral, so that the engine is not rebuilt for an empty
        // graph.
        graph.clearGraph();
        nextFilter = nextFilterAfter (nullptr);
        return true;
    }

    // All nodes first, so that a connection may stand before the nodes it joins.
    if (nextFilter != nullptr)
    {
        graph.nodeFromXml (*nextFilter, report);
        // Sends a change message after each FILTER element, also for one that was skipped, so that
        // listeners can follow a long load.
        graph.changed();
        nextFilter = nextFilterAfter (nextFilter);
        return true;
    }

    for (auto* child : element.getChildIterator())
        if (hasTag (*child, connectionTag))
            graph.connectionFromXml (*child, report);
    graph.removeIllegalConnectionsAfterLoad (report);
    if (auto* bindings = element.getChildByName (midibindings::elementTag))
        graph.midiBindings = midibindings::fromXml (*bindings);
    // Ends the deferral only after the illegal connections are out, so that the single rebuild
    // sees the final graph.
    oneRebuild.reset();
    complete = true;
    return false;
}

void FilterGraph::nodeFromXml (const juce::XmlElement& filterElement, GraphLoadReport* report)
{
    juce::PluginDescription description;
    bool described = false;
    // The first child that loads as a description is taken, whatever its place. If none does, the
    // report entry has an empty name.
    for (auto* child : filterElement.getChildIterator())
        if ((described = description.loadFromXml (*child)))
            break;

    const auto uidText = filterElement.getStringAttribute ("uid");
    // Returns nothing, so "return skip (...)" both notes the reason and leaves. The uid is
    // reported as the text in the file, even when it is no number.
    auto skip = [&] (const juce::String& reason)
    {
        if (report != nullptr)
            report->skippedFilters.push_back ({uidText, description.name, description.pluginFormatName, reason});
    };

    // Text that is not a number gives 0, which passes the test for a taken uid. These checks stand
    // before createInstance, so that no plug-in is made for a node that cannot be added.
    const auto nodeId = (NodeId) uidText.getIntValue();
    if (! described)
        return skip ("it has no PLUGIN element");
    if (nodeId >= anonymousSlotId)
        return skip ("its uid is reserved for the engine");
    if (nodeId != 0 && findNode (nodeId) != nullptr)
        return skip ("its uid is already taken by another node");

    juce::String errorText;
    auto instance = createInstance (description, filterElement.getBoolAttribute (isolatedAttribute), errorText);
    if (instance == nullptr)
        return skip (errorText.isNotEmpty() ? errorText : juce::String ("the plug-in could not be created"));

    // Taken before the move, after which instance is null and the graph owns the plug-in. It may
    // be used only once the node is known to exist.
    auto* processor = instance.get();
    auto node = processingGraph.addNode (std::move (instance), nodeId);
    if (node == nullptr)
        return skip ("the graph refused the node");

    if (auto* stateElement = firstChildTagged (filterElement, stateTag))
    {
        const auto state = decodeState (stateElement->getAllSubText());
        // The size is capped because setStateInformation takes it as an int.
        processor->setStateInformation (state.getData(), (int) juce::jmin (state.getSize(), (size_t) INT_MAX));
    }

    node->setProperty (xId, graphreader::finiteNumber (filterElement, xId));
    node->setProperty (yId, graphreader::finiteNumber (filterElement, yId));
    node->setProperty (uiLastXId, filterElement.getStringAttribute (uiLastXId).getIntValue());
    node->setProperty (uiLastYId, filterElement.getStringAttribute (uiLastYId).getIntValue());
    // Bypass and send amount are set only when the file gives them. A send amount of 1.7 is stored
    // as 1, and -0.5 as 0.
    if (filterElement.getBoolAttribute (bypassId))
        node->setProperty (bypassId, true);
    if (filterElement.hasAttribute (sendAmountId))
        node->setProperty (sendAmountId,
                           juce::jlimit (0.0, 1.0, graphreader::finiteNumber (filterElement, sendAmountId, 1.0)));
    watchIfIsolated (node);
}

void FilterGraph::connectionFromXml (const juce::XmlElement& element, GraphLoadReport* report)
{
    // A connection without a volume attribute loads with gain 1.
    const Connection connection{
        {(NodeId) element.getIntAttribute ("srcFilter"), element.getIntAttribute ("srcChannel")},
        {(NodeId) element.getIntAttribute ("dstFilter"), element.getIntAttribute ("dstChannel")},
        (float) graphreader::finiteNumber (element, "volume", 1.0)};

    // A refusal does not stop the load; the reason is worked out afterwards from the graph as it
    // stands.
    if (processingGraph.addConnection (connection))
        changed();
    else if (report != nullptr)
        report->droppedConnections.push_back ({connection, explainRefusal (connection)});
}

void FilterGraph::removeIllegalConnectionsAfterLoad (GraphLoadReport* report)
{
    std::vector<Connection> before;
    // The gains are read now because the engine can no longer give them for connections it has
    // removed.
    if (report != nullptr)
        for (auto c : processingGraph.getConnections())
        {
            c.volume = processingGraph.getConnectionVolume (c.source, c.destination);
            before.push_back (c);
        }

    // The removal must stay the left operand, so that it runs even without a report.
    if (! processingGraph.removeIllegalConnections() || report == nullptr)
        return;

    const auto after = processingGraph.getConnections();
    for (auto& c : before)
        if (std::find (after.begin(), after.end(), c) == after.end())
            report->droppedConnections.push_back ({c, "it became illegal once all nodes were added"});
}

// The order of the tests matters: both nodes must be known to exist before their processors are
// looked at. The first reason found is returned, so when both nodes are missing only the source is
// named.
juce::String FilterGraph::explainRefusal (const Connection& c) const
{
    const auto source = findNode (c.source.nodeId);
    const auto destination = findNode (c.destination.nodeId);

    if (source == nullptr)
        return "there is no node " + juce::String (c.source.nodeId);
    if (destination == nullptr)
        return "there is no node " + juce::String (c.destination.nodeId);
    if (source == destination)
        return "it joins a node to itself";
    if (c.source.isMidi() != c.destination.isMidi())
        return "it joins MIDI to audio";
    if (! processingGraph.isLegal (c))
    {
        const auto* sp = source->getProcessor();
        // Only the source end is tested; if it is in order, the destination is named by
        // elimination. With 2 outputs, channels 0 and 1 pass and 2 does not.
        const bool sourceOk = c.source.isMidi()
                                  ? sp->producesMidi()
                                  : juce::isPositiveAndBelow (c.source.channelIndex, sp->getTotalNumOutputChannels());
        return sourceOk ? describeEnd (*destination, c.destination.channelIndex, false)
                        : describeEnd (*source, c.source.channelIndex, true);
    }
    if (processingGraph.isConnected (c))
        return "it is already present";
    return "the graph refused it";
}

//==============================================================================
juce::Result FilterGraph::loadGraphFile (const juce::File& file, GraphLoadReport* report)
{
    return loadGraphElement (graphreader::readFile (file), report);
}

juce::Result FilterGraph::loadGraphElement (const graphreader::Reading& reading, GraphLoadReport* report)
{
    // Checked before anything is cleared, so a file that cannot be used leaves the present graph
    // as it was. Past this point the result is ok even when nodes or connections were skipped; the
    // report alone tells of those.
    if (reading.element == nullptr || ! hasTag (*reading.element, graphTag))
        return juce::Result::fail (reading.refusal (notAGraphMessage));

    fromXml (*reading.element, report);
    return juce::Result::ok();
}

juce::String FilterGraph::getDocumentTitle()
{
    return graphfiles::documentTitle (getFile());
}

juce::Result FilterGraph::loadDocument (const juce::File& file)
{
    // Passes no report, so a load through this path does not tell what was left out.
    return loadGraphFile (file);
}

juce::Result FilterGraph::saveDocument (const juce::File& file)
{
    // After a failed write savedPosition stays where it was, still marking the state saved or
    // loaded before.
    auto result = graphfiles::writeDocument (*toXml(), file);
    // The file now holds the history's present state: only a step away from it changes the
    // document again, whatever marks it changed in between (a drag that moved nothing).
    if (result.wasOk())
        savedPosition = historyPosition;
    return result;
}

juce::File FilterGraph::getLastDocumentOpened()
{
    return recentFiles.mostRecent();
}

void FilterGraph::setLastDocumentOpened (const juce::File& file)
{
    recentFiles.add (file);
}
} // namespace tevalon
