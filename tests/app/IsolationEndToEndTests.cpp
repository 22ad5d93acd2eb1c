// A plug-in in a process of its own, in the real program on the test services' JACK server:
// stream 1's isolated plug-in crashes or hangs while it plays, set so over OSC, while a JACK
// client of the test plays a tone into stream 2 and records what it plays. Stream 2 never
// misses a block; the box turns red with the child's outcome under its name, as a screenshot
// shows it; the log has one line of it; "Restart" from the box's menu, chosen with the mouse,
// brings the plug-in back with the gain it had; after Ctrl+Q the stored graph keeps the node
// in its own process.
#include "ProgramTestSupport.h"
#include "support/OscDatagrams.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "app/OscService.h"
#include "documents/PluginFormats.h"
#include "fixtures/FixtureBehaviour.h"

#include <jack/jack.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

#if ! defined(TEVALON_FIXTURE_DIR) || ! defined(TEVALON_PLAYFAULT_FIXTURE_DIR)
#error "the build must name the fixture folders"
#endif

namespace tevalon::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr float toneLevel = 0.25f;
constexpr int tonePeriod = 120;

/** A JACK client of the test's own, linked to libjack: plays a sine (toneLevel, tonePeriod
    samples a cycle) on its output "tone" and records its input
    "in" from the moment it opens, with each cycle's frame time, into memory set aside at the
    start. The recording can be read while it grows. */
class ToneRecorder
{
public:
    ToneRecorder (const char* name, int maxSeconds)
        : samples ((size_t) (maxSeconds * sampleRate)), cycles (samples.size() / 16 + 1)
    {
        jack_status_t status{};
        client = jack_client_open (name, JackNoStartServer, &status);
        if (client == nullptr)
            return;
        tone = jack_port_register (client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        input = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (tone == nullptr || input == nullptr || jack_set_process_callback (client, process, this) != 0 ||
            jack_set_xrun_callback (client, xrun, this) != 0 || jack_activate (client) != 0)
        {
            jack_client_close (client);
            client = nullptr;
        }
    }

    ~ToneRecorder()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool isOpen() const { return client != nullptr; }
    juce::String tonePort() const { return jack_port_name (tone); }
    juce::String inputPort() const { return jack_port_name (input); }
    /** The over-runs the server has reported to this client so far. */
    int xruns() const { return xrunCount.load(); }

    size_t recorded() const { return recordedSamples.load (std::memory_order_acquire); }

    /** The loudest of the last `count` samples recorded; 0 while fewer are there. */
    float loudestOfLast (size_t count) const
    {
        const auto end = recorded();
        return end < count ? 0.0f : loudestIn (end - count, count);
    }

    /** How the recording between two of its samples went. */
    struct Flow
    {
        // Stretches of half a tone cycle, each of which holds a peak of the tone: those without
        // it are a gap (silence, or a level the tone never has).
        size_t stretches = 0, silentStretches = 0, firstSilentStretch = 0;
        // Cycles that recorded exactly what the cycle before recorded: the output port was not
        // written anew. A client of this test that the machine's load keeps from its cycle can
        // cause one, with an over-run; a stream that stops playing causes one every cycle.
        int repeatedCycles = 0, longestRepeat = 0;
        // Cycles the server skipped for this client.
        int skippedCycles = 0;
    };

    Flow flowBetween (size_t from, size_t to) const
    {
        Flow flow;
        constexpr size_t stretch = tonePeriod / 2;
        for (size_t start = from; start + stretch <= to; start += stretch, ++flow.stretches)
            if (loudestIn (start, stretch) < toneLevel * 0.5f && flow.silentStretches++ == 0)
                flow.firstSilentStretch = flow.stretches;

        const auto numCycles = recordedCycles.load (std::memory_order_acquire);
        int repeat = 0;
        for (size_t i = 1; i < numCycles; ++i)
        {
            const auto &cycle = cycles[i], &previous = cycles[i - 1];
            if (cycle.firstSample <= from || cycle.firstSample + cycle.numFrames > to)
                continue;
            if (cycle.frameTime != previous.frameTime + (std::int64_t) previous.numFrames)
                ++flow.skippedCycles;
            const auto* here = samples.data() + cycle.firstSample;
            const bool same = cycle.numFrames == previous.numFrames &&
                              std::equal (here, here + cycle.numFrames, samples.data() + previous.firstSample);
            repeat = same ? repeat + 1 : 0;
            flow.repeatedCycles += same ? 1 : 0;
            flow.longestRepeat = std::max (flow.longestRepeat, repeat);
        }
        return flow;
    }

private:
    struct Cycle
    {
        std::int64_t frameTime = 0;
        size_t firstSample = 0, numFrames = 0;
    };

    float loudestIn (size_t start, size_t count) const
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples.data() + start, (int) count);
        return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    static int process (jack_nframes_t frames, void* self)
    {
        static_cast<ToneRecorder*> (self)->processCycle (frames);
        return 0;
    }

