// A plug-in's box and its own process, in a stream's component in a real window: "Run in its own
// process" and "Restart" chosen from the box's menu with the mouse, the red box with "crashed"
// after a fault in the child, the event's line in the stream's meter row, and the plug-in's
// windows. The plug-ins are the fixture bundles; their children are the real child program.
#include "EditorFixtures.h"

#include "editor/GraphDocumentComponent.h"
#include "editor/PluginWindow.h"
#include "fixtures/FixtureBehaviour.h"
#include "isolation/IsolatedPluginInstance.h"

#if ! defined(TEVALON_FIXTURE_DIR) || ! defined(TEVALON_PLAYFAULT_FIXTURE_DIR)
#error "the build must name the fixture folders"
#endif

namespace tevalon::test
{
namespace
{
juce::PluginDescription fixtureType (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : editorFormats().getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        ADD_FAILURE() << "no plug-in in " << bundle.getFullPathName();
        return {};
    }
    return *found.getFirst();
}

juce::PluginDescription delayType()
{
    return fixtureType (juce::File (TEVALON_FIXTURE_DIR).getChildFile ("TevalonDelay.vst3"));
}

juce::PluginDescription faultOnCueType()
{
    return fixtureType (juce::File (TEVALON_PLAYFAULT_FIXTURE_DIR).getChildFile ("TevalonFaultOnCue.vst3"));
}

// The selectable items of a plug-in box's menu with nothing bound: Delete, Disconnect, Show
// plugin UI, Show all parameters, Bypass, the two learns, then the process's items.
constexpr int showPluginUIItem = 3, showAllParametersItem = 4, runInOwnProcessItem = 8, restartItem = 9;

/** A stream's component in a window of its own, its graph prepared as a stereo device would
    prepare it and played block by block from the test, as a device's thread would. */
struct StreamWindow : juce::Component
{
    StreamWindow()
    {
        addAndMakeVisible (stream);
        setBounds (0, 0, 400, 500);
        setOpaque (true);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        stream.graphPanel->refreshFromGraph();
        pumpMessages (10);
    }

    ~StreamWindow() override
    {
        PluginWindow::closeAllWindows();
        removeFromDesktop();
    }

    void resized() override { stream.setBounds (getLocalBounds()); }

    FilterComponent& box (NodeId nodeId) const
    {
        auto* found = stream.graphPanel->findNodeComponent (nodeId);
        if (found == nullptr)
            throw std::runtime_error ("no box for node " + std::to_string (nodeId));
        return *found;
    }

    juce::Point<float> centreOf (NodeId nodeId) const
    {
        auto& b = box (nodeId);
        return getLocalPoint (&b, b.getLocalBounds().getCentre().toFloat());
    }

    /** Adds the plug-in between the input and the output node, both channels. */
    NodeId insertWired (const juce::PluginDescription& type)
    {
        graph.insertPlugin (type, {0.5, 0.5});
        const auto id = graph.engine().getLastNodeId();
        for (int channel = 0; channel < 2; ++channel)
        {
            graph.connect ({{audioInputNode, channel}, {id, channel}});
            graph.connect ({{id, channel}, {audioOutputNode, channel}});
        }
        pumpMessages (10);
        return id;
    }

    /** Right-clicks the node's box and picks the n-th selectable item of its menu. */
    bool choose (NodeId nodeId, int item)
    {
        const bool shown = chooseFromMenuAt (*this, centreOf (nodeId), item);
        pumpMessages (20);
        return shown;
    }

