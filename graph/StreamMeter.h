#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace tevalon
{
/** What a stream's player measures of each block for the screen: the time the block took
    against the time the block stands for, the blocks that took longer than that, and the
    peak of every output channel.

    The audio thread writes only atomics (no lock, no allocation); the message thread takes
    readings from them. One audio thread and one reader at a time. */
class StreamMeter
{
public:
    static constexpr int maxChannels = 32;

    //==============================================================================
    // Audio thread.

    /** Runs one block through `process` and measures it and the outputs it left. */
    template <typename Process>
    void meterBlock (Process&& process, const float* const* outputs, int numOutputs, int numSamples,
                     double sampleRate) noexcept
    {
        const auto start = juce::Time::getHighResolutionTicks();
        process();
        const auto elapsed = juce::Time::getHighResolutionTicks() - start;
        noteBlock (elapsed, outputs, numOutputs, numSamples, sampleRate);
    }

    void noteBlock (juce::int64 elapsedTicks, const float* const* outputs, int numOutputs, int numSamples,
                    double sampleRate) noexcept;

    //==============================================================================
    // Message thread.

    /** Starts counting again (the device (re)started); the device's own over-run count at
        that moment is the base its later counts are taken from. */
    void restart (int deviceXRunsNow) noexcept;

    /** The share of the callback period spent processing, since the last call, 0..; 0 when
        no block came. */
    double takeLoad() noexcept;

    /** Blocks that took longer than their period since restart. */
    int overruns() const noexcept { return blocksOverrun.load (std::memory_order_relaxed); }

    /** Over-runs including the device's own, given its count now. */
    int overrunsWithDevice (int deviceXRunsNow) const noexcept;

    /** The highest absolute sample of a channel since the last call (0 past the channels). */
    float takePeak (int channel) noexcept;

    /** The output channels of the last block, at most maxChannels. */
    int numChannels() const noexcept { return channels.load (std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> busyTicks{0}, periodTicks{0};
    std::atomic<int> blocksOverrun{0}, channels{0}, deviceXRunsAtStart{0};
    std::array<std::atomic<float>, maxChannels> peaks{};
};

/** The load and over-run display's state, advanced at the screen's rate: the load smoothed
    over about a second, and the alarm that stays on for a few seconds after the load went
    above 80 % or a new over-run came. */
class LoadDisplayState
{
public:
    static constexpr double smoothingSeconds = 1.0;
    static constexpr double alarmLoad = 0.8;
    static constexpr double alarmSeconds = 3.0;

    /** One reading, taken `secondsSinceLast` after the previous one. */
    void advance (double load, int overrunsNow, double secondsSinceLast) noexcept;

    double smoothedLoad() const noexcept { return load; }
    int overruns() const noexcept { return overrunCount; }
    bool isAlarmed() const noexcept { return alarmLeft > 0.0; }

    /** "12% · 0": the load in percent and the over-runs. */
    juce::String text() const;

private:
    double load = 0.0, alarmLeft = 0.0;
    int overrunCount = 0;
    bool first = true;
};
} // namespace tevalon
