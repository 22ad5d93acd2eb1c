/* Each stream's JACK MIDI input. The framework's JACK device has no MIDI and keeps its client
   to itself; it loads libjack's functions through dlsym, so the device module gets our
   jack_client_open and jack_client_close (TevalonJackFunctions.h): the open of a stream's
   device registers a MIDI input port "midi_in" on that stream's client, and the close
   forgets the port before the client goes. The scans' clients get no port. Plain C, like
   the client name's header beside it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/** Streams 1 to this many can have a port. */
#define TEVALON_JACK_MIDI_MAX_STREAMS 16

    /** The port's name on the stream's client. */
    extern const char* const tevalon_jack_midi_port_name;

    /** The stream (1 and up) whose device the framework opens next; 0 for none. Set around
        the device's creation, on the message thread where the framework opens JACK clients. */
    void tevalon_jack_midi_set_opening_stream (int stream);

    /** One event of a cycle: its frame within the cycle, its bytes. */
    typedef struct
    {
        uint32_t frame;
        const unsigned char* data;
        size_t size;
    } TevalonJackMidiEvent;

    /** The stream's port buffer for the cycle under way, or null when the stream has no port.
        Only from the process callback of the stream's own client (its audio callback), with
        the cycle's frame count. Reads two atomics; no lock, no allocation, no system call. */
    void* tevalon_jack_midi_cycle_buffer (int stream, uint32_t frames);

    /** The events in such a buffer, and one of them by index (false when there is none). */
    uint32_t tevalon_jack_midi_event_count (void* cycleBuffer);
    int tevalon_jack_midi_event (void* cycleBuffer, uint32_t index, TevalonJackMidiEvent* event);

#ifdef __cplusplus
}
#endif
