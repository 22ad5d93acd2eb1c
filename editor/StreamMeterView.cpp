/*
 * Turns readings of a stream's meter into a load text, falling peak bars and a passing event line.
 * A timer drives takeReading, which advances the load display, the bars and the event's age by the
 * time that really elapsed, and asks for a repaint when the drawing would differ. Painting only
 * reads the stored state. While an event covers the bars their levels are still updated, so they
 * come back current.
 */
#include "StreamMeterView.h"

#include <cmath>

namespace tevalon
{
namespace
{
constexpr juce::uint32 textColour = 0xffffffff;
constexpr juce::uint32 alarmColour = 0xffff3030;
constexpr juce::uint32 barColour = 0xff30c030;
constexpr juce::uint32 hotBarColour = 0xffe0c000;
constexpr juce::uint32 holdColour = 0xffffffff;
constexpr juce::uint32 trackColour = 0xff404040;

constexpr int textHeight = 20;
constexpr int inset = 5;
/** A shown level falls by this much per second when the signal drops. */
constexpr float fallDbPerSecond = 24.0f;

// Silence gives floorDb instead of minus infinity, so the results can be subtracted from and
// mapped to pixels.
float toDb (float level)
{
    return juce::Decibels::gainToDecibels (level, StreamMeterView::floorDb);
}
} // namespace

StreamMeterView::StreamMeterView (StreamMeter& m, juce::AudioDeviceManager& devices)
    : meter (m), deviceManager (devices)
{
    setInterceptsMouseClicks (false, false);
    // Set before the timer starts, so that the first tick measures from construction and not from
    // zero.
    lastReadingTime = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    startTimerHz (refreshHz);
}

StreamMeterView::~StreamMeterView()
{
    stopTimer();
}

int StreamMeterView::deviceXRuns() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // JUCE reports -1 when a device can't count over-runs; that, like having no device, becomes 0.
    return device != nullptr ? juce::jmax (0, device->getXRunCount()) : 0;
}

void StreamMeterView::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    takeReading (now - lastReadingTime);
    lastReadingTime = now;
}

void StreamMeterView::takeReading (double seconds)
{
    load.advance (meter.takeLoad(), meter.overrunsWithDevice (deviceXRuns()), seconds);

    // Compared before the resize, since a new channel count needs a repaint even when the widths
    // stay equal.
    bool barsChanged = (int) bars.size() != meter.numChannels();
    bars.resize ((size_t) meter.numChannels());
    for (size_t channel = 0; channel < bars.size(); ++channel)
    {
        auto& bar = bars[channel];
        const float peak = meter.takePeak ((int) channel);
        // Falls evenly in decibels: after 0.04 s a level of 1.0 has dropped 0.96 dB, to about 0.9.
        // At floorDb the gain becomes exactly 0.
        const float fallen =
            juce::Decibels::decibelsToGain (toDb (bar.level) - fallDbPerSecond * (float) seconds, floorDb);
        const float level = juce::jmax (peak, fallen);

        bar.heldFor += seconds;
        float held = bar.held;
        // An equal or higher peak restarts the hold; once the hold runs out, the mark drops to the
        // latest peak, not to the falling level.
        if (peak >= held || bar.heldFor > holdSeconds)
        {
            held = peak;
            bar.heldFor = 0.0;
        }
        // Compares rounded pixel widths, so changes too small to see cost no repaint. It must come
        // before the old values are overwritten.
        barsChanged = barsChanged || barWidthFor (level) != barWidthFor (bar.level) ||
                      barWidthFor (held) != barWidthFor (bar.held);
        bar.level = level;
        bar.held = held;
    }

    ageEvent (seconds);

    const auto text = load.text();
    if (barsChanged || text != shownText || load.isAlarmed() != shownAlarm)
    {
        shownText = text;
        shownAlarm = load.isAlarmed();
        repaint();
    }
}

void StreamMeterView::showEvent (const juce::String& line, bool isFault)
{
    eventLine = line;
    eventFault = isFault;
    // Restarting the age gives a line that replaces another its full time.
    eventShownFor = 0.0;
    repaint();
}

void StreamMeterView::ageEvent (double seconds)
{
    if (eventLine.isEmpty())
        return;
    eventShownFor += seconds;
    if (eventShownFor >= eventSeconds)
    {
        eventLine.clear();
        repaint();
    }
}

float StreamMeterView::levelOf (int channel) const
{
    return juce::isPositiveAndBelow (channel, (int) bars.size()) ? bars[(size_t) channel].level : 0.0f;
}

float StreamMeterView::heldPeakOf (int channel) const
{
    return juce::isPositiveAndBelow (channel, (int) bars.size()) ? bars[(size_t) channel].held : 0.0f;
}

float StreamMeterView::barWidthFor (float level) const
{
    const float width = (float) juce::jmax (0, getWidth() - 2 * inset);
    // Maps floorDb to 0 and 0 dB to the full width: in a view 200 wide, 0.5 (about -6 dB) gives
    // 171 of 190 pixels.
    return std::round (width * juce::jmap (toDb (level), floorDb, 0.0f, 0.0f, 1.0f));
}

void StreamMeterView::paint (juce::Graphics& g)
{
    const auto textArea =
        getLocalBounds().withTrimmedLeft (labelWidth).withTrimmedRight (inset).withHeight (textHeight);
    g.setColour (juce::Colour (shownAlarm ? alarmColour : textColour));
    g.setFont (juce::Font (11.0f, shownAlarm ? juce::Font::bold : juce::Font::plain));
    g.drawText (shownText, textArea, juce::Justification::centredRight, false);

    if (eventLine.isNotEmpty())
    {
        // The whole width: the device label lies over the left of the text row, not this one.
        const auto row = getLocalBounds().withTrimmedTop (textHeight).reduced (inset, 0);
        g.setColour (juce::Colour (eventFault ? alarmColour : textColour));
        g.setFont (juce::Font (11.0f, eventFault ? juce::Font::bold : juce::Font::plain));
        g.drawFittedText (eventLine, row, juce::Justification::centredLeft, 1, 0.8f);
        return;
    }

    if (bars.empty())
        return;

    auto barArea = getLocalBounds().withTrimmedTop (textHeight + 1).reduced (inset, 1).toFloat();
    // Bars are at least one pixel high, so with many channels the area runs out and the loop below
    // stops early: a view 32 high has 9 pixels for bars, and of 12 channels the first 9 show.
    const float barHeight = juce::jmax (1.0f, barArea.getHeight() / (float) bars.size());
    g.setColour (juce::Colour (trackColour));
    g.fillRect (barArea);

    for (auto& bar : bars)
    {
        auto row = barArea.removeFromTop (barHeight);
        if (row.getHeight() <= 0.0f)
            break;
        const auto shown = row.reduced (0.0f, barHeight > 2.0f ? 0.5f : 0.0f);
        // Red from full scale up, yellow above -6 dB (about 0.5), green below.
        g.setColour (juce::Colour (bar.level >= 1.0f          ? alarmColour
                                   : toDb (bar.level) > -6.0f ? hotBarColour
                                                              : barColour));
        g.fillRect (shown.withWidth (barWidthFor (bar.level)));
        if (bar.held > 0.0f)
        {
            g.setColour (juce::Colour (bar.held >= 1.0f ? alarmColour : holdColour));
            // The mark's right edge lies at the held width; the limit keeps it from starting left
            // of the track when that is under 2 pixels.
            g.fillRect (shown.withX (shown.getX() + juce::jmax (0.0f, barWidthFor (bar.held) - 2.0f)).withWidth (2.0f));
        }
    }
}
} // namespace tevalon
