#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tevalon::test
{
/** A JACK client of the test's own, linked to libjack, with one MIDI output "midi_out": sends
    one short message at a chosen frame of a cycle, and tells which cycle that was. */
class JackMidiSender
{
public:
    JackMidiSender();
    ~JackMidiSender();

    bool isOpen() const { return client != nullptr; }
    juce::String outputPort() const;

    /** Sends the message at `frame` of the next cycle; that cycle's first frame (JACK's frame
        time), or -1 when no cycle took it within two seconds. */
    std::int64_t send (const std::array<juce::uint8, 3>& message, int frame);

private:
    static int process (jack_nframes_t frames, void* self);

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::array<juce::uint8, 3> pending{};
    int pendingFrame = 0;
    std::atomic<bool> hasPending{false};
    std::atomic<std::int64_t> sentAt{-1};
};

/** A JACK client of the test's own with one audio input "in", recording it from the start of
    a cycle. */
class JackRecorder
{
public:
    struct Recording
    {
        std::int64_t firstFrame = -1; // JACK's frame time of the first sample
        std::vector<float> samples;
    };

    explicit JackRecorder (int maxSamples);
    ~JackRecorder();

    bool isOpen() const { return client != nullptr; }
    juce::String inputPort() const;

    /** Records from the next cycle on, at most maxSamples. */
    void start();
    /** Waits until this many samples are recorded; false after two seconds. */
    bool waitFor (int numSamples);
    /** Ends the recording (after the cycle under way) and hands it over. */
    Recording stop();

private:
    static int process (jack_nframes_t frames, void* self);

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<float> samples; // sized before `recording` is set
    std::atomic<bool> recording{false};
    std::atomic<size_t> recorded{0};
    std::atomic<std::int64_t> firstFrame{-1};
};
} // namespace tevalon::test
