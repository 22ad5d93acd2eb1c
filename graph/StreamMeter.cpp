/*
 * Turns timed audio blocks into the figures of a load display. The audio thread adds each block's
 * duration and nominal period to running sums and raises the held peaks; the reader swaps sums and
 * peaks for zero, so a reading covers the time since the one before. Over-runs instead stay
 * counted until a restart. LoadDisplayState shares no data with the meter: its caller hands it a
 * load and an over-run count, from which it makes a smoothed value, an alarm and a line of text.
 */
#include "StreamMeter.h"

#include <cmath>

namespace tevalon
{
void StreamMeter::noteBlock (juce::int64 elapsedTicks, const float* const* outputs, int numOutputs, int numSamples,
                             double sampleRate) noexcept
{
    if (numSamples <= 0 || sampleRate <= 0.0)
        return;

    // The block's playing time in ticks: 480 samples at 48000 Hz are 0.01 s, so a hundredth of the
    // ticks in a second.
    const auto period =
        (juce::int64) ((double) numSamples / sampleRate * (double) juce::Time::getHighResolutionTicksPerSecond());
    busyTicks.fetch_add (elapsedTicks, std::memory_order_relaxed);
    periodTicks.fetch_add (period, std::memory_order_relaxed);
    if (elapsedTicks > period)
        blocksOverrun.fetch_add (1, std::memory_order_relaxed);

    const int metered = juce::jmin (numOutputs, maxChannels);
    channels.store (metered, std::memory_order_relaxed);
    for (int channel = 0; channel < metered; ++channel)
    {
        if (outputs[channel] == nullptr)
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax (outputs[channel], numSamples);
        const float peak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));

        // Raise the held value only; the reader takes it back to 0.
        auto& held = peaks[(size_t) channel];
        auto current = held.load (std::memory_order_relaxed);
        // A failed exchange reloads `current`, so the loop ends once this peak is stored or a
        // value at least as high is already held.
        while (peak > current && ! held.compare_exchange_weak (current, peak, std::memory_order_relaxed))
        {
        }
    }
}

void StreamMeter::restart (int deviceXRunsNow) noexcept
{
    busyTicks.store (0);
    periodTicks.store (0);
    blocksOverrun.store (0);
    deviceXRunsAtStart.store (deviceXRunsNow);
    for (auto& peak : peaks)
        peak.store (0.0f);
}

double StreamMeter::takeLoad() noexcept
{
    const auto period = periodTicks.exchange (0, std::memory_order_relaxed);
    const auto busy = busyTicks.exchange (0, std::memory_order_relaxed);
    return period > 0 ? (double) busy / (double) period : 0.0;
}

int StreamMeter::overrunsWithDevice (int deviceXRunsNow) const noexcept
{
    // Counts from the base taken at restart; a device count below that base adds 0 instead of
    // lowering the sum.
    return overruns() + juce::jmax (0, deviceXRunsNow - deviceXRunsAtStart.load (std::memory_order_relaxed));
}

float StreamMeter::takePeak (int channel) noexcept
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return 0.0f;
    return peaks[(size_t) channel].exchange (0.0f, std::memory_order_relaxed);
}

//==============================================================================
void LoadDisplayState::advance (double newLoad, int overrunsNow, double secondsSinceLast) noexcept
{
    // An exponential average whose time constant is the smoothing time, whatever the rate.
    const double weight = first ? 1.0 : 1.0 - std::exp (-juce::jmax (0.0, secondsSinceLast) / smoothingSeconds);
    // With readings 1 s apart the weight is 1 - 1/e, about 0.63, so a step from 0 to 1 shows as
    // 0.63. The first reading has weight 1 and is taken whole.
    load += (newLoad - load) * weight;
    first = false;

    // Time is taken off before the alarm is set again, so a new cause gets the full 3 seconds.
    alarmLeft = juce::jmax (0.0, alarmLeft - secondsSinceLast);
    if (load > alarmLoad || overrunsNow > overrunCount)
        alarmLeft = alarmSeconds;
    // Follows the count downwards too, so after a restart the first new over-run still raises the
    // alarm.
    overrunCount = overrunsNow;
}

juce::String LoadDisplayState::text() const
{
    return juce::String (juce::roundToInt (load * 100.0)) + "% " + juce::String::charToString (0x00b7) + " " +
           juce::String (overrunCount);
}
} // namespace tevalon
