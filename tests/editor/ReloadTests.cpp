// Loading a graph over one whose nodes carry the same ids: the panel shows the new nodes.
#include "EditorFixtures.h"

#include "documents/InternalPluginFormat.h"
#include "editor/FilterComponent.h"
#include "editor/PinComponent.h"

namespace tevalon::test
{
namespace
{
constexpr NodeId addedNode = 3;

/** A stereo graph with one built-in node added (it gets id 3). */
std::unique_ptr<juce::XmlElement> graphWithBuiltIn (const juce::String& typeName)
{
    juce::OwnedArray<juce::PluginDescription> builtIns;
    InternalPluginFormat().appendBuiltInTypes (builtIns);
    PreparedGraph graph;
    for (auto* type : builtIns)
        if (type->name == typeName)
            graph.insertPlugin (*type, {0.5, 0.5});
    EXPECT_NE (graph.findNode (addedNode), nullptr) << typeName;
    auto element = graph.toXml();
    graph.clearGraph();
    return element;
}

juce::Array<int> outputChannelsOf (const FilterComponent& box)
{
    juce::Array<int> channels;
    for (auto* pin : box.getPins())
        if (! pin->isInputPin())
            channels.add (pin->getChannelIndex());
    return channels;
}

TEST (GraphReload, ABoxWhoseNodeWasReplacedUnderTheSameIdShowsTheNewNode)
{
    const auto midiGraph = graphWithBuiltIn ("MIDI Input");
    const auto audioGraph = graphWithBuiltIn ("Audio Input");
    EditorHarness harness;

    // The send amount is not stored in the file: it is what the user set since the load.
    harness.graph.fromXml (*midiGraph);
    harness.graph.findNode (addedNode)->setProperty ("sendAmount", 0.5);
    harness.deliverChanges();
    EXPECT_FLOAT_EQ (harness.box (addedNode).getSendAmount(), 0.5f);
    EXPECT_EQ (outputChannelsOf (harness.box (addedNode)), juce::Array<int> ({midiChannel}));

    harness.graph.fromXml (*audioGraph);
    harness.deliverChanges();
    auto& box = harness.box (addedNode);
    EXPECT_EQ (box.getName(), "Audio Input");
    EXPECT_FLOAT_EQ (box.getSendAmount(), 1.0f) << "the bar shows the new node's send amount";
    EXPECT_EQ (outputChannelsOf (box), juce::Array<int> ({0, 1}));

    // Loading the same file again replaces the boxes as well; the panel holds one per node.
    harness.graph.fromXml (*audioGraph);
    harness.deliverChanges();
    int boxes = 0;
    for (auto* child : harness.panel.getChildren())
        if (dynamic_cast<FilterComponent*> (child) != nullptr)
            ++boxes;
    EXPECT_EQ (boxes, 3);
}
} // namespace
} // namespace tevalon::test
