// tevalon_midi_flood: floods stream 1's JACK MIDI input with controller messages and times
// what comes before a probe client that listens to stream 1's output. Run it through
// bench/jack-midi-flood.sh, which starts the program and the JACK server.
//
// Usage: tevalon_midi_flood graph SYNTH.vst3      prints a stored stream graph: MIDI in -> synth -> out,
//                                                 the flooded controller bound to a gain and a send
//        tevalon_midi_flood run RATE SECONDS       RATE controller messages a second (0: none)

#include "documents/InternalPluginFormat.h"
#include "documents/PluginFormats.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
constexpr const char* streamMidiPort = "Tevalon 1:midi_in";
constexpr const char* streamOutput = "Tevalon 1:out_1";
constexpr size_t maxTimedCycles = 1 << 20;

std::int64_t nowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int printGraph (const char* synthBundle)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formats;
    tevalon::addPluginFormats (formats);
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, synthBundle);
    if (found.isEmpty())
        return 1;

    const tevalon::InternalPluginFormat builtIns;
    juce::XmlElement graph ("FILTERGRAPH");
    const juce::PluginDescription* nodes[] = {&builtIns.audioInputType, &builtIns.audioOutputType,
                                              &builtIns.midiInputType, found[0]};
    for (int uid = 1; uid <= 4; ++uid)
    {
        auto* filter = graph.createNewChildElement ("FILTER");
        filter->setAttribute ("uid", uid);
        filter->setAttribute ("x", 0.5);
        filter->setAttribute ("y", 0.2 * uid);
        filter->addChildElement (nodes[uid - 1]->createXml().release());
    }
    const int links[][4] = {{3, 0x1000, 4, 0x1000}, {4, 0, 2, 0}, {4, 1, 2, 1}};
    for (auto& link : links)
    {
        auto* connection = graph.createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", link[0]);
        connection->setAttribute ("srcChannel", link[1]);
        connection->setAttribute ("dstFilter", link[2]);
        connection->setAttribute ("dstChannel", link[3]);
    }
    // The flooded controller moves the synth's left output gain and its send amount, bound as
    // MIDI learn binds them: the flood runs through the bindings on the audio thread and
    // reaches the document, and so the autosave, every few tens of milliseconds.
    auto* bindings = graph.createNewChildElement ("MIDIBINDINGS");
    auto* gain = bindings->createNewChildElement ("BINDING");
    gain->setAttribute ("target", "gain");
    gain->setAttribute ("srcFilter", 4);
    gain->setAttribute ("srcChannel", 0);
    gain->setAttribute ("dstFilter", 2);
    gain->setAttribute ("dstChannel", 0);
    auto* send = bindings->createNewChildElement ("BINDING");
    send->setAttribute ("target", "send");
    send->setAttribute ("uid", 4);
    for (auto* binding : {gain, send})
    {
        binding->setAttribute ("channel", 1);
        binding->setAttribute ("controller", 1);
    }
    std::puts (graph.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toRawUTF8());
    return 0;
}

/** Writes RATE controller messages a second, spread evenly over the cycles' frames. */
struct Flood
{
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double rate = 0.0;
    double due = 0.0;
    std::atomic<long> sent{0}, xruns{0};
    std::atomic<std::int64_t> cycleStartNs{0};

    static int process (jack_nframes_t frames, void* self)
    {
        auto& flood = *static_cast<Flood*> (self);
        flood.cycleStartNs.store (nowNs(), std::memory_order_release);
        auto* buffer = jack_port_get_buffer (flood.port, frames);
        jack_midi_clear_buffer (buffer);
        const double perFrame = flood.rate / jack_get_sample_rate (flood.client);
        for (jack_nframes_t frame = 0; frame < frames; ++frame)
        {
            flood.due += perFrame;
            for (; flood.due >= 1.0; flood.due -= 1.0)
            {
                const auto count = flood.sent.load (std::memory_order_relaxed);
                const unsigned char cc[3] = {0xb0, 1, (unsigned char) (count & 0x7f)};
                if (jack_midi_event_write (buffer, frame, cc, 3) == 0)
                    flood.sent.store (count + 1, std::memory_order_relaxed);
            }
        }
        return 0;
    }

