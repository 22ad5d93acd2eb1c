// MIDI learn in the real program on the test services' JACK server: a connection's gain and a
// box's bypass are learnt from controllers sent into stream 1's JACK MIDI port, chosen with the
// mouse from their menus, then moved by the controllers; the stored graph holds the bindings
// and the values after a SIGTERM.
#include "JackMidiClients.h"
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "documents/MidiBindings.h"

#include <csignal>

namespace tevalon::test
{
namespace
{
constexpr juce::uint8 controllerOnChannel1 = 0xb0;
constexpr juce::uint8 gainController = 7, bypassController = 64;

/** Where stream 1's line from input 1 to output 1 crosses the middle of its panel, and the
    topmost point of it there (the input box's pin), in window coordinates; (-1, -1) when no
    line shows. */
std::pair<juce::Point<int>, int> findFirstLine (const juce::String& window)
{
    const auto image = captureWindow (window);
    const int row = image.getHeight() / 2;
    const auto runs = greenRunsAlong (image, row, 0, image.getWidth() / 4);
    if (runs.empty())
        return {{-1, -1}, -1};
    int top = row;
    while (top > 0 && isAudioLineGreen (image.getPixelAt (runs.front(), top - 1)))
        --top;
    return {{runs.front(), row}, top};
}

/** Sends the controller into stream 1's MIDI port, and waits for the program to take it. */
void sendController (JackMidiSender& sender, juce::uint8 controller, juce::uint8 value)
{
    sender.send ({controllerOnChannel1, controller, value}, 0);
    pumpMessages (300);
}

const juce::XmlElement* childWith (const juce::XmlElement& parent, const char* tag, const char* attribute,
                                   const juce::String& value)
{
    for (auto* child : parent.getChildWithTagNameIterator (tag))
        if (child->getStringAttribute (attribute) == value)
            return child;
    return nullptr;
}
} // namespace

TEST (MidiLearnInTheProgram, AGainAndABypassAreLearntFromTheJackPortAndTheStoredGraphHoldsThem)
{
    JackMidiSender sender;
    ASSERT_TRUE (sender.isOpen()) << "needs the test services' JACK server";

    TemporaryFolder home;
    {
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        settings.setValue (streams::graphKey (1), graphWithConnections ({{0, 0}, {1, 1}}).get());
        ASSERT_TRUE (settings.save());
    }
    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());
    ASSERT_TRUE (jackConnect (sender.outputPort(), streams::jackClientName (1) + ":midi_in"));
    // The device calls the stream, and so reads its MIDI, only while an audio port is connected.
    jackConnect (streams::jackClientName (1) + ":out_1", "system:playback_1");

    juce::Point<int> onLine;
    int lineTop = -1;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            std::tie (onLine, lineTop) = findFirstLine (program.windowId());
            return onLine.x >= 0;
        },
        10000))
        << "no line from input 1 to output 1 on stream 1's panel";

    // The line's menu: "Gain…", "Delete connection", "Learn MIDI…" (items of equal height).
    int itemHeight = 0;
    ASSERT_TRUE (chooseFromRightClickMenu (program.windowId(), onLine,
                                           [&] (const WindowGeometry& menu)
                                           {
                                               itemHeight = menu.height / 3;
                                               return juce::Point<int> (menu.x + menu.width / 2,
                                                                        menu.y + menu.height - itemHeight / 2);
                                           }));
    pumpMessages (300);
    sendController (sender, gainController, 5); // binds
    sendController (sender, gainController, 50);

    // The input box's menu ends with "Learn MIDI… (bypass)" and "Learn MIDI… (send amount)".
    ASSERT_TRUE (chooseFromRightClickMenu (program.windowId(), {onLine.x, lineTop - 25},
                                           [&] (const WindowGeometry& menu) {
                                               return juce::Point<int> (menu.x + menu.width / 2,
                                                                        menu.y + menu.height - itemHeight * 3 / 2);
                                           }));
    pumpMessages (300);
    sendController (sender, bypassController, 0); // binds
    sendController (sender, bypassController, 127);

    // The autosave and the quit store what the controllers did.
    ASSERT_TRUE (program.sendSignal (SIGTERM));
    ASSERT_TRUE (program.waitForExit());
    const auto graph = readSettings (home.folder)->getXmlValue (streams::graphKey (1));
    ASSERT_NE (graph, nullptr);

    const auto* bindings = graph->getChildByName (midibindings::elementTag);
    ASSERT_NE (bindings, nullptr) << graph->toString();
    const auto* gainBinding = childWith (*bindings, midibindings::bindingTag, "target", "gain");
    ASSERT_NE (gainBinding, nullptr) << bindings->toString();
    EXPECT_EQ (gainBinding->getIntAttribute ("controller"), gainController);
    EXPECT_EQ (gainBinding->getIntAttribute ("channel"), 1);
    const auto* bypassBinding = childWith (*bindings, midibindings::bindingTag, "target", "bypass");
    ASSERT_NE (bypassBinding, nullptr) << bindings->toString();
    EXPECT_EQ (bypassBinding->getIntAttribute ("controller"), bypassController);

    // The learnt line and box are those moved.
    const auto* line = childWith (*graph, "CONNECTION", "srcFilter", gainBinding->getStringAttribute ("srcFilter"));
    ASSERT_NE (line, nullptr);
    const float expectedGain = midibindings::valueOfController (ControlTarget::Kind::connectionGain, 50);
    bool found = false;
    for (auto* connection : graph->getChildWithTagNameIterator ("CONNECTION"))
        if (connection->getStringAttribute ("srcChannel") == gainBinding->getStringAttribute ("srcChannel") &&
            connection->getStringAttribute ("dstChannel") == gainBinding->getStringAttribute ("dstChannel"))
        {
            found = true;
            EXPECT_NEAR (connection->getDoubleAttribute ("volume"), expectedGain, 1.0e-4);
        }
    EXPECT_TRUE (found);
    const auto* box = childWith (*graph, "FILTER", "uid", bypassBinding->getStringAttribute ("uid"));
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getBoolAttribute ("bypass"));
}
} // namespace tevalon::test
