// "New plug-ins run in their own process" in the Options menu of a main window in this process:
// chosen with the pointer (xdotool), stored under its own key and applied to the four streams'
// graphs, taken from the settings at the start; and the line the program's log gets when an
// isolated plug-in of a playing stream crashes.
#include "ProgramTestSupport.h"

#include "fixtures/FixtureBehaviour.h"

#include <algorithm>
#include <sstream>

#if ! defined(TEVALON_FIXTURE_DIR) || ! defined(TEVALON_PLAYFAULT_FIXTURE_DIR)
#error "the build must name the fixture folders"
#endif

namespace tevalon::test
{
namespace
{
constexpr const char* itemText = "New plug-ins run in their own process";

// The window under test lives in this process, so it sees the pointer's events only while messages
// are pumped here after the tool has run.
void xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray (arguments);
    runTool (command);
    pumpMessages (300);
}

// Takes screen coordinates. The move comes first because xdotool's click presses wherever the
// pointer is; button 1 is the left one.
void clickAt (juce::Point<int> screen)
{
    xdotool ({"mousemove", juce::String (screen.x), juce::String (screen.y)});
    xdotool ({"click", "1"});
}

// An open menu is recognised as the current modal component with the window name "menu"; another
// modal component counts as no menu.
juce::Component* openMenu()
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return modal != nullptr && modal->getName() == "menu" ? modal : nullptr;
}

/** Opens the Options menu with a click on the bar and clicks its item of the given text. The
    menu's items are its window's children, top to bottom (separators too), in the order of
    the menu's entries. */
bool clickOptionsItem (MainHostWindow& window, const juce::String& text)
{
    auto* bar = window.getMenuBarComponent();
    const auto names = window.getMenuBarNames();
    // Names and the bar's children are matched by position, so their numbers must agree before an
    // index into one is used on the other.
    if (bar == nullptr || bar->getNumChildComponents() != names.size())
        return false;
    clickAt (bar->getChildComponent (names.indexOf ("Options"))->getScreenBounds().getCentre());
    if (! pumpUntil ([] { return openMenu() != nullptr; }, 3000))
        return false;

    // Finds the entry's position in a freshly built copy of the menu. The index moves on for
    // separators too, so with two items and a separator before it, the wanted entry has position
    // 3. It stays -1 if no entry has the text.
    int index = 0, wanted = -1;
    const auto menu = window.getMenuForIndex (3, "Options");
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
        if (it.getItem().text == text)
            wanted = index;

    std::vector<juce::Component*> items;
    for (auto* child : openMenu()->getChildren())
        if (child->isVisible() && child->getHeight() > 0)
            items.push_back (child);
    // Sorting by the top edge makes position n on screen match entry n of the menu, whatever order
    // the children are held in.
    std::sort (items.begin(), items.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
    if (wanted < 0 || wanted >= (int) items.size())
        return false;
    clickAt (items[(size_t) wanted]->getScreenBounds().getCentre());
    // True means only that the menu closed after the click; whether the choice took effect is for
    // the caller to check.
    return pumpUntil ([] { return openMenu() == nullptr; }, 3000);
}

// Reads the tick from a newly built menu without opening it. A missing item is recorded as a
// failure, so that the false returned for it cannot pass for an unticked item.
bool optionsItemTicked (MainHostWindow& window)
{
    const auto menu = window.getMenuForIndex (3, "Options");
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == itemText)
            return it.getItem().isTicked;
    ADD_FAILURE() << "no item " << itemText;
    return false;
}

juce::PluginDescription delayType()
{
    const auto type =
        findPluginType ("VST3", juce::File (TEVALON_FIXTURE_DIR).getChildFile ("TevalonDelay.vst3").getFullPathName());
    EXPECT_TRUE (type.has_value());
    // A function that returns a value cannot use ASSERT, so a plug-in that was not found is
    // recorded as a failure and the test goes on with an empty description.
    return type.value_or (juce::PluginDescription());
}

/** Adds the plug-in to a stream's graph; the new node's id. */
NodeId insertInto (MainHostWindow& window, int stream, const juce::PluginDescription& type)
{
    auto& graph = window.getStreams().graph (stream);
    graph.insertPlugin (type, {0.5, 0.5});
    return graph.engine().getLastNodeId();
}

/** Standard error, kept while this lives. */
struct CapturedErrors
{
    // The order of the members matters: text is declared first, so its buffer exists when it is
    // handed to std::cerr. The destructor puts the old buffer back before text is destroyed.
    CapturedErrors() : previous (std::cerr.rdbuf (text.rdbuf())) {}
    ~CapturedErrors() { std::cerr.rdbuf (previous); }
    juce::String lines() const { return text.str(); }

    std::ostringstream text;
    std::streambuf* previous;
};
} // namespace

