// Editing while playing, in the real program on JACK: a sine runs through a latency-
// compensated path (a plug-in with latency beside a direct line) while the user drags the
// gain of another connection with the mouse. What the compensated path plays is recorded
// by a JACK client of the test: it must carry on without a gap or a jump.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "documents/PluginFormats.h"

#include <cmath>

namespace tevalon::test
{
namespace
{
constexpr NodeId inputNode = 1, outputNode = 2;

/** Stream 1's graph: input 1 through the delay fixture (which reports its latency) and
    directly to output 1, and input 2 to output 2 at 0 dB, the line the test drags. The
    plug-in stands to the right, so the two direct lines run straight down side by side. */
std::unique_ptr<juce::XmlElement> compensatedGraph()
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    FilterGraph graph (formats);
    graph.processor().setPlayConfigDetails (2, 2, 48000.0, 256);
    graph.processor().prepareToPlay (48000.0, 256);

    const auto delayType =
        findPluginType ("VST3", juce::File (TEVALON_FIXTURE_DIR).getChildFile ("TevalonDelay.vst3").getFullPathName());
    if (! delayType)
        return nullptr;
    graph.insertPlugin (*delayType, {0.85, 0.5});
    const auto delay = graph.engine().getLastNodeId();

    for (const auto& c : {Connection{{inputNode, 0}, {delay, 0}}, Connection{{delay, 0}, {outputNode, 0}},
                          Connection{{inputNode, 0}, {outputNode, 0}}, Connection{{inputNode, 1}, {outputNode, 1}}})
        EXPECT_TRUE (graph.connect (c));
    EXPECT_GT (graph.engine().getLatencySamples(), 0);
    auto element = graph.toXml();
    graph.clearGraph();
    return element;
}

/** The centre of the slider thumb (the framework's blue) along row y, or -1. */
int thumbAlong (const juce::Image& image, int y)
{
    std::vector<int> xs;
    for (int x = 0; x < image.getWidth(); ++x)
        if (const auto p = image.getPixelAt (x, y); p.getBlue() > 150 && p.getRed() < 120 && p.getGreen() > 100)
            xs.push_back (x);
    return xs.empty() ? -1 : (xs.front() + xs.back()) / 2;
}

/** Right-clicks the line and chooses the first item of its menu, "Gain…". */
bool openGainEditorOn (const juce::String& window, juce::Point<int> onLine)
{
    moveInWindow (window, onLine);
    runTool ({"xdotool", "click", "3"}); // released at once: the menu stays open
    juce::String menu;
    if (! pumpUntil (
            [&]
            {
                menu = runTool ({"xdotool", "search", "--onlyvisible", "--name", "^menu$"}).trim();
                return menu.isNotEmpty();
            },
            5000))
        return false;
    const auto box = geometryOf (menu.upToFirstOccurrenceOf ("\n", false, false));
    // Two items: the first fills the upper half, whichever side of the pointer it opened on.
    // A menu takes no click in its first moments, and highlights an item once the pointer
    // rests on it.
    pumpMessages (300);
    runTool ({"xdotool", "mousemove", juce::String (box.x + box.width / 2), juce::String (box.y + box.height / 4)});
    pumpMessages (200);
    runTool ({"xdotool", "click", "1"});
    return true;
}

/** What the recording shows of a sine of twice JackTestDevice's level and its period: how
    many steps between neighbouring samples are larger than the sine ever takes (jumps), and
    how many whole cycles peak more than 2 % off its level (a path that lost samples). */
struct Continuity
{
    int jumps = 0, weakCycles = 0;
};

Continuity continuityOf (const std::vector<float>& samples)
{
    const float level = 2.0f * JackTestDevice::sineLevel;
    const float largestSineStep = level * juce::MathConstants<float>::twoPi / JackTestDevice::sinePeriod;
    Continuity c;
    for (size_t i = 1; i < samples.size(); ++i)
        if (std::abs (samples[i] - samples[i - 1]) > largestSineStep * 1.05f)
            ++c.jumps;
    const size_t period = JackTestDevice::sinePeriod;
    for (size_t start = 0; start + period <= samples.size(); start += period)
    {
        float peak = 0.0f;
        for (size_t i = start; i < start + period; ++i)
            peak = std::max (peak, std::abs (samples[i]));
        if (std::abs (peak - level) > 0.02f * level)
            ++c.weakCycles;
    }
    return c;
}
} // namespace