    /** Plays blocks of a steady signal until the condition holds or seconds of audio went by. */
    bool playUntil (const std::function<bool()>& condition, double seconds)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < (int) (seconds * 48000.0 / 512) && ! condition(); ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, block.getNumSamples());
            graph.processor().processBlock (block, midi);
            pumpMessages (1);
        }
        return condition();
    }

    /** The colour the box paints in the left of its body, where a full send bar is green. */
    juce::Colour bodyColourOf (NodeId nodeId) const
    {
        auto& b = box (nodeId);
        const auto image = b.createComponentSnapshot (b.getLocalBounds(), false);
        return image.getPixelAt (8, b.getHeight() / 2 + 10);
    }

    /** Whether the meter row shows its event line in red, as painted. */
    bool meterRowPaintsRed() const
    {
        auto& view = stream.getMeterView();
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), false);
        for (int y = GraphDocumentComponent::labelRowHeight - 12; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto pixel = image.getPixelAt (x, y);
                    pixel.getRed() > 200 && pixel.getGreen() < 100 && pixel.getBlue() < 100)
                    return true;
        return false;
    }

    PreparedGraph graph;
    StreamMeter meter;
    juce::AudioDeviceManager devices;
    GraphDocumentComponent stream{graph, meter, devices};
};

bool isGreen (juce::Colour c)
{
    return c.getGreen() > 100 && c.getRed() < 60;
}

bool isRed (juce::Colour c)
{
    return c.getRed() > 150 && c.getGreen() < 80 && c.getBlue() < 80;
}

/** The X windows whose title is exactly this, once they are there (or gone), for a few seconds. */
juce::StringArray windowsTitled (const juce::String& title, bool present)
{
    juce::StringArray found;
    for (int i = 0; i < 100; ++i)
    {
        juce::ChildProcess search;
        if (search.start (juce::StringArray{"xdotool", "search", "--name", "^" + title + "$"}))
            found = juce::StringArray::fromLines (search.readAllProcessOutput());
        found.removeEmptyStrings();
        if (found.isEmpty() != present)
            break;
        pumpMessages (50);
    }
    return found;
}

bool menuHasItem (const juce::PopupMenu& menu, int itemId, bool* ticked = nullptr)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == itemId)
        {
            if (ticked != nullptr)
                *ticked = it.getItem().isTicked;
            return true;
        }
    return false;
}
} // namespace

TEST (IsolatedNodeBox, RunInItsOwnProcessFromTheMenuMovesTheNodeThereAndBackWithItsLinesTickedAsItRuns)
{
    StreamWindow window;
    auto& graph = window.graph;
    const auto delay = window.insertWired (delayType());
    ASSERT_NE (graph.findNode (delay), nullptr) << graph.creationFailures.joinIntoString ("; ");
    graph.setBypass (delay, true);
    window.stream.graphPanel->refreshFromGraph();

    bool ticked = true;
    ASSERT_TRUE (menuHasItem (window.box (delay).createNodeMenu(), FilterComponent::runInOwnProcess, &ticked));
    EXPECT_FALSE (ticked);
    EXPECT_FALSE (menuHasItem (window.box (delay).createNodeMenu(), FilterComponent::restartPlugin));
    for (const NodeId builtIn : {audioInputNode, audioOutputNode})
        EXPECT_FALSE (menuHasItem (window.box (builtIn).createNodeMenu(), FilterComponent::runInOwnProcess))
            << "not for the built-in nodes";

    ASSERT_TRUE (window.choose (delay, runInOwnProcessItem));
    ASSERT_TRUE (graph.isIsolated (delay)) << graph.creationFailures.joinIntoString ("; ");
    auto& isolatedBox = window.box (delay);
    EXPECT_TRUE (isolatedBox.showsNode (graph.findNode (delay).get())) << "a box for the new node";
    EXPECT_TRUE (isolatedBox.showsBypassed());
    EXPECT_TRUE (isolatedBox.getShownOutcome().isEmpty());
    EXPECT_EQ (window.stream.graphPanel->getConnectorComponents().size(), 4);
    ASSERT_TRUE (menuHasItem (isolatedBox.createNodeMenu(), FilterComponent::runInOwnProcess, &ticked));
    EXPECT_TRUE (ticked);
    EXPECT_FALSE (menuHasItem (isolatedBox.createNodeMenu(), FilterComponent::restartPlugin)) << "it runs";
    EXPECT_EQ (graph.undoName(), "run in its own process");

    ASSERT_TRUE (window.choose (delay, runInOwnProcessItem));
    EXPECT_FALSE (graph.isIsolated (delay));
    EXPECT_TRUE (window.box (delay).showsBypassed());
    EXPECT_EQ (window.stream.graphPanel->getConnectorComponents().size(), 4);
    EXPECT_TRUE (graph.creationFailures.isEmpty());
}