// Follows one option through a full turn, off, on and off again, and checks after each click the
// streams' value, the settings file, the tick and what a newly inserted node does.
TEST (IsolateNewPlugins, TheOptionsItemChosenWithThePointerIsStoredAndAppliedToTheFourStreams)
{
    MainWindowHarness window;
    ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }, 5000));
    EXPECT_FALSE (optionsItemTicked (*window));
    // Inserted while the option is off, to show later that switching it on leaves existing nodes
    // alone.
    const auto before = insertInto (*window, 2, delayType());
    ASSERT_NE (window->getStreams().graph (2).findNode (before), nullptr);
    EXPECT_FALSE (window->getStreams().graph (2).isIsolated (before));

    ASSERT_TRUE (clickOptionsItem (*window, itemText));
    EXPECT_TRUE (window->getStreams().getIsolateNewPlugins());
    // The fallback is the opposite of the expected value, so a key that was not stored fails the
    // check: false here, true after the second click.
    EXPECT_TRUE (window.settings.file().getBoolValue (FourStreams::isolateNewPluginsKey, false));
    // Spells the key out, so a changed constant, which would lose users' stored choice, fails
    // here.
    EXPECT_TRUE (window.settings.file().getValue ("isolateNewPlugins").isNotEmpty());
    EXPECT_TRUE (optionsItemTicked (*window));
    for (int stream = 1; stream <= 4; ++stream)
    {
        SCOPED_TRACE (stream);
        EXPECT_TRUE (window->getStreams().graph (stream).getIsolateNewPlugins());
    }
    const auto isolated = insertInto (*window, 3, delayType());
    EXPECT_TRUE (window->getStreams().graph (3).isIsolated (isolated));
    EXPECT_FALSE (window->getStreams().graph (2).isIsolated (before)) << "nodes made before stay as they are";

    ASSERT_TRUE (clickOptionsItem (*window, itemText));
    EXPECT_FALSE (window->getStreams().getIsolateNewPlugins());
    EXPECT_FALSE (window.settings.file().getBoolValue (FourStreams::isolateNewPluginsKey, true));
    EXPECT_FALSE (optionsItemTicked (*window));
    // Stream 3 now holds one node of each kind: switching off affects new nodes only, just as
    // switching on did.
    const auto inThisProcess = insertInto (*window, 3, delayType());
    EXPECT_FALSE (window->getStreams().graph (3).isIsolated (inThisProcess));
    EXPECT_TRUE (window->getStreams().graph (3).isIsolated (isolated));
}

TEST (IsolateNewPlugins, TheStoredSettingHoldsFromTheStart)
{
    // The key is written through the harness's settings callback and no menu is clicked, so the
    // checks below depend on the stored value alone.
    MainWindowHarness window ([] (juce::PropertiesFile& settings)
                              { settings.setValue (FourStreams::isolateNewPluginsKey, true); });
    EXPECT_TRUE (optionsItemTicked (*window));
    for (int stream = 1; stream <= 4; ++stream)
        EXPECT_TRUE (window->getStreams().graph (stream).getIsolateNewPlugins()) << stream;
    const auto node = insertInto (*window, 1, delayType());
    EXPECT_TRUE (window->getStreams().graph (1).isIsolated (node));
}

TEST (IsolateNewPlugins, AnIsolatedPluginThatCrashesInAPlayingStreamIsOneLineOfTheLogAndOfItsMeters)
{
    MainWindowHarness window ([] (juce::PropertiesFile& settings)
                              { settings.setValue (FourStreams::isolateNewPluginsKey, true); });
    // Both channels are connected below, so the streams must be stereo first.
    ASSERT_TRUE (pumpUntil ([&] { return streamsAreStereo (*window); }, 10000));
    const auto type = findPluginType (
        "VST3", juce::File (TEVALON_PLAYFAULT_FIXTURE_DIR).getChildFile ("TevalonFaultOnCue.vst3").getFullPathName());
    ASSERT_TRUE (type.has_value());
    auto& graph = window->getStreams().graph (2);
    const auto node = insertInto (*window, 2, *type);
    ASSERT_TRUE (graph.isIsolated (node));
    // Puts the plug-in between nodes 1 and 2 on both channels, so that the stream's audio runs
    // through it.
    for (int channel = 0; channel < 2; ++channel)
    {
        graph.connect ({{1, channel}, {node, channel}});
        graph.connect ({{node, channel}, {2, channel}});
    }

    // Capturing starts only after the setup, so that anything printed while the plug-in loads
    // stays out of the exact comparison below.
    CapturedErrors errors;
    // Setting this parameter to its crash value is what brings the plug-in down; the wait that
    // follows gives the report time to arrive.
    ASSERT_TRUE (graph.setFromControl (ControlTarget::parameterOf (node, fixture::faultParameterIndex),
                                       fixture::faultCrashValue));
    ASSERT_TRUE (pumpUntil ([&] { return errors.lines().isNotEmpty(); }, 10000)) << "the stream plays on JACK";

    const auto line = "Plug-in \"" + graph.findNode (node)->getProcessor()->getName() + "\" (node " +
                      juce::String (node) + ") crashed";
    // The log and the meters share the same text, but only the log names the stream and ends the
    // line. Comparing the whole capture also catches a crash reported twice by then.
    EXPECT_EQ (errors.lines(), "Tevalon: stream 2: " + line + "\n");
    EXPECT_EQ (window->getGraphView().graphEditor (2).getMeterView().getEventLine(), line);
    // The crash must show only in its own stream's meters.
    for (const int other : {1, 3, 4})
        EXPECT_TRUE (window->getGraphView().graphEditor (other).getMeterView().getEventLine().isEmpty()) << other;
}
} // namespace tevalon::test