    static int xrun (void* self)
    {
        ++static_cast<Flood*> (self)->xruns;
        return 0;
    }
};

/** Listens to stream 1's output, so that JACK runs it after stream 1, which runs after the
    flood: the time from the flood's turn to its own is what stream 1 took (with any client
    that JACK ran between, such as the other streams). */
struct Probe
{
    const Flood* flood = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<float> microseconds = std::vector<float> (maxTimedCycles);
    std::atomic<size_t> cycles{0};

    static int process (jack_nframes_t, void* self)
    {
        auto& probe = *static_cast<Probe*> (self);
        const auto elapsedNs = nowNs() - probe.flood->cycleStartNs.load (std::memory_order_acquire);
        const auto n = probe.cycles.load (std::memory_order_relaxed);
        if (n < probe.microseconds.size())
        {
            probe.microseconds[n] = (float) elapsedNs * 1.0e-3f;
            probe.cycles.store (n + 1, std::memory_order_release);
        }
        return 0;
    }
};

jack_client_t* open (const char* name)
{
    jack_status_t status{};
    return jack_client_open (name, JackNoStartServer, &status);
}

int run (double rate, int seconds)
{
    Flood flood;
    Probe probe;
    flood.rate = rate;
    probe.flood = &flood;
    flood.client = open ("tevalon-midi-flood");
    probe.client = open ("tevalon-cycle-probe");
    if (flood.client == nullptr || probe.client == nullptr)
        return 1;
    flood.port = jack_port_register (flood.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.port = jack_port_register (probe.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (flood.client, Flood::process, &flood);
    jack_set_xrun_callback (flood.client, Flood::xrun, &flood);
    jack_set_process_callback (probe.client, Probe::process, &probe);
    if (jack_activate (flood.client) != 0 || jack_activate (probe.client) != 0 ||
        jack_connect (flood.client, jack_port_name (flood.port), streamMidiPort) != 0 ||
        jack_connect (probe.client, streamOutput, jack_port_name (probe.port)) != 0)
        return 1;

    std::printf ("%6s %10s %6s %9s\n", "t(s)", "sent", "xruns", "dsp(%)");
    float maxLoad = 0.0f;
    for (int t = 1; t <= seconds; ++t)
    {
        std::this_thread::sleep_for (std::chrono::seconds (1));
        const float load = jack_cpu_load (flood.client);
        maxLoad = std::max (maxLoad, load);
        if (t % 5 == 0)
            std::printf ("%6d %10ld %6ld %9.2f\n", t, flood.sent.load(), flood.xruns.load(), load);
        std::fflush (stdout);
    }
    jack_deactivate (flood.client);
    jack_deactivate (probe.client);

    std::vector<float> times (probe.microseconds.begin(),
                              probe.microseconds.begin() + (std::ptrdiff_t) probe.cycles.load());
    std::sort (times.begin(), times.end());
    double sum = 0.0;
    for (auto t : times)
        sum += t;
    const auto at = [&times] (double q) { return times.empty() ? 0.0f : times[(size_t) (q * (times.size() - 1))]; };
    std::printf ("sent %ld controller messages in %d s (%.0f/s), xruns %ld, max DSP load %.2f %%\n", flood.sent.load(),
                 seconds, flood.sent.load() / (double) seconds, flood.xruns.load(), maxLoad);
    std::printf ("flood to probe (stream 1 between), %zu cycles: mean %.0f us, median %.0f, 99th %.0f, max %.0f "
                 "(period %.0f us)\n",
                 times.size(), times.empty() ? 0.0 : sum / (double) times.size(), at (0.5), at (0.99), at (1.0),
                 1.0e6 * jack_get_buffer_size (flood.client) / jack_get_sample_rate (flood.client));
    jack_client_close (flood.client);
    jack_client_close (probe.client);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode (argc > 1 ? argv[1] : "");
    if (mode == "graph" && argc > 2)
        return printGraph (argv[2]);
    if (mode == "run" && argc > 3)
        return run (juce::String (argv[2]).getDoubleValue(), juce::String (argv[3]).getIntValue());
    std::fputs ("usage: tevalon_midi_flood graph SYNTH.vst3 | run RATE SECONDS\n", stderr);
    return 2;
}
