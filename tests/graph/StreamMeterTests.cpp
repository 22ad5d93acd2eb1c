// The measurements a stream's player makes for its meters, and the load display's smoothing
// and alarm, with block times and levels given exactly.
#include "graph/StreamMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tevalon::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms

// The meter takes durations in high-resolution ticks, whose length depends on the machine, so
// tests state seconds and convert.
juce::int64 ticksOf (double seconds)
{
    return juce::Time::secondsToHighResolutionTicks (seconds);
}

/** A block of two channels, the first at a level (its sign alternating), the second silent. */
struct Outputs
{
    explicit Outputs (float level) : left ((size_t) block), right ((size_t) block, 0.0f)
    {
        // Only sample 7 reaches the full level, and its odd index makes it negative. At level 0.8
        // it is -0.8 while the others are 0.4 or -0.4, so a peak that ignored the sign would read
        // 0.4.
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = (i % 2 == 0 ? level : -level) * (i == 7 ? 1.0f : 0.5f);
    }
    std::vector<float> left, right;
    // These point into this object's own vectors, which must be declared first and not resized. A
    // copy would still point at the original's samples.
    const float* channels[2]{left.data(), right.data()};
};
} // namespace

TEST (StreamMeter, LoadIsTheShareOfThePeriodSinceTheLastReading)
{
    StreamMeter meter;
    Outputs outputs (0.0f);
    EXPECT_EQ (meter.takeLoad(), 0.0) << "no block yet";

    meter.noteBlock (ticksOf (0.002), outputs.channels, 2, block, rate);
    meter.noteBlock (ticksOf (0.004), outputs.channels, 2, block, rate);
    // The two blocks took 2 + 4 ms out of two 10 ms periods, so the load is 6 / 20 = 0.3.
    EXPECT_NEAR (meter.takeLoad(), 0.3, 1.0e-3);
    EXPECT_EQ (meter.takeLoad(), 0.0) << "taken";
    EXPECT_EQ (meter.overruns(), 0);
}

TEST (StreamMeter, BlocksLongerThanTheirPeriodAreOverrunsAddedToTheDevicesSinceStart)
{
    StreamMeter meter;
    Outputs outputs (0.0f);
    meter.noteBlock (ticksOf (0.011), outputs.channels, 2, block, rate);
    meter.noteBlock (ticksOf (0.009), outputs.channels, 2, block, rate);
    meter.noteBlock (ticksOf (0.030), outputs.channels, 2, block, rate);
    // The 11 ms and 30 ms blocks exceed the 10 ms period. The 30 ms one counts once, though it
    // spans three periods.
    EXPECT_EQ (meter.overruns(), 2);

    // The device's count at the start, 7, becomes the baseline. A later device count of 10 adds 3
    // to the meter's own 1, giving 4.
    meter.restart (7);
    EXPECT_EQ (meter.overruns(), 0);
    meter.noteBlock (ticksOf (0.011), outputs.channels, 2, block, rate);
    EXPECT_EQ (meter.overrunsWithDevice (7), 1);
    EXPECT_EQ (meter.overrunsWithDevice (10), 4);
}

TEST (StreamMeter, PeaksHoldTheLargestMagnitudeUntilTaken)
{
    StreamMeter meter;
    Outputs loud (0.8f), soft (0.1f);
    meter.noteBlock (0, loud.channels, 2, block, rate);
    // The softer block comes second, so a meter that kept only the latest block would read 0.1.
    meter.noteBlock (0, soft.channels, 2, block, rate);
    EXPECT_EQ (meter.numChannels(), 2);
    EXPECT_FLOAT_EQ (meter.takePeak (0), 0.8f) << "the negative full-level sample counts";
    EXPECT_EQ (meter.takePeak (1), 0.0f);
    EXPECT_EQ (meter.takePeak (0), 0.0f) << "taken";
    // This index is one past the last metered channel and reads as silence.
    EXPECT_EQ (meter.takePeak (StreamMeter::maxChannels), 0.0f);

    // A device with more channels than are metered, and a missing channel pointer.
    std::vector<const float*> many ((size_t) StreamMeter::maxChannels + 8, loud.channels[0]);
    // The missing channel still counts as a channel, but its peak stays at 0.
    many[1] = nullptr;
    meter.noteBlock (0, many.data(), (int) many.size(), block, rate);
    EXPECT_EQ (meter.numChannels(), StreamMeter::maxChannels);
    EXPECT_EQ (meter.takePeak (1), 0.0f);
    EXPECT_FLOAT_EQ (meter.takePeak (StreamMeter::maxChannels - 1), 0.8f);
}

TEST (LoadDisplay, SmoothsOverAboutASecond)
{
    LoadDisplayState state;
    // A first reading of 0 gives the smoothing a known start. One second at 0.5 then reaches 0.5 *
    // 0.632 = 0.316, shown as 32%, followed by the over-run count.
    state.advance (0.0, 0, 0.04);
    for (int i = 0; i < 25; ++i) // one second of readings at 25 Hz
        state.advance (0.5, 0, 0.04);
    EXPECT_NEAR (state.smoothedLoad(), 0.5 * (1.0 - std::exp (-1.0)), 0.01);
    EXPECT_EQ (state.text(), juce::String::fromUTF8 ("32% \xc2\xb7 0"));
}

TEST (LoadDisplay, AHighLoadOrANewOverrunAlarmsForAFewSeconds)
{
    LoadDisplayState state;
    state.advance (0.1, 0, 0.04);
    EXPECT_FALSE (state.isAlarmed());

    state.advance (0.1, 1, 0.04);
    EXPECT_TRUE (state.isAlarmed()) << "a new over-run";
    // The two steps reach 2.9 and then 3.1 seconds after the over-run, so the alarm must end
    // between them.
    state.advance (0.1, 1, 2.9);
    EXPECT_TRUE (state.isAlarmed()) << "still within the few seconds";
    state.advance (0.1, 1, 0.2);
    EXPECT_FALSE (state.isAlarmed()) << "the same count is no new over-run";

    // After a 0.04 s step the smoothed load would still be near 0.1, too low for an alarm. The
    // over-run count stays at 1, so only the load can raise this one.
    state.advance (0.95, 1, 10.0); // a long gap weighs the new reading fully
    EXPECT_TRUE (state.isAlarmed()) << "over 80 %";
    EXPECT_EQ (state.overruns(), 1);
}
} // namespace tevalon::test
