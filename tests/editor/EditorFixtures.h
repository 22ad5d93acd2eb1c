#pragma once

#include "documents/FilterGraph.h"
#include "editor/GraphEditorPanel.h"
#include "editor/PluginMenuProvider.h"
#include "support/MessagePump.h"
#include "support/TestProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tevalon::test
{
/** The program's plug-in formats, shared by the whole run. */
juce::AudioPluginFormatManager& editorFormats();

/** What a FakePlugin looks like and does. */
struct PluginSpec
{
    enum class Behaviour
    {
        passThrough,
        silence,
        constant, ///< writes `level` to every output channel
        probe     ///< records the largest absolute input sample of channel 0
    };

    juce::String name = "Fake";
    std::vector<int> inputBuses{2};
    std::vector<int> outputBuses{2};
    bool midiIn = false, midiOut = false;
    bool ownEditor = false;
    bool hasParameter = false; ///< one, "Level"
    Behaviour behaviour = Behaviour::passThrough;
    float level = 0.0f;
    /** Spins this long in every block, to stand for a known processing time. */
    double busySeconds = 0.0;
};

/** A plug-in instance built from a PluginSpec. Its observations live in a shared record that
    outlives it, so tests can still read them after the node is gone. */
class FakePlugin : public QuietProcessor<juce::AudioPluginInstance>
{
public:
    struct Record
    {
        std::atomic<float> largestInput{0.0f};
        std::atomic<int> blocks{0};
        std::function<void()> onDestruction;
    };

    explicit FakePlugin (PluginSpec spec, std::shared_ptr<Record> record = std::make_shared<Record>());
    ~FakePlugin() override;

    const juce::String getName() const override { return spec.name; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool acceptsMidi() const override { return spec.midiIn; }
    bool producesMidi() const override { return spec.midiOut; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return spec.ownEditor; }
    int getNumPrograms() override { return 1; }
    void fillInPluginDescription (juce::PluginDescription& d) const override;

    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    const PluginSpec spec;
    const std::shared_ptr<Record> record;

private:
    static BusesProperties busesOf (const PluginSpec& spec);
};

/** The editor of a FakePlugin with its own editor. */
class FakeEditor : public juce::AudioProcessorEditor
{
public:
    explicit FakeEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (220, 120); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
};

/** A graph document whose engine is configured and prepared like a stream on a stereo device,
    so its input and output nodes have two channels and every edit rebuilds at once. */
struct PreparedGraph : FilterGraph
{
    PreparedGraph();

    /** Adds a FakePlugin node at a relative position; the document's changed flag is left clear. */
    NodeId add (const PluginSpec& spec, juce::Point<double> position, std::shared_ptr<FakePlugin::Record> record = {});

    juce::StringArray creationFailures;
};

inline constexpr NodeId audioInputNode = 1, audioOutputNode = 2;

/** A top-level window that stands where the program's main window stands above a stream's
    panel: it offers a plug-in menu of its own and holds one graph with its panel. */
class EditorHarness : public juce::Component, public PluginMenuProvider
{
public:
    EditorHarness (int width = 600, int height = 400);
    ~EditorHarness() override;

    /** Lets the graph's change broadcast reach the panel. */
    void deliverChanges() { pumpMessages (10); }

    FilterComponent& box (NodeId nodeId) const;
    ConnectorComponent* line (const Connection& connection) const;

    /** A point of a component, in this window's coordinates. */
    juce::Point<float> pointOf (const juce::Component& component, juce::Point<float> local) const;
    juce::Point<float> centreOf (const juce::Component& component) const;
    juce::Point<float> pinCentre (NodeId nodeId, int channel, bool isInput) const;

    void fillPluginMenu (juce::PopupMenu& menu) override;
    std::optional<juce::PluginDescription> pluginForMenuId (int menuItemId) const override;

    void resized() override;

    PreparedGraph graph;
    GraphEditorPanel panel{graph};
    std::vector<juce::PluginDescription> menuPlugins;
    int menuFills = 0;
};

/** An effect box under the input node, its left input fed from the input's left output. */
struct LineHarness : EditorHarness
{
    LineHarness()
    {
        effect = graph.add ({}, {0.3, 0.6});
        graph.connect (wire);
        graph.setChangedFlag (false);
        deliverChanges();
    }

    ConnectorComponent& wireLine() const
    {
        auto* found = line (wire);
        if (found == nullptr)
            throw std::runtime_error ("no line for the wire");
        return *found;
    }

    /** The graph as saved to a file, parsed back. */
    std::unique_ptr<juce::XmlElement> savedXml()
    {
        const auto file = juce::File::createTempFile (".filtergraph");
        EXPECT_EQ (graph.saveAs (file, false, false, false), FilterGraph::savedOk);
        auto xml = juce::XmlDocument::parse (file);
        file.deleteFile();
        return xml;
    }

    double savedVolume (const Connection& c)
    {
        if (auto xml = savedXml())
            for (auto* element : xml->getChildWithTagNameIterator ("CONNECTION"))
                if (element->getIntAttribute ("srcFilter") == (int) c.source.nodeId &&
                    element->getIntAttribute ("dstFilter") == (int) c.destination.nodeId &&
                    element->getIntAttribute ("srcChannel") == c.source.channelIndex &&
                    element->getIntAttribute ("dstChannel") == c.destination.channelIndex)
                    return element->getDoubleAttribute ("volume");
        return -2.0;
    }

    NodeId effect = 0;
    const Connection wire{{audioInputNode, 0}, {3, 0}};
};

/** A point on a line's curve, in the window's coordinates (t from 0 at the source to 1). */
juce::Point<float> pointOnLine (const EditorHarness& harness, const ConnectorComponent& line, float t);

/** Drives the desktop's main mouse source through a window's peer, as the windowing system
    does: the framework works out the target component, drags, click counts and modifiers. */
class SyntheticMouse
{
public:
    explicit SyntheticMouse (juce::Component& topLevel);
    ~SyntheticMouse();

    void moveTo (juce::Point<float> position);
    /** By default long after any earlier click; a short gap makes it the next click of a
        multiple click. */
    void press (juce::Point<float> position, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier,
                int millisecondsAfterLastEvent = 1000);
    /** Moves with the button held, in a few steps. */
    void dragTo (juce::Point<float> position);
    void release (juce::Point<float> position);

    /** Press, drag in steps, release. */
    void drag (juce::Point<float> from, juce::Point<float> to,
               juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void doubleClick (juce::Point<float> position);

    /** Keyboard modifiers held from now on (Shift for the send amount). */
    void holdKeys (juce::ModifierKeys keys);

private:
    void send (juce::Point<float> position, juce::ModifierKeys buttons, int millisecondsLater);

    juce::Component& window;
    juce::Point<float> lastPosition;
    juce::ModifierKeys heldButtons;
    juce::int64 time;
};

/** Picks from the next modal pop-up menu by keyboard, as a user would: the n-th selectable
    item (1-based), or, with 0, dismisses the menu. Must exist before the menu opens. */
class MenuChooser : private juce::Timer
{
public:
    explicit MenuChooser (int selectableItem);
    ~MenuChooser() override { stopTimer(); }

    bool menuWasShown() const noexcept { return shown; }

private:
    void timerCallback() override;

    const int item;
    bool shown = false;
};

/** Right-clicks at a point of a top-level window, holds the button while the menu opens and
    picks its n-th selectable item (as MenuChooser); whether a menu was shown. */
bool chooseFromMenuAt (juce::Component& window, juce::Point<float> at, int selectableItem);

/** The node's processor as a FakePlugin (or null). */
FakePlugin* fakeOf (const FilterGraph& graph, NodeId nodeId);
} // namespace tevalon::test
