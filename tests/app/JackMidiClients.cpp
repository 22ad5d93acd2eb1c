/*
 * Runs two small JACK clients whose process callbacks exchange data with the test thread through
 * atomics, without locks. The sender hands one pending message to the callback and waits for the
 * callback to take it; the recorder's callback fills buffers sized at construction until they are
 * full or recording ends. Both stamp their cycles with JACK's frame time, so a recorded sample's
 * frame minus a send's result is the delay in frames. A client that can't be set up is left null,
 * which isOpen() reports.
 */
#include "JackMidiClients.h"

#include "support/MessagePump.h"

#include <jack/midiport.h>

namespace tevalon::test
{
namespace
{
jack_client_t* openClient (const char* name)
{
    jack_status_t status{};
    // With JackNoStartServer this fails with null when no server runs, instead of launching one.
    return jack_client_open (name, JackNoStartServer, &status);
}

juce::String fullName (jack_port_t* port)
{
    return port != nullptr ? juce::String (jack_port_name (port)) : juce::String();
}

constexpr int waitMs = 2000;
} // namespace

//==============================================================================
JackMidiSender::JackMidiSender() : client (openClient ("tevalon-test-midi"))
{
    if (client == nullptr)
        return;
    port = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // Callbacks must be set before activation, since JACK may call process as soon as the client
    // is active.
    if (port == nullptr || jack_set_process_callback (client, process, this) != 0 ||
        jack_set_xrun_callback (client, xrun, this) != 0 || jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

int JackMidiSender::xrun (void* self)
{
    ++static_cast<JackMidiSender*> (self)->xrunCount;
    return 0;
}

JackMidiSender::~JackMidiSender()
{
    if (client != nullptr)
        jack_client_close (client);
}

juce::String JackMidiSender::outputPort() const
{
    return fullName (port);
}

std::int64_t JackMidiSender::send (const std::array<juce::uint8, 3>& message, int frame)
{
    pending = message;
    pendingFrame = frame;
    sentAt = -1;
    // Set last: the release makes the message and frame visible to the callback that acquires the
    // flag.
    hasPending.store (true, std::memory_order_release);
    pumpUntil ([this] { return ! hasPending.load(); }, waitMs);
    // Taking the flag back withdraws a message no cycle took, so it can't go out later. A frame at
    // or past the cycle length ends here too, with -1.
    return hasPending.exchange (false) ? -1 : sentAt.load();
}

int JackMidiSender::process (jack_nframes_t frames, void* self)
{
    auto& sender = *static_cast<JackMidiSender*> (self);
    auto* buffer = jack_port_get_buffer (sender.port, frames);
    // JACK requires this in every cycle, also when there is nothing to send.
    jack_midi_clear_buffer (buffer);
    if (sender.hasPending.load (std::memory_order_acquire) && (jack_nframes_t) sender.pendingFrame < frames)
    {
        jack_midi_event_write (buffer, (jack_nframes_t) sender.pendingFrame, sender.pending.data(),
                               sender.pending.size());
        // Stored before the flag drops, so send() never wakes to the old -1.
        sender.sentAt = (std::int64_t) jack_last_frame_time (sender.client);
        sender.hasPending.store (false, std::memory_order_release);
    }
    return 0;
}

//==============================================================================
JackRecorder::JackRecorder (int maxSamples)
    : client (openClient ("tevalon-test-recorder")), samples ((size_t) maxSamples), frames ((size_t) maxSamples)
{
    if (client == nullptr)
        return;
    port = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (port == nullptr || jack_set_process_callback (client, process, this) != 0 || jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

JackRecorder::~JackRecorder()
{
    if (client != nullptr)
        jack_client_close (client);
}

juce::String JackRecorder::inputPort() const
{
    return fullName (port);
}

void JackRecorder::start()
{
    recording = false;
    // Lets a cycle under way see the old flag before the counts go back.
    pumpMessages (20);
    // Must precede the flag, or a cycle could append after the previous recording's samples.
    recorded = 0;
    recording.store (true, std::memory_order_release);
}

bool JackRecorder::waitFor (int numSamples)
{
    // Asking for more than maxSamples can only time out.
    return pumpUntil ([this, numSamples] { return recorded.load() >= (size_t) numSamples; }, waitMs);
}

JackRecorder::Recording JackRecorder::stop()
{
    recording = false;
    pumpMessages (20);
    Recording result;
    const auto count = (std::ptrdiff_t) recorded.load();
    result.samples.assign (samples.begin(), samples.begin() + count);
    result.frames.assign (frames.begin(), frames.begin() + count);
    return result;
}

int JackRecorder::process (jack_nframes_t frames, void* self)
{
    auto& recorder = *static_cast<JackRecorder*> (self);
    if (! recorder.recording.load (std::memory_order_acquire))
        return 0;

    const auto* input = static_cast<const float*> (jack_port_get_buffer (recorder.port, frames));
    const auto done = recorder.recorded.load (std::memory_order_relaxed);
    const auto cycleStart = (std::int64_t) jack_last_frame_time (recorder.client);
    // The last cycle is cut to the room left: with 1000 samples and 768 done, 232 of 256 are kept,
    // then 0.
    const auto count = std::min ((size_t) frames, recorder.samples.size() - done);
    std::copy (input, input + count, recorder.samples.begin() + (std::ptrdiff_t) done);
    for (size_t i = 0; i < count; ++i)
        recorder.frames[done + i] = cycleStart + (std::int64_t) i;
    // Published after the data, so a reader of the count finds that many samples and frames
    // written.
    recorder.recorded.store (done + count, std::memory_order_release);
    return 0;
}
} // namespace tevalon::test
