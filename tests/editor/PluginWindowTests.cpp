// Plug-in editor windows: finding a node's open window again, the generic fallback, the
// remembered position, and closing windows when nodes go or graphs are cleared.
#include "EditorFixtures.h"

#include "editor/PluginWindow.h"

namespace tevalon::test
{
namespace
{
using Node = AudioProcessorGraph::Node;

// The spec describes a plug-in that brings its own editor, so a request for its UI need not fall
// back to the generic view. The name matters only to the test that reads the window's title.
PluginSpec withOwnEditor (const juce::String& name = "Equaliser")
{
    PluginSpec spec;
    spec.name = name;
    spec.ownEditor = true;
    return spec;
}

// This is a reference to the live list, not a snapshot: opening and closing windows changes what
// it holds, so tests read the size again after each step.
const juce::Array<PluginWindow*>& windows()
{
    return PluginWindow::openWindows();
}

/** Two streams' graphs that outlive every window the test leaves open. */
struct WindowTest : ::testing::Test
{
    // A destructor's body runs before the members are destroyed, so windows still open go while
    // both graphs and their nodes exist. It also runs when a failed ASSERT leaves a test early.
    ~WindowTest() override { PluginWindow::closeAllWindows(); }

    PreparedGraph first, second;
    // Another name for the first graph, for tests that need only one.
    PreparedGraph& graph = first;
};

using PluginWindows = WindowTest;

TEST_F (PluginWindows, ShowPluginUITwiceBringsBackTheSameWindow)
{
    EditorHarness harness;
    const auto id = harness.graph.add (withOwnEditor(), {0.5, 0.5});
    // The panel learns of the new node through this delivery, so the box can be looked up only
    // afterwards.
    harness.deliverChanges();
    auto& box = harness.box (id);

    box.performMenuItem (FilterComponent::showPluginUI);
    ASSERT_EQ (windows().size(), 1);
    auto* own = windows().getFirst();
    box.performMenuItem (FilterComponent::showPluginUI);
    EXPECT_EQ (windows().size(), 1);
    EXPECT_EQ (windows().getFirst(), own);
    EXPECT_NE (dynamic_cast<FakeEditor*> (own->getContentComponent()), nullptr);
    EXPECT_FALSE (own->showsGenericView());

    // The two kinds are looked up separately: the open own-editor window does not answer a request
    // for all parameters, so the count goes from 1 to 2. Repeating the request then finds the
    // generic one and the count stays at 2.
    box.performMenuItem (FilterComponent::showAllParameters);
    ASSERT_EQ (windows().size(), 2);
    auto* generic = windows().getLast();
    EXPECT_TRUE (generic->showsGenericView());
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (generic->getContentComponent()), nullptr);
    box.performMenuItem (FilterComponent::showAllParameters);
    EXPECT_EQ (windows().size(), 2);
}

TEST_F (PluginWindows, ProcessorWithoutEditorGetsAGenericWindowEachTime)
{
    EditorHarness harness;
    auto& box = harness.box (audioInputNode);

    // The fallback window counts as generic, so the second request, again looking for an
    // own-editor window, does not match it and adds another.
    box.performMenuItem (FilterComponent::showPluginUI);
    box.performMenuItem (FilterComponent::showPluginUI);
    ASSERT_EQ (windows().size(), 2) << "each request looks for an own-editor window and finds none";
    for (auto* window : windows())
    {
        EXPECT_TRUE (window->showsGenericView());
        EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
    }

    auto* newest = windows().getLast();
    auto& node = *harness.graph.findNode (audioInputNode);
    // Asking for the generic kind outright matches both open windows; the later one is returned
    // and no third is made.
    EXPECT_EQ (PluginWindow::openWindowFor (node, true), newest) << "the generic kind finds the newest";
    EXPECT_EQ (windows().size(), 2);
}

TEST_F (PluginWindows, WindowLooksAsTheProgramShowsIt)
{
    const auto id = graph.add (withOwnEditor ("Reverb"), {0.5, 0.5});
    auto* window = PluginWindow::openWindowFor (*graph.findNode (id), false);
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "Reverb");
    EXPECT_EQ (window->getContentComponent()->getName(), "Reverb");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xffadd8e6));
    EXPECT_NE (window->getCloseButton(), nullptr);
    EXPECT_NE (window->getMinimiseButton(), nullptr);
    EXPECT_EQ (window->getMaximiseButton(), nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getContentComponent()->getWidth(), 220) << "the window fits the editor";
    EXPECT_EQ (window->getContentComponent()->getHeight(), 120);

    // Closing takes the window off the list and its editor away from the processor, so the pointer
    // must not be used after this; the node itself stays in the graph.
    window->closeButtonPressed();
    EXPECT_TRUE (windows().isEmpty());
    EXPECT_EQ (graph.findNode (id)->getProcessor()->getActiveEditor(), nullptr) << "the editor went with it";
}