    static int xrun (void* self)
    {
        ++static_cast<ToneRecorder*> (self)->xrunCount;
        return 0;
    }

    void processCycle (jack_nframes_t frames)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (tone, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const auto phase = (double) ((tonePosition + i) % tonePeriod) / tonePeriod;
            out[i] = toneLevel * (float) std::sin (juce::MathConstants<double>::twoPi * phase);
        }
        tonePosition += frames;

        const auto* in = static_cast<const float*> (jack_port_get_buffer (input, frames));
        const auto done = recordedSamples.load (std::memory_order_relaxed);
        const auto numCycles = recordedCycles.load (std::memory_order_relaxed);
        if (done + frames > samples.size() || numCycles >= cycles.size())
            return;
        std::copy (in, in + frames, samples.begin() + (std::ptrdiff_t) done);
        cycles[numCycles] = {(std::int64_t) jack_last_frame_time (client), done, (size_t) frames};
        recordedCycles.store (numCycles + 1, std::memory_order_release);
        recordedSamples.store (done + frames, std::memory_order_release);
    }

    jack_client_t* client = nullptr;
    jack_port_t *tone = nullptr, *input = nullptr;
    std::vector<float> samples; // sized before the client opens, like the cycles
    std::vector<Cycle> cycles;
    std::atomic<size_t> recordedSamples{0}, recordedCycles{0};
    std::atomic<int> xrunCount{0};
    std::int64_t tonePosition = 0; // the process thread's
};

/** Sends OSC messages to a port on 127.0.0.1 from a UDP socket of the test's own. */
class OscSender
{
public:
    explicit OscSender (int p) : port (p), fd (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~OscSender() { ::close (fd); }

    void send (const Bytes& datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::sendto (fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
    }

    /** A UDP port on 127.0.0.1 that nothing was bound to a moment ago. */
    static int freePort()
    {
        const int probe = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t length = sizeof (address);
        ::getsockname (probe, reinterpret_cast<sockaddr*> (&address), &length);
        ::close (probe);
        return ntohs (address.sin_port);
    }

private:
    const int port;
    const int fd;
};

//==============================================================================
constexpr NodeId pluginNode = 3; // the first node added after the input and output nodes
constexpr int gainParameter = 0;
constexpr float gainValue = 0.25f; // normalised over 0..2: a gain of one half
constexpr float gainedLevel = toneLevel * 0.5f;

std::optional<juce::PluginDescription> fixtureType (const char* folder, const char* bundle)
{
    return findPluginType ("VST3", juce::File (folder).getChildFile (bundle).getFullPathName());
}

/** A graph of the plug-in between the input and the output node on both channels, its box
    between theirs, above the middle of the panel. */
std::unique_ptr<juce::XmlElement> graphThrough (const juce::PluginDescription& type)
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    FilterGraph graph (formats);
    graph.processor().setPlayConfigDetails (2, 2, sampleRate, 256);
    graph.processor().prepareToPlay (sampleRate, 256);
    graph.insertPlugin (type, {0.5, 0.35});
    EXPECT_EQ (graph.engine().getLastNodeId(), pluginNode);
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_TRUE (graph.connect ({{1, channel}, {pluginNode, channel}}));
        EXPECT_TRUE (graph.connect ({{pluginNode, channel}, {2, channel}}));
    }
    auto element = graph.toXml();
    graph.clearGraph();
    return element;
}

