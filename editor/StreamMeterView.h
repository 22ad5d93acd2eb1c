#pragma once

#include "graph/StreamMeter.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tevalon
{
/** A stream's meters in its column's label row: the load and over-run count at the right
    (red for a few seconds after a high load or a new over-run), and below, a peak bar per
    output channel with a short hold. An event of the stream (an isolated plug-in that crashed,
    stopped responding or restarted) takes the bars' row for eventSeconds, or until the next
    event: one line, red while it tells of a fault. Refreshed about 25 times a second,
    repainting only itself and only when something it shows changed. */
class StreamMeterView : public juce::Component, private juce::Timer
{
public:
    static constexpr int refreshHz = 25;
    static constexpr double holdSeconds = 1.5;
    static constexpr float floorDb = -60.0f;
    /** Left free for the output-device label laid over the row. */
    static constexpr int labelWidth = 155;
    /** Long enough to be read when it catches the eye; the node's box keeps showing a fault. */
    static constexpr double eventSeconds = 10.0;

    /** Both must outlive the view. */
    StreamMeterView (StreamMeter& meter, juce::AudioDeviceManager& devices);
    ~StreamMeterView() override;

    /** Takes one reading, as the timer does; `seconds` since the previous one. */
    void takeReading (double seconds);

    const LoadDisplayState& getLoad() const noexcept { return load; }
    /** Shown level and held peak of a channel, linear. */
    float levelOf (int channel) const;
    float heldPeakOf (int channel) const;
    int numChannelsShown() const noexcept { return (int) bars.size(); }

    /** Shows an event's line from now on, in place of any earlier one; red when it tells of a
        fault. */
    void showEvent (const juce::String& line, bool isFault);
    /** The event line shown now; empty when none is. */
    const juce::String& getEventLine() const noexcept { return eventLine; }
    bool eventIsFault() const noexcept { return eventFault; }

    void paint (juce::Graphics& g) override;

private:
    struct Bar
    {
        float level = 0.0f, held = 0.0f;
        double heldFor = 0.0;
    };

    void timerCallback() override;
    int deviceXRuns() const;
    float barWidthFor (float level) const;
    void ageEvent (double seconds);

    StreamMeter& meter;
    juce::AudioDeviceManager& deviceManager;
    LoadDisplayState load;
    std::vector<Bar> bars;
    juce::String shownText;
    bool shownAlarm = false;
    double lastReadingTime = 0.0;
    juce::String eventLine;
    bool eventFault = false;
    double eventShownFor = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StreamMeterView)
};
} // namespace tevalon