TEST_F (PluginWindows, PositionIsRememberedInTheNodeAndReused)
{
    const auto id = graph.add (withOwnEditor(), {0.5, 0.5});
    auto& node = *graph.findNode (id);
    ASSERT_FALSE (node.properties.contains ("uiLastX"));

    auto* window = PluginWindow::openWindowFor (node, false);
    // With no stored position the window picks its own corner, from 0 to 499 on each axis.
    EXPECT_TRUE (juce::isPositiveAndBelow (window->getX(), 500));
    EXPECT_TRUE (juce::isPositiveAndBelow (window->getY(), 500));

    window->setTopLeftPosition (123, 234);
    EXPECT_EQ (node.properties["uiLastX"], juce::var (123));
    EXPECT_EQ (node.properties["uiLastY"], juce::var (234));
    // Equality of juce::var converts between types, so a text "123" would pass the comparison
    // above; the stored type needs its own check.
    EXPECT_TRUE (node.properties["uiLastX"].isInt());
    EXPECT_FALSE (graph.hasChangedSinceSaved()) << "moving a window is no edit of the graph";
    window->closeButtonPressed();

    // Either kind comes back where the node's last window was.
    for (bool generic : {false, true})
    {
        auto* again = PluginWindow::openWindowFor (node, generic);
        EXPECT_EQ (again->getPosition(), juce::Point<int> (123, 234)) << generic;
        again->closeButtonPressed();
    }
}

TEST_F (PluginWindows, NodeReadFromAFileOpensItsWindowAtTheStoredCorner)
{
    const auto id = graph.add (withOwnEditor(), {0.5, 0.5});
    auto& node = *graph.findNode (id);
    // Zero is a valid coordinate: a stored 0 has to be told apart from a property that is absent.
    node.setProperty ("uiLastX", 0);
    node.setProperty ("uiLastY", 0);

    EXPECT_EQ (PluginWindow::openWindowFor (node, true)->getPosition(), juce::Point<int> (0, 0));
}

//==============================================================================
TEST_F (PluginWindows, DeletingANodeClosesOnlyItsWindowsBeforeTheNodeGoes)
{
    auto record = std::make_shared<FakePlugin::Record>();
    const auto id = first.add (withOwnEditor(), {0.5, 0.5}, record);
    ASSERT_EQ (second.add (withOwnEditor(), {0.5, 0.5}), id) << "the same id in another stream";

    // A plain pointer, so that the test does not keep the node alive; later it serves only as an
    // address to compare.
    auto* doomedNode = first.findNode (id).get();
    auto* ownWindow = PluginWindow::openWindowFor (*doomedNode, false);
    PluginWindow::openWindowFor (*doomedNode, true);
    auto* otherStream = PluginWindow::openWindowFor (*second.findNode (id), false);
    auto* otherNode = PluginWindow::openWindowFor (*first.findNode (audioInputNode), true);
    ASSERT_NE (ownWindow, nullptr);

    // Stays -1 if the plug-in is never destroyed, so the 0 expected below shows both that the
    // callback ran and that it found no window of the node.
    int windowsOfNodeAtDeletion = -1;
    // The callback holds the test's locals by reference, so the plug-in has to be destroyed before
    // they go out of scope.
    record->onDestruction = [&]
    {
        windowsOfNodeAtDeletion = 0;
        for (auto* window : windows())
            if (&window->getNode() == doomedNode)
                ++windowsOfNodeAtDeletion;
    };

    first.deleteNode (id);
    pumpMessages (10);
    EXPECT_EQ (windowsOfNodeAtDeletion, 0);
    // The survivors keep the order in which they were opened.
    EXPECT_EQ (windows(), (juce::Array<PluginWindow*>{otherStream, otherNode}));
}

