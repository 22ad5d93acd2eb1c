#pragma once

#include <juce_core/juce_core.h>

namespace tevalon
{
/** MIDI that a stream's device delivers inside its own audio callback, each event at its
    sample within the block (a JACK client's MIDI input port): valid only during the callback
    it belongs to, so the player reads it there, once per device block. A device manager
    whose devices have such MIDI implements this, and the player is given it
    (StreamPlayer::setDeviceMidiSource). */
class DeviceMidiSource
{
public:
    /** Takes the events one at a time. */
    class Events
    {
    public:
        /** An event at samplePosition within the block; its bytes are valid during the call. */
        virtual void take (int samplePosition, const juce::uint8* data, int numBytes) noexcept = 0;

    protected:
        ~Events() = default;
    };

    virtual ~DeviceMidiSource() = default;

    /** Audio thread, inside the device's callback for a block of numSamples: hands the block's
        events to `events` in their order. Takes no lock, allocates nothing, makes no system
        call. */
    virtual void readBlockMidi (int numSamples, Events& events) noexcept = 0;
};
} // namespace tevalon
