// Undo and redo from the keyboard and the "Edit" menu: real key presses and pointer moves
// (xdotool) on the main window, acting on the stream under the pointer or last clicked.
#include "ProgramTestSupport.h"

namespace tevalon::test
{
namespace
{
constexpr NodeId inputNode = 1;

void xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray (arguments);
    runTool (command);
    pumpMessages (300);
}

juce::Point<int> emptySpotOf (MainHostWindow& window, int stream)
{
    // Halfway down the column, between the input box at the top and the output box below.
    return window.getGraphView().graphEditor (stream).getScreenBounds().getCentre().translated (0, -40);
}

void pointAt (juce::Point<int> screen)
{
    xdotool ({"mousemove", juce::String (screen.x), juce::String (screen.y)});
}

void clickAt (juce::Point<int> screen)
{
    pointAt (screen);
    xdotool ({"click", "1"});
}

void key (const char* keys)
{
    xdotool ({"key", keys});
}

juce::StringArray editMenuTexts (MainHostWindow& window, std::vector<bool>* enabled = nullptr)
{
    juce::StringArray texts;
    const auto menu = window.getMenuForIndex (1, "Edit");
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        texts.add (it.getItem().text);
        if (enabled != nullptr)
            enabled->push_back (it.getItem().isEnabled);
    }
    return texts;
}
} // namespace

TEST (MainWindowEdit, KeysActOnTheStreamUnderThePointerOrElseTheOneLastClicked)
{
    MainWindowHarness window;
    ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }, 5000));
    auto& view = window->getGraphView();
    auto& two = view.graphOfStream (2);
    auto& three = view.graphOfStream (3);

    two.setBypass (inputNode, true);
    const auto start = three.nodePosition (inputNode);
    three.moveNode (inputNode, 0.25, 0.3);
    three.finishMove (inputNode, start);

    // A click makes the window take keys and makes stream 2 the last clicked.
    clickAt (emptySpotOf (*window, 2));
    ASSERT_EQ (view.activeStream(), 2);

    // Over stream 3, Ctrl+Z undoes stream 3's move and leaves stream 2 alone.
    pointAt (emptySpotOf (*window, 3));
    EXPECT_EQ (view.activeStream(), 3);
    key ("ctrl+z");
    EXPECT_EQ (three.nodePosition (inputNode), start);
    EXPECT_TRUE (two.isBypassed (inputNode));

    // Away from every column (over the menu bar), the last clicked stream's step goes.
    const auto bar = window->getScreenBounds();
    pointAt ({bar.getX() + 200, window->getGraphView().getScreenPosition().y - 8});
    EXPECT_EQ (view.activeStream(), 2);
    key ("ctrl+z");
    EXPECT_FALSE (two.isBypassed (inputNode));
    EXPECT_FALSE (two.canUndo());

    // Both redo keys.
    key ("ctrl+shift+z");
    EXPECT_TRUE (two.isBypassed (inputNode));
    pointAt (emptySpotOf (*window, 3));
    key ("ctrl+y");
    EXPECT_EQ (three.nodePosition (inputNode), juce::Point<double> (0.25, 0.3));

    // With nothing left to redo, the keys do nothing.
    key ("ctrl+y");
    EXPECT_EQ (three.nodePosition (inputNode), juce::Point<double> (0.25, 0.3));
    EXPECT_TRUE (three.canUndo());
}

TEST (MainWindowEdit, TheEditMenuNamesTheStepAndTheStreamAndIsDisabledWhenThereIsNothing)
{
    MainWindowHarness window;
    ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }, 5000));
    auto& view = window->getGraphView();
    auto& two = view.graphOfStream (2);

    clickAt (emptySpotOf (*window, 2));
    pointAt ({window->getScreenBounds().getX() + 60, view.getScreenPosition().y - 8}); // on the bar
    std::vector<bool> enabled;
    EXPECT_EQ (editMenuTexts (*window, &enabled), juce::StringArray ({"Undo", "Redo"}));
    EXPECT_EQ (enabled, (std::vector<bool>{false, false}));

    two.setBypass (inputNode, true);
    enabled.clear();
    EXPECT_EQ (editMenuTexts (*window, &enabled), juce::StringArray ({"Undo bypass (stream 2)", "Redo"}));
    EXPECT_EQ (enabled, (std::vector<bool>{true, false}));

    // Choosing the item invokes its command as the menu does.
    ASSERT_TRUE (window.commandManager.invokeDirectly (CommandIDs::commandUndo, false));
    EXPECT_FALSE (two.isBypassed (inputNode));
    enabled.clear();
    EXPECT_EQ (editMenuTexts (*window, &enabled), juce::StringArray ({"Undo", "Redo bypass (stream 2)"}));
    EXPECT_EQ (enabled, (std::vector<bool>{false, true}));
    ASSERT_TRUE (window.commandManager.invokeDirectly (CommandIDs::commandRedo, false));
    EXPECT_TRUE (two.isBypassed (inputNode));
}

TEST (MainWindowEdit, UndoChosenInTheOpenedEditMenuActsOnTheLastClickedStream)
{
    MainWindowHarness window;
    ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }, 5000));
    auto& two = window->getGraphView().graphOfStream (2);
    two.setBypass (inputNode, true);
    clickAt (emptySpotOf (*window, 2));

    // The bar lays out one item component per menu name, in the order of the names.
    auto* bar = window->getMenuBarComponent();
    ASSERT_NE (bar, nullptr);
    const auto names = window->getMenuBarNames();
    ASSERT_EQ (bar->getNumChildComponents(), names.size());
    auto* editItem = bar->getChildComponent (names.indexOf ("Edit"));
    ASSERT_NE (editItem, nullptr);

    // Open the menu with a click on the bar, then pick its first item with the keyboard.
    clickAt (editItem->getScreenBounds().getCentre());
    const auto menuIsOpen = []
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        return modal != nullptr && modal->getName() == "menu";
    };
    ASSERT_TRUE (pumpUntil (menuIsOpen, 3000));
    key ("Down");
    key ("Return");
    ASSERT_TRUE (pumpUntil ([&] { return ! two.isBypassed (inputNode); }, 3000));
    EXPECT_TRUE (two.canRedo());
    EXPECT_FALSE (menuIsOpen());
}
} // namespace tevalon::test