TEST (IsolatedNodeBox, ACrashTurnsTheBoxRedWithCrashedAndShowsTheLineUntilRestartFromTheMenuBringsItBack)
{
    StreamWindow window;
    auto& graph = window.graph;
    graph.setIsolateNewPlugins (true);
    const auto node = window.insertWired (faultOnCueType());
    ASSERT_TRUE (graph.isIsolated (node)) << graph.creationFailures.joinIntoString ("; ");
    window.playUntil ([] { return false; }, 0.05);
    EXPECT_TRUE (isGreen (window.bodyColourOf (node))) << window.bodyColourOf (node).toDisplayString (true);
    EXPECT_TRUE (window.stream.getMeterView().getEventLine().isEmpty());

    const auto fault = ControlTarget::parameterOf (node, fixture::faultParameterIndex);
    ASSERT_TRUE (graph.setFromControl (fault, fixture::faultCrashValue));
    ASSERT_TRUE (window.playUntil ([&] { return window.box (node).getShownOutcome().isNotEmpty(); }, 2.0));

    auto& box = window.box (node);
    EXPECT_EQ (box.getShownOutcome(), "crashed");
    EXPECT_TRUE (isRed (window.bodyColourOf (node))) << window.bodyColourOf (node).toDisplayString (true);
    auto& meters = window.stream.getMeterView();
    EXPECT_TRUE (pumpUntil ([&] { return meters.getEventLine().isNotEmpty(); }));
    const auto name = graph.findNode (node)->getProcessor()->getName();
    const auto prefix = "Plug-in \"" + name + "\" (node " + juce::String (node) + ") ";
    EXPECT_EQ (meters.getEventLine(), prefix + "crashed");
    EXPECT_TRUE (meters.eventIsFault());
    EXPECT_TRUE (window.meterRowPaintsRed());
    EXPECT_TRUE (menuHasItem (box.createNodeMenu(), FilterComponent::restartPlugin));

    // The cause taken away, Restart from the menu: the box is as before, the line says so.
    ASSERT_TRUE (graph.setFromControl (fault, fixture::faultNoneValue));
    ASSERT_TRUE (window.choose (node, restartItem));
    EXPECT_EQ (graph.isolatedOutcome (node), ChildOutcome::running);
    EXPECT_TRUE (window.box (node).getShownOutcome().isEmpty());
    EXPECT_TRUE (isGreen (window.bodyColourOf (node))) << window.bodyColourOf (node).toDisplayString (true);
    EXPECT_EQ (meters.getEventLine(), prefix + "restarted");
    EXPECT_FALSE (meters.eventIsFault());
    EXPECT_FALSE (window.meterRowPaintsRed());
    EXPECT_FALSE (window.playUntil ([&] { return graph.isolatedOutcome (node) != ChildOutcome::running; }, 0.3));

    // A line stays for its while and then gives the row back to the bars.
    meters.takeReading (StreamMeterView::eventSeconds / 2);
    EXPECT_EQ (meters.getEventLine(), prefix + "restarted");
    meters.takeReading (StreamMeterView::eventSeconds / 2);
    EXPECT_TRUE (meters.getEventLine().isEmpty());
}

