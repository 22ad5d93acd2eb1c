// tevalon_jack_bench: the program's engine on four JACK streams, each playing a
// chain of real plug-ins, timed callback by callback. Run it through
// bench/jack-streams.sh, which starts the JACK server it needs.
//
// Usage: tevalon_jack_bench [--isolated | --both] [seconds] [plug-in files...]
//   --isolated  every plug-in runs in a process of its own (tevalon-plugin-host, found
//               beside this program as the program finds it)
//   --both      in-process first, then isolated, each for `seconds`, printed side by side

#include "documents/FilterGraph.h"
#include "documents/PluginFormats.h"
#include "isolation/IsolatedPluginInstance.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace
{
constexpr int numStreams = 4;
// Milliseconds the streams play before timing starts. The audio runs in full during this time, but
// TimedPlayer records nothing until its timing flag is set.
constexpr int warmUpMs = 2000;
// Capacity of each TimedPlayer's table, 1,048,576 entries. At 64 frames and 48000 Hz, or 750
// callbacks a second, it fills after about 23 minutes; later callbacks still play but go
// unrecorded.
constexpr size_t maxTimedCallbacks = 1 << 20;

// Used when the command line names no files. buildChain wires channels 0 and 1 of each plug-in, so
// an entry needs two inputs and two outputs.
const char* const defaultChain[] = {
    "/usr/lib/vst/lsp-plugins/compressor-stereo.so",
    "/usr/lib/vst/lsp-plugins/gate-stereo.so",
    "/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so",
    "/usr/lib/vst/lsp-plugins/limiter-stereo.so",
    "/usr/lib/vst/lsp-plugins/expander-stereo.so",
    "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so",
    "/usr/lib/vst/lsp-plugins/graph-equalizer-x16-stereo.so",
    "/usr/lib/vst/lsp-plugins/dyna-processor-stereo.so",
};

/** The stream's player, with the wall-clock time of every callback kept in a
    table sized beforehand (the callback allocates nothing). */
class TimedPlayer : public juce::AudioIODeviceCallback
{
public:
    TimedPlayer() { microseconds.resize (maxTimedCallbacks); }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        // Just the player's work lies between the two clock reads, so the bookkeeping below adds
        // nothing to the recorded time.
        const auto start = std::chrono::steady_clock::now();
        player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
        const auto elapsed = std::chrono::steady_clock::now() - start;

        if (! timing.load (std::memory_order_acquire))
            return;
        const auto n = count.load (std::memory_order_relaxed);
        if (n < microseconds.size())
        {
            // The element is written before count is raised with release order, so a thread that
            // loads count finds the elements below it complete. This holds even if a callback
            // already under way when timing is cleared adds one last entry.
            microseconds[n] = std::chrono::duration<float, std::micro> (elapsed).count();
            count.store (n + 1, std::memory_order_release);
        }
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { player.audioDeviceAboutToStart (device); }
    void audioDeviceStopped() override { player.audioDeviceStopped(); }

    juce::AudioProcessorPlayer player;
    std::vector<float> microseconds;
    std::atomic<size_t> count{0};
    std::atomic<bool> timing{false};
};

// One device, the graph it plays and the player that joins them. The device manager holds a
// pointer to the timed player, which in turn points at the graph's processor, so a Stream must
// stay at one address while it plays.
struct Stream
{
    explicit Stream (juce::AudioPluginFormatManager& formats) : graph (formats) {}
    ~Stream()
    {
        // The order matters: first the device stops calling the player, then the player lets go of
        // the processor, and only then is the graph emptied. Clearing the graph earlier would take
        // nodes away while the audio thread may be rendering them.
        devices.removeAudioCallback (&timed);
        timed.player.setProcessor (nullptr);
        devices.closeAudioDevice();
        graph.clearGraph();
    }

    juce::AudioDeviceManager devices;
    tevalon::FilterGraph graph;
    TimedPlayer timed;
};

// Waits on the message thread without blocking it, since what the condition waits for may itself
// need messages delivered. The condition is tested before the clock, so it gets one more look
// after the last 10 ms slice.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** Opens a stereo JACK device for the stream; the framework's device counts only
    connected ports and restarts once it has joined the server's own ports. */
bool openStereoJack (juce::AudioDeviceManager& devices)
{
    // No saved state and no fallback device: the stream should open on JACK or fail.
    devices.initialise (2, 2, nullptr, false);
    devices.setCurrentAudioDeviceType ("JACK", true);
    auto* device = devices.getCurrentAudioDevice();
    // The type name is checked because a device of another kind could be current if the switch to
    // JACK did not take effect.
    if (device == nullptr || device->getTypeName() != "JACK")
        return false;
    return pumpUntil (
        [device]
        {
            return device->getActiveInputChannels().countNumberOfSetBits() == 2 &&
                   device->getActiveOutputChannels().countNumberOfSetBits() == 2;
        },
        10000);
}

/** Once in a while the framework finds no JACK device just after other clients of the
    server closed (seen with the second run of --both): a few tries, a second apart. */
bool openStereoJackWithRetries (juce::AudioDeviceManager& devices)
{
    // A server that never answers properly can cost up to 10 s of waiting plus a 1 s pause for
    // each try, about 33 s in all.
    constexpr int tries = 3;
    for (int attempt = 1; attempt <= tries; ++attempt)
    {
        if (openStereoJack (devices))
            return true;
        devices.closeAudioDevice();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    }
    return false;
}

/** input -> each plug-in in turn -> output, on both channels. */
bool buildChain (tevalon::FilterGraph& graph, const juce::Array<juce::PluginDescription>& chain)
{
    using tevalon::NodeId;
    // previous is the node whose outputs feed the next connection. It starts at the graph's audio
    // input, found by processor name, and moves along the chain as plug-ins are added.
    NodeId previous = 0, output = 0;
    for (auto& node : graph.engine().getNodes())
    {
        const auto name = node->getProcessor()->getName();
        if (name == "Audio Input")
            previous = node->nodeId;
        else if (name == "Audio Output")
            output = node->nodeId;
    }

    // Cleared by the failure callback and tested right after each insertion, before getLastNodeId
    // is trusted to name the new plug-in.
    bool created = true;
    graph.onCreationFailure = [&] (const juce::String& error)
    {
        std::fprintf (stderr, "cannot create a plug-in: %s\n", error.toRawUTF8());
        created = false;
    };
    for (auto& description : chain)
    {
        graph.insertPlugin (description, {0.5, 0.5});
        if (! created)
            return false;
        const NodeId node = graph.engine().getLastNodeId();
        for (int c = 0; c < 2; ++c)
            graph.connect ({{previous, c}, {node, c}});
        previous = node;
    }
    for (int c = 0; c < 2; ++c)
        graph.connect ({{previous, c}, {output, c}});
    return true;
}

// Results of one stream in one run. Times are in microseconds, and all fields start at zero
// because countIsolatedNodes adds to them.
struct Figures
{
    size_t callbacks = 0;
    int xruns = 0;
    juce::int64 lateBlocks = 0; // isolated nodes' blocks that got the bypass output
    int childrenDown = 0;       // isolated nodes whose child crashed or stopped responding
    double mean = 0, p99 = 0, max = 0;
};

Figures summarise (const TimedPlayer& timed)
{
    // Copies the recorded entries alone; the rest of the table is still zero and would pull the
    // mean down.
    std::vector<float> values (timed.microseconds.begin(),
                               timed.microseconds.begin() + (std::ptrdiff_t) timed.count.load());
    Figures f;
    f.callbacks = values.size();
    if (values.empty())
        return f;
    std::sort (values.begin(), values.end());
    double sum = 0;
    for (auto v : values)
        sum += v;
    f.mean = sum / (double) values.size();
    // With 1000 values the index is 990, which leaves nine larger ones above it. The min keeps the
    // index inside the array.
    f.p99 = values[std::min (values.size() - 1, (size_t) ((double) values.size() * 0.99))];
    f.max = values.back();
    return f;
}

struct Run
{
    bool isolated = false;
    int period = 0;
    double rate = 0;
    std::vector<Figures> streams;

    // Time available to render one block: 256 frames at 48000 Hz give about 5333 us. printRows
    // expresses the timings as percentages of it.
    double periodMicros() const { return 1.0e6 * period / rate; }
};

// Adds the graph's running totals to figures. Nodes that are not isolated fail the cast and are
// passed over, so an in-process run keeps zeros here.
void countIsolatedNodes (const tevalon::FilterGraph& graph, Figures& figures)
{
    for (auto& node : graph.engine().getNodes())
        if (auto* isolated = dynamic_cast<tevalon::IsolatedPluginInstance*> (node->getProcessor()))
        {
            figures.lateBlocks += isolated->getLateBlockCount();
            if (isolated->getOutcome() != tevalon::ChildOutcome::running)
                ++figures.childrenDown;
        }
}

/** Four streams playing the chain for `seconds` after a warm-up; false when they could not
    be set up. */
bool runStreams (juce::AudioPluginFormatManager& formats, const juce::Array<juce::PluginDescription>& chain,
                 int seconds, Run& run)
{
    // Owns the streams by pointer, so growing the vector does not move a Stream whose player is
    // already registered. Any return from this function closes them all.
    std::vector<std::unique_ptr<Stream>> streams;
    for (int s = 0; s < numStreams; ++s)
    {
        auto stream = std::make_unique<Stream> (formats);
        if (! openStereoJackWithRetries (stream->devices))
        {
            std::fprintf (stderr, "stream %d: no stereo JACK device (is the server running?)\n", s + 1);
            return false;
        }
        auto* device = stream->devices.getCurrentAudioDevice();
        auto& processor = stream->graph.processor();
        processor.setPlayConfigDetails (2, 2, device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
        processor.prepareToPlay (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
        // Must come before buildChain, because the setting applies to plug-ins inserted
        // afterwards.
        stream->graph.setIsolateNewPlugins (run.isolated);
        if (! buildChain (stream->graph, chain))
            return false;
        // The processor is handed over once the chain is complete, and the callback is registered
        // last, so the device never plays a half-built graph.
        stream->timed.player.setProcessor (&processor);
        stream->devices.addAudioCallback (&stream->timed);
        streams.push_back (std::move (stream));
    }

    // The first stream speaks for all of them, as clients of one JACK server share its period and
    // sample rate.
    auto* first = streams.front()->devices.getCurrentAudioDevice();
    run.period = first->getCurrentBufferSizeSamples();
    run.rate = first->getCurrentSampleRate();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (warmUpMs);
    std::vector<int> xrunsBefore;
    // Xruns and late blocks are running totals, so their values after the warm-up are kept and
    // subtracted at the end.
    std::vector<Figures> before (streams.size());
    for (size_t s = 0; s < streams.size(); ++s)
    {
        xrunsBefore.push_back (streams[s]->devices.getCurrentAudioDevice()->getXRunCount());
        countIsolatedNodes (streams[s]->graph, before[s]);
        streams[s]->timed.timing = true;
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (seconds * 1000);
    // Recording stops on all streams before any is summarised, so the sorting below does not
    // disturb callbacks that are still being timed.
    for (auto& stream : streams)
        stream->timed.timing = false;

    for (size_t s = 0; s < streams.size(); ++s)
    {
        auto f = summarise (streams[s]->timed);
        f.xruns = streams[s]->devices.getCurrentAudioDevice()->getXRunCount() - xrunsBefore[s];
        countIsolatedNodes (streams[s]->graph, f);
        // childrenDown is not reduced in the same way: it is a state rather than a total, so a
        // child lost during the warm-up is still reported.
        f.lateBlocks -= before[s].lateBlocks;
        run.streams.push_back (f);
    }
    return true;
}

const char* modeName (bool isolated)
{
    return isolated ? "isolated" : "in-process";
}

void printHeading (const std::vector<Run>& runs, const juce::Array<juce::PluginDescription>& chain, int seconds)
{
    const auto& r = runs.front();
    std::printf ("%d streams x %d plug-ins, %d frames at %.0f Hz (period %.1f us), %d s each\n", numStreams,
                 (int) chain.size(), r.period, r.rate, r.periodMicros(), seconds);
    for (auto& d : chain)
        std::printf ("  %s\n", d.name.toRawUTF8());
    std::printf ("%-7s", "");
    // 69 is the width of one run's columns: the nine fields take 61 characters and the spaces
    // between them 8. Changing a field width here or in printRows means changing this number too.
    for (auto& run : runs)
        std::printf (" | %-69s", modeName (run.isolated));
    std::printf ("\n%-7s", "stream");
    for (size_t i = 0; i < runs.size(); ++i)
        std::printf (" | %9s %5s %5s %8s %8s %8s %6s %6s %6s", "callbacks", "xruns", "late", "mean us", "p99 us",
                     "max us", "mean%", "p99%", "max%");
    std::printf ("\n");
}

void printRows (const std::vector<Run>& runs)
{
    // Indexing every run by numStreams is valid because main keeps a run only when runStreams has
    // filled in all its streams.
    for (size_t s = 0; s < (size_t) numStreams; ++s)
    {
        std::printf ("%-7zu", s + 1);
        for (auto& run : runs)
        {
            const auto& f = run.streams[s];
            const double period = run.periodMicros();
            std::printf (" | %9zu %5d %5lld %8.1f %8.1f %8.1f %6.1f %6.1f %6.1f", f.callbacks, f.xruns,
                         (long long) f.lateBlocks, f.mean, f.p99, f.max, 100.0 * f.mean / period,
                         100.0 * f.p99 / period, 100.0 * f.max / period);
        }
        std::printf ("\n");
    }
    for (auto& run : runs)
        for (size_t s = 0; s < run.streams.size(); ++s)
            if (run.streams[s].childrenDown > 0)
                std::printf ("%s, stream %zu: %d isolated plug-ins crashed or stopped responding\n",
                             modeName (run.isolated), s + 1, run.streams[s].childrenDown);
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last: the devices, graphs and dispatch loops below
    // all need the message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // One entry per run, in playing order; without an option there is a single in-process run.
    std::vector<bool> modes{false};
    int next = 1;
    if (next < argc && juce::String (argv[next]) == "--isolated")
        modes = {true}, ++next;
    else if (next < argc && juce::String (argv[next]) == "--both")
        modes = {false, true}, ++next;
    // Zero, a negative number or text without a leading number becomes 1 second; with no argument
    // the run lasts 60.
    const int seconds = next < argc ? juce::jmax (1, juce::String (argv[next++]).getIntValue()) : 60;

    juce::StringArray files;
    for (int i = next; i < argc; ++i)
        files.add (argv[i]);
    if (files.isEmpty())
        for (auto* file : defaultChain)
            files.add (file);

    juce::AudioPluginFormatManager formats;
    tevalon::addPluginFormats (formats);
    juce::Array<juce::PluginDescription> chain;
    for (auto& file : files)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // Only the VST format is asked, so a file of another plug-in format ends in the error
        // below.
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST" && format->fileMightContainThisPluginType (file))
                format->findAllTypesForFile (found, file);
        if (found.isEmpty())
        {
            std::fprintf (stderr, "no plug-in in %s\n", file.toRawUTF8());
            return 1;
        }
        // If a file holds several plug-ins, the first is used. The description is copied, since
        // found is destroyed at the end of each pass.
        chain.add (*found[0]);
    }

    // One run after the other, each with streams of its own: the second does not start until
    // the first's are closed, so the two never share the machine.
    std::vector<Run> runs;
    for (const bool isolated : modes)
    {
        Run run;
        run.isolated = isolated;
        // Results are printed after the last run, so a failure in either mode ends the program
        // without a table.
        if (! runStreams (formats, chain, seconds, run))
            return 1;
        runs.push_back (std::move (run));
    }
    printHeading (runs, chain, seconds);
    printRows (runs);
    return 0;
}