juce::XmlElement* pluginElementOf (juce::XmlElement& graph)
{
    for (auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
        if (filter->getIntAttribute ("uid") == (int) pluginNode)
            return filter;
    return nullptr;
}

/** The plug-in node's element in the settings file as it is now; none while the graph is not
    there. */
std::unique_ptr<juce::XmlElement> storedPluginElement (const juce::File& home)
{
    auto graph = readSettings (home)->getXmlValue (streams::graphKey (1));
    auto* filter = graph != nullptr ? pluginElementOf (*graph) : nullptr;
    return filter != nullptr ? std::make_unique<juce::XmlElement> (*filter) : nullptr;
}

juce::String storedPluginState (const juce::File& home)
{
    const auto filter = storedPluginElement (home);
    const auto* state = filter != nullptr ? filter->getChildByName ("STATE") : nullptr;
    return state != nullptr ? state->getAllSubText() : juce::String();
}

//==============================================================================
// What the user sees of the plug-in's box in stream 1's column of the window.

constexpr juce::uint32 fullSendBarColour = 0xff008000;
constexpr juce::uint32 childDownColour = 0xffc02020;

bool isNear (juce::Colour pixel, juce::uint32 argb)
{
    const juce::Colour wanted (argb);
    return std::abs (pixel.getRed() - wanted.getRed()) < 24 && std::abs (pixel.getGreen() - wanted.getGreen()) < 24 &&
           std::abs (pixel.getBlue() - wanted.getBlue()) < 24;
}

bool isTextWhite (juce::Colour pixel)
{
    return pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() > 200;
}

bool isAlarmRed (juce::Colour pixel)
{
    return pixel.getRed() > 220 && pixel.getGreen() < 80 && pixel.getBlue() < 80;
}

/** The body of the plug-in's box as the window shows it. */
struct BoxBody
{
    juce::Rectangle<int> area;
    bool red = false;
    /** How wide the line of text under the name is, in pixels; 0 when the box shows none. */
    int outcomeTextWidth = 0;

    bool found() const { return ! area.isEmpty(); }
};

/** The rows between the input's and the output's boxes in stream 1's column (the window's
    first quarter) that a run of the body's colour (a full send bar's green, or the red of a
    child that is down) crosses wider than any line, which are the body's rows between and
    around its lines of text; and those lines of white text. */
BoxBody findPluginBox (const juce::Image& image)
{
    constexpr int widerThanALine = 60;
    const int columnWidth = image.getWidth() / 4;
    BoxBody body;
    int greenRows = 0, redRows = 0;
    for (int y = image.getHeight() / 4; y < image.getHeight() * 13 / 20; ++y)
    {
        int runStart = -1;
        for (int x = 0; x <= columnWidth; ++x)
        {
            const auto pixel = x < columnWidth ? image.getPixelAt (x, y) : juce::Colours::black;
            const bool inBody = isNear (pixel, fullSendBarColour) || isNear (pixel, childDownColour);
            if (inBody && runStart < 0)
                runStart = x;
            if (! inBody && runStart >= 0)
            {
                if (x - runStart > widerThanALine)
                {
                    const juce::Rectangle<int> run (runStart, y, x - runStart, 1);
                    body.area = body.area.isEmpty() ? run : body.area.getUnion (run);
                    ++(isNear (image.getPixelAt (runStart + 1, y), childDownColour) ? redRows : greenRows);
                }
                runStart = -1;
            }
        }
    }
    body.red = redRows > 0 && greenRows == 0;

    // The body's text, line by line: the name, and under it the outcome while the child is down.
    std::vector<juce::Range<int>> lines;
    bool inLine = false;
    for (int y = body.area.getY(); y < body.area.getBottom(); ++y)
    {
        int left = body.area.getRight(), right = body.area.getX() - 1;
        for (int x = body.area.getX(); x < body.area.getRight(); ++x)
            if (isTextWhite (image.getPixelAt (x, y)))
            {
                left = std::min (left, x);
                right = std::max (right, x);
            }
        const bool rowHasText = right >= left;
        if (rowHasText && ! inLine)
            lines.emplace_back (left, right + 1);
        else if (rowHasText)
            lines.back() = lines.back().getUnionWith ({left, right + 1});
        inLine = rowHasText;
    }
    body.outcomeTextWidth = lines.size() >= 2 ? lines.back().getLength() : 0;
    return body;
}

BoxBody lookAtPluginBox (const TevalonProcess& program)
{
    return findPluginBox (captureWindow (program.windowId()));
}

/** How wide the box draws an outcome (bold, 11 points), as this process measures the font. */
int drawnWidthOf (const juce::String& outcome)
{
    return juce::Font (11.0f, juce::Font::bold).getStringWidth (outcome);
}

/** Whether stream 1's meter row shows an event line in alarm red: the window's lowest rows, where
    the event takes the place of the level bars. */
bool meterRowShowsAFault (const TevalonProcess& program)
{
    const auto image = captureWindow (program.windowId());
    int redPixels = 0;
    for (int y = image.getHeight() - 10; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth() / 4; ++x)
            redPixels += isAlarmRed (image.getPixelAt (x, y)) ? 1 : 0;
    return redPixels > 20;
}

/** Right-clicks the box's body and chooses the last item of its menu ("Run in its own
    process" while the plug-in runs, "Restart" while its child is down). */
bool chooseLastItemOfBoxMenu (const TevalonProcess& program, const BoxBody& box)
{
    return chooseFromRightClickMenu (program.windowId(), box.area.getCentre(),
                                     [] (const WindowGeometry& menu)
                                     {
                                         // Under the last item only the menu's border of two pixels.
                                         return juce::Point<int> (menu.x + menu.width / 2, menu.y + menu.height - 10);
                                     });
}

//==============================================================================
/** The program's processes of the child program: those serving its isolated plug-ins. */
juce::StringArray pluginHostsOf (const TevalonProcess& program)
{
    const auto pid = runTool ({"xdotool", "getwindowpid", program.windowId()}).trim();
    auto children = juce::StringArray::fromLines (runTool ({"pgrep", "-P", pid}));
    children.trim();
    children.removeEmptyStrings();
    juce::StringArray hosts;
    for (auto& child : children)
        if (juce::File ("/proc/" + child + "/exe").getLinkedTarget().getFileName() == "tevalon-plugin-host")
            hosts.add (child);
    return hosts;
}

/** The isolated plug-ins' lines of the program's log, in order. */
juce::StringArray isolationLines (const juce::File& errorsFile)
{
    juce::StringArray events;
    for (auto& line : juce::StringArray::fromLines (errorsFile.loadFileAsString()))
        if (line.startsWith ("Tevalon: stream "))
            events.add (line);
    return events;
}

juce::String logLine (const juce::PluginDescription& type, const juce::String& what)
{
    return "Tevalon: stream 1: Plug-in \"" + type.name + "\" (node " + juce::String (pluginNode) + ") " + what;
}

struct FaultCase
{
    const char* name;
    float faultValue;
    const char* boxText; // under the box's name
    const char* logText; // at the end of the log's line
    // Whether the stored graph has the node in its own process from the start; otherwise the
    // box's menu puts it there.
    bool storedIsolated;
};

void PrintTo (const FaultCase& faultCase, std::ostream* os)
{
    *os << faultCase.name;
}

class IsolatedPluginInTheProgram : public testing::TestWithParam<FaultCase>
{
};

constexpr size_t lastSamples = 2048;
constexpr int oneSecond = (int) sampleRate;

bool playsAt (const ToneRecorder& recorder, float level)
{
    return std::abs (recorder.loudestOfLast (lastSamples) - level) < 0.01f;
}
} // namespace