TEST_F (PluginWindows, ClearingAnyGraphClosesEveryWindow)
{
    const auto a = first.add (withOwnEditor(), {0.5, 0.5});
    const auto b = second.add (withOwnEditor(), {0.5, 0.5});
    PluginWindow::openWindowFor (*first.findNode (a), false);
    PluginWindow::openWindowFor (*second.findNode (b), false);
    PluginWindow::openWindowFor (*second.findNode (b), true);
    ASSERT_EQ (windows().size(), 3);

    // The list is shared by all graphs: clearing the first also closes the second's two windows,
    // though the second keeps its node.
    first.clearGraph();
    EXPECT_TRUE (windows().isEmpty());
    EXPECT_NE (second.findNode (b), nullptr);
}
} // namespace
} // namespace tevalon::test

namespace tevalon::test
{
namespace
{
// Searches depth first, testing each child before its descendants, and returns the first label
// with exactly this text, or null. The parent itself is not tested.
juce::Label* findLabel (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == text)
            return label;
        if (auto* found = findLabel (*child, text))
            return found;
    }
    return nullptr;
}
} // namespace

TEST_F (PluginWindows, AParametersRightClickInTheGenericViewLearnsAndForgetsMidiForIt)
{
    EditorHarness harness;
    PluginSpec spec;
    spec.hasParameter = true;
    const auto id = harness.graph.add (spec, {0.5, 0.5});
    harness.deliverChanges();
    harness.box (id).performMenuItem (FilterComponent::showAllParameters);
    ASSERT_EQ (windows().size(), 1);
    auto& window = *windows().getFirst();
    pumpMessages (100);

    // The parameter's name: a right-click there opens the parameter's menu.
    auto* name = findLabel (window, "Level");
    ASSERT_NE (name, nullptr);
    // The mouse is made for the window, so the label's centre is converted to the window's
    // coordinates.
    const auto onName = window.getLocalPoint (name, name->getLocalBounds().getCentre()).toFloat();
    const auto target = ControlTarget::parameterOf (id, 0);

    // The chooser exists before the press so that it is there when the menu opens. The wait ends
    // once the menu was shown, or after 3000 ms; the further pumping lets the chosen item take
    // effect before the caller checks the graph.
    auto rightClick = [&] (int item)
    {
        MenuChooser chooser (item);
        SyntheticMouse mouse (window);
        mouse.press (onName, juce::ModifierKeys::rightButtonModifier);
        mouse.release (onName);
        pumpUntil ([&] { return chooser.menuWasShown(); }, 3000);
        pumpMessages (100);
        return chooser.menuWasShown();
    };

    ASSERT_TRUE (rightClick (1)) << "no menu for the parameter";
    EXPECT_EQ (harness.graph.getMidiLearnTarget(), target) << "Learn MIDI…";

    // A binding has to exist first, or the check after forgetting would pass without the menu
    // doing anything.
    harness.graph.bindMidi (target, 1, 21);
    ASSERT_TRUE (rightClick (2));
    EXPECT_FALSE (harness.graph.midiBindingOf (target).has_value()) << "Forget MIDI";
}
} // namespace tevalon::test
