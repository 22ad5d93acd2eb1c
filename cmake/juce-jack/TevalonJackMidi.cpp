#include "TevalonJackFunctions.h"
// Here dlsym is the real one, which the hook below calls.
#undef dlsym
#include "TevalonJackMidi.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>

namespace
{
using ClientOpen = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
using ClientClose = int (*) (jack_client_t*);
using PortRegister = jack_port_t* (*) (jack_client_t*, const char*, const char*, unsigned long, unsigned long);
using PortBuffer = void* (*) (jack_port_t*, jack_nframes_t);
using MidiEventCount = uint32_t (*) (void*);
using MidiEventGet = int (*) (jack_midi_event_t*, void*, uint32_t);

/** The libjack functions the hooks and the reads call, found on the framework's own handle
    when it first asks for a client function: on the message thread, before any client opens
    (the framework has no MIDI, so it never asks for the MIDI ones itself). */
struct Libjack
{
    ClientOpen open = nullptr;
    ClientClose close = nullptr;
    PortRegister registerPort = nullptr;
    PortBuffer portBuffer = nullptr;
    MidiEventCount eventCount = nullptr;
    MidiEventGet eventGet = nullptr;

    bool canRead() const noexcept
    {
        return registerPort != nullptr && portBuffer != nullptr && eventCount != nullptr && eventGet != nullptr;
    }
};
Libjack libjack;

/** A stream's port and the client it is on. Written on the message thread, while that client
    is inactive (the port before its client starts, the forgetting after it stopped), read
    by the client's process thread: the port's release store publishes what was found before
    it. A manager holds one device at a time, so a stream has one port at a time. */
struct StreamPort
{
    std::atomic<jack_client_t*> client{nullptr};
    std::atomic<jack_port_t*> port{nullptr};
};
std::array<StreamPort, TEVALON_JACK_MIDI_MAX_STREAMS + 1> streamPorts; // [0] unused

int openingStream = 0; // message thread

template <typename Function> Function find (void* handle, const char* name)
{
    return reinterpret_cast<Function> (dlsym (handle, name));
}

void addMidiPort (jack_client_t* client, int stream)
{
    if (! libjack.canRead())
        return;

    auto* port = libjack.registerPort (client, tevalon_jack_midi_port_name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port == nullptr)
        return;

    auto& slot = streamPorts[(size_t) stream];
    slot.client.store (client, std::memory_order_relaxed);
    slot.port.store (port, std::memory_order_release);
}

jack_client_t* openClient (const char* name, jack_options_t options, jack_status_t* status, ...)
{
    jack_client_t* client = nullptr;
    // The one variable argument JACK defines: the server's name, present with JackServerName.
    if ((options & JackServerName) != 0)
    {
        va_list rest;
        va_start (rest, status);
        const char* server = va_arg (rest, const char*);
        va_end (rest);
        client = libjack.open (name, options, status, server);
    }
    else
    {
        client = libjack.open (name, options, status);
    }

    if (client != nullptr && openingStream > 0)
        addMidiPort (client, openingStream);
    return client;
}

int closeClient (jack_client_t* client)
{
    for (auto& slot : streamPorts)
        if (client != nullptr && slot.client.load (std::memory_order_relaxed) == client)
        {
            slot.port.store (nullptr, std::memory_order_release);
            slot.client.store (nullptr, std::memory_order_relaxed);
        }
    return libjack.close (client);
}
} // namespace

extern "C" const char* const tevalon_jack_midi_port_name = "midi_in";

extern "C" void* tevalon_jack_dlsym (void* handle, const char* name)
{
    void* found = dlsym (handle, name);
    if (found == nullptr || name == nullptr)
        return found;

    if (std::strcmp (name, "jack_client_open") == 0)
    {
        libjack.open = reinterpret_cast<ClientOpen> (found);
        libjack.registerPort = find<PortRegister> (handle, "jack_port_register");
        libjack.portBuffer = find<PortBuffer> (handle, "jack_port_get_buffer");
        libjack.eventCount = find<MidiEventCount> (handle, "jack_midi_get_event_count");
        libjack.eventGet = find<MidiEventGet> (handle, "jack_midi_event_get");
        return reinterpret_cast<void*> (&openClient);
    }
    if (std::strcmp (name, "jack_client_close") == 0)
    {
        libjack.close = reinterpret_cast<ClientClose> (found);
        return reinterpret_cast<void*> (&closeClient);
    }
    return found;
}

extern "C" void tevalon_jack_midi_set_opening_stream (int stream)
{
    openingStream = (stream >= 1 && stream <= TEVALON_JACK_MIDI_MAX_STREAMS) ? stream : 0;
}

extern "C" void* tevalon_jack_midi_cycle_buffer (int stream, uint32_t frames)
{
    if (stream < 1 || stream > TEVALON_JACK_MIDI_MAX_STREAMS)
        return nullptr;
    auto* port = streamPorts[(size_t) stream].port.load (std::memory_order_acquire);
    return port != nullptr ? libjack.portBuffer (port, frames) : nullptr;
}

extern "C" uint32_t tevalon_jack_midi_event_count (void* cycleBuffer)
{
    return cycleBuffer != nullptr ? libjack.eventCount (cycleBuffer) : 0;
}

extern "C" int tevalon_jack_midi_event (void* cycleBuffer, uint32_t index, TevalonJackMidiEvent* event)
{
    jack_midi_event_t found{};
    if (cycleBuffer == nullptr || event == nullptr || libjack.eventGet (&found, cycleBuffer, index) != 0)
        return 0;
    event->frame = found.time;
    event->data = found.buffer;
    event->size = found.size;
    return 1;
}