TEST (LiveEditing, DraggingAGainWithTheMouseLeavesTheCompensatedPathUntouched)
{
    JackTestDevice sine (JackTestDevice::Role::sineRecorder);
    ASSERT_TRUE (sine.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";

    TemporaryFolder home;
    {
        auto graph = compensatedGraph();
        ASSERT_NE (graph, nullptr) << "the delay fixture";
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        settings.setValue (streams::graphKey (1), graph.get());
        ASSERT_TRUE (settings.save());
    }
    const auto portsBefore = jackPorts();
    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());
    juce::StringArray clients;
    ASSERT_TRUE (pumpUntil ([&] { return (clients = newJackClients (portsBefore)).size() == 4; }, 10000));
    const auto stream = clients[0];

    // The sine into both inputs of stream 1; its output 1 (plug-in path plus the direct line
    // lined up with it) back to the recorder.
    ASSERT_TRUE (jackConnect (sine.getClientName() + ":out_1", stream + ":in_1"));
    ASSERT_TRUE (jackConnect (sine.getClientName() + ":out_2", stream + ":in_2"));
    ASSERT_TRUE (jackConnect (stream + ":out_1", sine.getClientName() + ":in_1"));
    ASSERT_TRUE (sine.measureBlocks (40)); // both paths full

    // The two direct lines run down from the input node; the second is input 2's.
    const auto window = program.windowId();
    const auto before = captureWindow (window);
    ASSERT_TRUE (before.isValid());
    const int row = before.getHeight() * 2 / 5;
    const auto lines = greenRunsAlong (before, row, 0, before.getWidth() / 4);
    ASSERT_GE (lines.size(), 2u) << "the direct lines at row " << row;
    const int xrunsBefore = sine.xruns();
    sine.startRecording (48000 * 20);

    // The editor opens with its top at the pointer, its thumb at 0 dB.
    ASSERT_TRUE (openGainEditorOn (window, {lines[1], row}));
    const int y = row + 16;
    int thumb = -1;
    ASSERT_TRUE (pumpUntil ([&] { return (thumb = thumbAlong (captureWindow (window), y)) >= 0; }, 5000))
        << "the gain editor opened";
    // Drag the thumb down by 80 pixels and half way back in steps, as a hand does.
    moveInWindow (window, {thumb, y});
    runTool ({"xdotool", "mousedown", "1"});
    for (int step = 0; step <= 30; ++step)
    {
        const int x = thumb - 4 * (step <= 20 ? step : 40 - step);
        moveInWindow (window, {x, y});
        pumpMessages (25);
    }
    runTool ({"xdotool", "mouseup", "1"});
    pumpMessages (300);
    const auto recorded = sine.stopRecording();
    const int xruns = sine.xruns() - xrunsBefore;

    program.pressCtrlQ();
    ASSERT_TRUE (program.waitForExit());
    auto stored = readSettings (home.folder)->getXmlValue (streams::graphKey (1));
    ASSERT_NE (stored, nullptr);
    bool gainChanged = false;
    for (auto* c : stored->getChildWithTagNameIterator ("CONNECTION"))
        if (c->getIntAttribute ("srcChannel") == 1 && c->hasAttribute ("volume"))
            gainChanged = std::abs (c->getDoubleAttribute ("volume") - 1.0) > 1.0e-3;
    EXPECT_TRUE (gainChanged) << "the drag moved input 2's gain";

    // Both paths carry the sine at its level, twice the input's, without a gap or a jump. A
    // cycle the JACK server itself could not keep (an over-run, on a loaded machine) may show
    // as a jump or two; a program that loses samples shows them at every step of the drag.
    ASSERT_GT (recorded.size(), 48000u);
    const auto c = continuityOf (recorded);
    EXPECT_LE (c.jumps, 2 * xruns) << xruns << " over-runs";
    EXPECT_LE (c.weakCycles, 2 * xruns) << xruns << " over-runs";
}
} // namespace tevalon::test