TEST_P (IsolatedPluginInTheProgram, StreamTwoPlaysOnTheBoxShowsTheFaultAndRestartBringsThePluginBackWithItsGain)
{
    const auto& fault = GetParam();
    const auto faultType = fixtureType (TEVALON_PLAYFAULT_FIXTURE_DIR, "TevalonFaultOnCue.vst3");
    const auto delayType = fixtureType (TEVALON_FIXTURE_DIR, "TevalonDelay.vst3");
    ASSERT_TRUE (faultType && delayType) << "the fixture bundles";

    // Stream 2's recorder plays the tone into both streams; stream 1's output has a recorder
    // of its own, so that nothing stream 2's recorder waits on comes from stream 1.
    ToneRecorder streamTwo ("tevalon-test-stream2", 180), streamOne ("tevalon-test-stream1", 180);
    ASSERT_TRUE (streamTwo.isOpen() && streamOne.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";

    TemporaryFolder home;
    const int oscPort = OscSender::freePort();
    {
        auto first = graphThrough (*faultType);
        ASSERT_NE (pluginElementOf (*first), nullptr);
        if (fault.storedIsolated)
            pluginElementOf (*first)->setAttribute ("isolated", "1");
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        settings.setValue (streams::graphKey (1), first.get());
        settings.setValue (streams::graphKey (2), graphThrough (*delayType).get());
        OscService::storeSettings (settings, {true, oscPort, false});
        ASSERT_TRUE (settings.save());
    }
    const auto errorsFile = home.folder.getChildFile ("stderr.txt");
    TevalonProcess program (home.folder, errorsFile);
    ASSERT_TRUE (program.waitForWindow());
    const auto one = streams::jackClientName (1), two = streams::jackClientName (2);
    for (auto& [from, to] : std::vector<std::pair<juce::String, juce::String>>{{streamTwo.tonePort(), one + ":in_1"},
                                                                               {streamTwo.tonePort(), one + ":in_2"},
                                                                               {streamTwo.tonePort(), two + ":in_1"},
                                                                               {streamTwo.tonePort(), two + ":in_2"},
                                                                               {one + ":out_1", streamOne.inputPort()},
                                                                               {two + ":out_1", streamTwo.inputPort()}})
        ASSERT_TRUE (jackConnect (from, to)) << from << " -> " << to;

    // Both streams play the tone through their plug-ins, whose gains are at one.
    ASSERT_TRUE (pumpUntil ([&] { return playsAt (streamTwo, toneLevel) && playsAt (streamOne, toneLevel); }, 20000))
        << "stream 1 at " << streamOne.loudestOfLast (lastSamples) << ", stream 2 at "
        << streamTwo.loudestOfLast (lastSamples);

    BoxBody box;
    ASSERT_TRUE (pumpUntil ([&] { return (box = lookAtPluginBox (program)).found(); }, 10000))
        << "no box between the input's and the output's in stream 1's column";
    EXPECT_FALSE (box.red);
    EXPECT_EQ (box.outcomeTextWidth, 0);
    EXPECT_FALSE (meterRowShowsAFault (program));
    if (! fault.storedIsolated)
    {
        EXPECT_TRUE (pluginHostsOf (program).isEmpty());
        ASSERT_TRUE (chooseLastItemOfBoxMenu (program, box)) << "the box's menu did not open";
    }
    juce::StringArray hosts;
    ASSERT_TRUE (pumpUntil ([&] { return (hosts = pluginHostsOf (program)).size() == 1; }, 10000))
        << "the plug-in runs in a child of the program";

    // A gain of one half, in the plug-in's state once the autosave has fetched it.
    const auto stateBefore = storedPluginState (home.folder);
    OscSender osc (oscPort);
    const auto parameterAddress = "/tevalon/1/node/" + std::to_string (pluginNode) + "/param/";
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            osc.send (OscMessage (parameterAddress + std::to_string (gainParameter)).f (gainValue));
            return playsAt (streamOne, gainedLevel);
        },
        10000))
        << "stream 1 at " << streamOne.loudestOfLast (lastSamples);
    juce::String stateWithGain;
    ASSERT_TRUE (pumpUntil ([&] { return (stateWithGain = storedPluginState (home.folder)) != stateBefore; }, 10000))
        << "the autosave stored the plug-in's new state";

    // From here on stream 2 must not miss a block.
    const auto flowFrom = streamTwo.recorded();
    const int xrunsBefore = streamTwo.xruns();
    const auto faultSentAt = juce::Time::getMillisecondCounter();
    osc.send (OscMessage (parameterAddress + std::to_string (fixture::faultParameterIndex)).f (fault.faultValue));

    const auto faultLine = logLine (*faultType, fault.logText);
    ASSERT_TRUE (pumpUntil ([&] { return isolationLines (errorsFile).contains (faultLine); }, 20000))
        << "the log: " << isolationLines (errorsFile).joinIntoString ("\n");
    if (fault.faultValue == fixture::faultHangValue)
    {
        EXPECT_GE (juce::Time::getMillisecondCounter() - faultSentAt, 1500u)
            << "not responding only after two seconds of late blocks";
    }
    const auto textWidth = drawnWidthOf (fault.boxText);
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            box = lookAtPluginBox (program);
            return box.red && std::abs (box.outcomeTextWidth - textWidth) <= 4;
        },
        10000))
        << "the box is " << (box.red ? "red" : "not red") << ", its line under the name " << box.outcomeTextWidth
        << " pixels wide; \"" << fault.boxText << "\" is " << textWidth;
    EXPECT_TRUE (pumpUntil ([&] { return meterRowShowsAFault (program); }, 5000)) << "the event in the meter row";
    EXPECT_TRUE (pumpUntil ([&] { return pluginHostsOf (program).isEmpty(); }, 5000)) << "the child is gone";
    EXPECT_TRUE (pumpUntil ([&] { return playsAt (streamOne, toneLevel); }, 5000))
        << "the node passes its input on; stream 1 at " << streamOne.loudestOfLast (lastSamples);
    EXPECT_TRUE (program.isRunning());
    EXPECT_TRUE (tevalonWindows().contains (program.windowId()));

    // "Restart" from the box's menu: the gain of one half again, from the state.
    ASSERT_TRUE (chooseLastItemOfBoxMenu (program, box)) << "the box's menu did not open";
    EXPECT_TRUE (pumpUntil ([&] { return (box = lookAtPluginBox (program)).found() && ! box.red; }, 10000));
    EXPECT_EQ (box.outcomeTextWidth, 0);
    EXPECT_TRUE (pumpUntil ([&] { return playsAt (streamOne, gainedLevel); }, 10000))
        << "stream 1 at " << streamOne.loudestOfLast (lastSamples);
    const auto newHosts = pluginHostsOf (program);
    EXPECT_EQ (newHosts.size(), 1);
    EXPECT_FALSE (newHosts.contains (hosts[0])) << "a new child";
    EXPECT_EQ (isolationLines (errorsFile), juce::StringArray (faultLine, logLine (*faultType, "restarted")))
        << isolationLines (errorsFile).joinIntoString ("\n");

    // Stream 2 from the fault to a second after the restart: no gap, and no cycle left unplayed
    // but for the server's over-runs (a loaded machine keeps the test's own clients from their
    // cycles), and never more than a few in a row: a stream that stops repeats every cycle.
    const auto restartedAt = streamTwo.recorded();
    ASSERT_TRUE (pumpUntil ([&] { return streamTwo.recorded() > restartedAt + oneSecond; }, 10000));
    const auto flow = streamTwo.flowBetween (flowFrom, streamTwo.recorded());
    const int xruns = streamTwo.xruns() - xrunsBefore;
    const auto flowText = [&]
    {
        std::ostringstream text;
        text << flow.stretches * tonePeriod / 2 / 48 << " ms recorded, " << flow.silentStretches
             << " silent stretches (the first " << flow.firstSilentStretch * tonePeriod / 2 / 48 << " ms in), "
             << flow.repeatedCycles << " cycles repeated (at most " << flow.longestRepeat << " in a row), "
             << flow.skippedCycles << " skipped, " << xruns << " over-runs";
        return text.str();
    }();
    EXPECT_GE (flow.stretches * tonePeriod / 2, (size_t) oneSecond) << flowText;
    EXPECT_EQ (flow.silentStretches, 0u) << flowText;
    EXPECT_LE (flow.repeatedCycles, xruns) << flowText;
    EXPECT_LE (flow.longestRepeat, 4) << flowText;

    program.pressCtrlQ();
    ASSERT_TRUE (program.waitForExit());
    const auto stored = storedPluginElement (home.folder);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getStringAttribute ("isolated"), "1") << stored->toString();
    EXPECT_EQ (storedPluginState (home.folder), stateWithGain) << "the restarted plug-in's state";
}

INSTANTIATE_TEST_SUITE_P (Faults, IsolatedPluginInTheProgram,
                          testing::Values (FaultCase{"CrashOfAStoredIsolatedNode", fixture::faultCrashValue, "crashed",
                                                     "crashed", true},
                                           FaultCase{"HangOfANodeIsolatedFromItsMenu", fixture::faultHangValue,
                                                     "not responding", "is not responding", false}),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
} // namespace tevalon::test
