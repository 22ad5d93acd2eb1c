// Opening a four-graph file replaces all four streams: in the real program, Open... and the
// recent-files menu first ask what to do with unsaved edits (save, discard or cancel), as a
// graph dropped on one stream does. The question is the framework's alert window; its buttons
// answer to 's', 'd' and Escape.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "documents/GraphFiles.h"

namespace tevalon::test
{
namespace
{
constexpr const char* questionTitle = "Closing document...";

void clickInWindow (const juce::String& window, int x, int y)
{
    runTool ({"xdotool", "mousemove", "--window", window, juce::String (x), juce::String (y), "click", "1"});
}

juce::StringArray visibleMenus()
{
    auto menus =
        juce::StringArray::fromLines (runTool ({"xdotool", "search", "--onlyvisible", "--name", "^menu$"}).trim());
    menus.removeEmptyStrings();
    return menus;
}

/** File > Open recent file > its first entry, with the mouse. */
bool chooseFirstRecentFile (const juce::String& window)
{
    clickInWindow (window, 20, 10); // "File" in the menu bar
    juce::StringArray menus;
    if (! pumpUntil ([&] { return (menus = visibleMenus()).size() == 1; }, 5000))
        return false;
    const auto file = geometryOf (menus[0]);
    // A menu takes no click in its first moments. "Open recent file" is the second item, one
    // item height (22 pixels) below the first; resting on it opens its sub-menu beside it.
    pumpMessages (300);
    const int recentY = file.y + 33;
    runTool ({"xdotool", "mousemove", juce::String (file.x + file.width / 2), juce::String (recentY)});
    if (! pumpUntil ([&] { return (menus = visibleMenus()).size() == 2; }, 5000))
        return false;
    juce::String submenu;
    for (auto& id : menus)
        if (geometryOf (id).x != file.x)
            submenu = id;
    const auto recent = geometryOf (submenu);
    // Along the item's own row first, so that the pointer crosses no other item of the menu.
    runTool ({"xdotool", "mousemove", juce::String (recent.x + recent.width / 2), juce::String (recentY)});
    pumpMessages (200);
    runTool ({"xdotool", "mousemove", juce::String (recent.x + recent.width / 2),
              juce::String (recent.y + recent.height / 2)});
    pumpMessages (200);
    runTool ({"xdotool", "click", "1"});
    return true;
}

juce::String findQuestion (int timeoutMs)
{
    juce::String question;
    pumpUntil (
        [&]
        {
            question = runTool ({"xdotool", "search", "--onlyvisible", "--name", questionTitle})
                           .trim()
                           .upToFirstOccurrenceOf ("\n", false, false);
            return question.isNotEmpty();
        },
        timeoutMs);
    return question;
}

/** Gives the question the keyboard (a click on its message, away from the buttons) and
    presses a key. */
void answer (const juce::String& question, const juce::String& key)
{
    clickInWindow (question, geometryOf (question).width / 2, 40);
    pumpMessages (200);
    runTool ({"xdotool", "key", "--window", question, key});
}

enum class Opening
{
    recentFileMenu,
    openCommand
};

struct Case
{
    const char* name;
    bool editFirst;
    Opening opening;
    const char* key; // the answer to the question, when it is asked
    bool fileLoaded;
};

const Case cases[] = {
    {"nothing to lose: the recent file loads at once", false, Opening::recentFileMenu, nullptr, true},
    {"recent file, discard the edit", true, Opening::recentFileMenu, "d", true},
    {"recent file, cancel", true, Opening::recentFileMenu, "Escape", false},
    {"Open..., cancel: no file dialog either", true, Opening::openCommand, "Escape", false},
};
} // namespace

TEST (OpeningAFourGraphFile, AsksBeforeUnsavedEditsOfTheStreamsAreReplaced)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder home;
        // A four-graph file whose first stream joins input 1 to output 1, as the only recent file.
        const auto fourGraphFile = home.folder.getChildFile ("four.filtergraph");
        {
            juce::XmlElement four ("FOURGRAPHS");
            for (int stream = 1; stream <= 4; ++stream)
                four.addChildElement (graphWithConnections (stream == 1 ? std::vector<std::pair<int, int>>{{0, 0}}
                                                                        : std::vector<std::pair<int, int>>{})
                                          .release());
            ASSERT_TRUE (four.writeTo (fourGraphFile));
            juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
            settings.setValue (graphfiles::recentFilesKey, fourGraphFile.getFullPathName());
            ASSERT_TRUE (settings.save());
        }

        TevalonProcess program (home.folder);
        ASSERT_TRUE (program.waitForWindow());
        if (c.editFirst)
            program.dragFirstInputNodeDown();

        if (c.opening == Opening::recentFileMenu)
        {
            ASSERT_TRUE (chooseFirstRecentFile (program.windowId()));
        }
        else
        {
            clickInWindow (program.windowId(), 60, 300);
            // Held until the question shows: a program still opening its devices reads the
            // key late, with the modifiers as they are then.
            runTool ({"xdotool", "keydown", "ctrl"});
            runTool ({"xdotool", "key", "o"});
            findQuestion (10000);
            runTool ({"xdotool", "keyup", "ctrl"});
        }

        const auto question = findQuestion (c.key != nullptr ? 10000 : 1000);
        if (c.key == nullptr)
        {
            EXPECT_TRUE (question.isEmpty()) << "asked with nothing to lose";
        }
        else
        {
            ASSERT_TRUE (question.isNotEmpty()) << "no question before the streams were replaced";
            answer (question, c.key);
            EXPECT_TRUE (pumpUntil ([] { return findQuestion (0).isEmpty(); }, 5000));
        }
        // A cancelled Open... shows no file dialog after the question.
        pumpMessages (500);
        EXPECT_TRUE (
            runTool ({"xdotool", "search", "--onlyvisible", "--name", graphfiles::openDialogTitle}).trim().isEmpty());

        program.pressCtrlQ();
        ASSERT_TRUE (program.waitForExit());
        const auto stored = readSettings (home.folder)->getXmlValue (streams::graphKey (1));
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (countConnections (*stored), c.fileLoaded ? 1 : 0);
        if (c.editFirst && ! c.fileLoaded)
        {
            EXPECT_GT (storedInputNodeY (home.folder), 0.3) << "the edit is kept";
        }
    }
}
} // namespace tevalon::test
