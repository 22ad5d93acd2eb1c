#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tevalon
{
/** A status line that shows the tooltip of whatever the mouse is over. Placed in a stream's
    column, it shows only the tips of its own column (the component it lies in), so that the
    four columns' lines do not all repeat the same tip. */
class TooltipBar : public juce::Component, private juce::Timer
{
public:
    static constexpr int periodMs = 100;

    TooltipBar();
    ~TooltipBar() override;

    const juce::String& getTip() const noexcept { return tip; }

    /** Looks at what is under the mouse now; the timer calls this every period. */
    void updateTip();

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override { updateTip(); }
    juce::String tipUnderMouse() const;

    juce::String tip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TooltipBar)
};
} // namespace tevalon
