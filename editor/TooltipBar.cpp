/*
 * Polls the mouse on a timer and draws the tip of the component under it as a single line of text,
 * repainting only when that text changes.
 */
#include "TooltipBar.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 tipColour = 0xff000000;
constexpr float fontHeightShare = 0.7f;
} // namespace

TooltipBar::TooltipBar()
{
    startTimer (periodMs);
}

TooltipBar::~TooltipBar()
{
    stopTimer();
}

juce::String TooltipBar::tipUnderMouse() const
{
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    auto* client = dynamic_cast<juce::TooltipClient*> (under);
    // A null component also gives a null client, so under is valid in the later tests. A held
    // button or a blocking modal yields an empty tip, which blanks the line.
    if (client == nullptr || under->isMouseButtonDown() || under->isCurrentlyBlockedByAnotherModalComponent())
        return {};

    const auto* column = getParentComponent();
    if (column != nullptr && ! column->isParentOf (under))
        return {};
    return client->getTooltip();
}

void TooltipBar::updateTip()
{
    auto newTip = tipUnderMouse();
    if (newTip != tip)
    {
        tip = std::move (newTip);
        repaint();
    }
}

void TooltipBar::paint (juce::Graphics& g)
{
    g.setFont (juce::Font ((float) getHeight() * fontHeightShare, juce::Font::bold));
    g.setColour (juce::Colour (tipColour));
    g.drawFittedText (tip, 10, 0, getWidth() - 12, getHeight(), juce::Justification::centredLeft, 1);
}
} // namespace tevalon
