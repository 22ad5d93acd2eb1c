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

    /** The over-runs the server has reported to this client so far: a cycle it dropped may
        have lost what was sent in it. */
    int xruns() const { return xrunCount.load(); }

private:
    static int process (jack_nframes_t frames, void* self);
    static int xrun (void* self);

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<int> xrunCount{0};
    std::array<juce::uint8, 3> pending{};
    int pendingFrame = 0;
    std::atomic<bool> hasPending{false};
    std::atomic<std::int64_t> sentAt{-1};
};

/** A JACK client of the test's own with one audio input "in", recording it from the start of
    a cycle, with the frame time of every sample. */
class JackRecorder
{
public:
    struct Recording
    {
        std::vector<float> samples;
        // Each sample's JACK frame time: a cycle the server skipped (an over-run) leaves a gap.
        std::vector<std::int64_t> frames;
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
    std::vector<float> samples;       // sized before `recording` is set
    std::vector<std::int64_t> frames; // the same
    std::atomic<bool> recording{false};
    std::atomic<size_t> recorded{0};
};
} // namespace tevalon::test