TEST (IsolatedNodeBox, ItsWindowsShowTheMirroredParametersAndAChangeThereReachesTheChild)
{
    StreamWindow window;
    auto& graph = window.graph;
    graph.setIsolateNewPlugins (true);
    const auto delay = window.insertWired (delayType());
    auto* isolated = graph.isolatedPlugin (delay);
    ASSERT_NE (isolated, nullptr) << graph.creationFailures.joinIntoString ("; ");

    // The fixture has no editor of its own: "Show plugin UI" falls back to the generic view,
    // as it does in this process.
    EXPECT_FALSE (isolated->pluginHasEditor());
    ASSERT_TRUE (window.choose (delay, showPluginUIItem));
    ASSERT_EQ (PluginWindow::openWindows().size(), 1);
    EXPECT_TRUE (PluginWindow::openWindows().getFirst()->showsGenericView());
    PluginWindow::closeAllWindows();

    ASSERT_TRUE (window.choose (delay, showAllParametersItem));
    ASSERT_EQ (PluginWindow::openWindows().size(), 1);
    auto& generic = *PluginWindow::openWindows().getFirst();
    EXPECT_EQ (&generic.getNode(), graph.findNode (delay).get());
    pumpMessages (100);

    // The gain's slider, pressed at its far left end: the plug-in's gain goes to its lowest.
    juce::Slider* slider = nullptr;
    std::function<void (juce::Component&)> findSlider = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* s = dynamic_cast<juce::Slider*> (child); s != nullptr && slider == nullptr)
                slider = s;
            findSlider (*child);
        }
    };
    findSlider (generic);
    ASSERT_NE (slider, nullptr);
    const auto gain = ControlTarget::parameterOf (delay, 0);
    ASSERT_EQ (isolated->getParameters()[0]->getName (64), "Gain");
    const float before = *graph.controlValue (gain);
    juce::MemoryBlock stateBefore;
    isolated->getStateInformation (stateBefore);

    SyntheticMouse mouse (generic);
    const auto leftEnd = generic.getLocalPoint (slider, juce::Point<float> (2.0f, slider->getHeight() / 2.0f));
    mouse.press (leftEnd);
    mouse.release (leftEnd);
    pumpMessages (100);

    EXPECT_LT (*graph.controlValue (gain), before);
    juce::MemoryBlock stateAfter;
    isolated->getStateInformation (stateAfter);
    EXPECT_NE (stateAfter, stateBefore) << "the child's plug-in took the value";
}

TEST (IsolatedNodeBox, ShowPluginUIOpensThePluginsOwnEditorInTheChildTitledWithTheNodesNameUntilTheNodeGoes)
{
    const juce::File reverb ("/usr/lib/lxvst/DragonflyRoomReverb-vst.so");
    if (! reverb.existsAsFile())
        GTEST_SKIP() << "needs Debian's Dragonfly reverb (dragonfly-reverb-vst)";

    StreamWindow window;
    auto& graph = window.graph;
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : editorFormats().getFormats())
        if (format->getName() == "VST")
            format->findAllTypesForFile (found, reverb.getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    graph.setIsolateNewPlugins (true);
    const auto node = window.insertWired (*found.getFirst());
    auto* isolated = graph.isolatedPlugin (node);
    ASSERT_NE (isolated, nullptr) << graph.creationFailures.joinIntoString ("; ");
    ASSERT_TRUE (isolated->pluginHasEditor());
    const auto title = window.box (node).getName();
    ASSERT_TRUE (windowsTitled (title, false).isEmpty());

    ASSERT_TRUE (window.choose (node, showPluginUIItem));
    EXPECT_TRUE (isolated->isEditorShowing());
    EXPECT_EQ (windowsTitled (title, true).size(), 1) << "the child's window, titled " << title;
    EXPECT_TRUE (PluginWindow::openWindows().isEmpty()) << "no window of the program's own";

    // Deleting the node closes the child's window with it, even while something still holds
    // the node.
    const auto held = graph.findNode (node);
    constexpr int deleteItem = 1;
    ASSERT_TRUE (window.choose (node, deleteItem));
    EXPECT_EQ (graph.findNode (node), nullptr);
    EXPECT_FALSE (isolated->isEditorShowing());
    EXPECT_TRUE (windowsTitled (title, false).isEmpty());
}
} // namespace tevalon::test
