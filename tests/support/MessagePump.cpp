/*
 * Runs JUCE's message loop in short slices, which has to happen on the message thread.
 */
#include "MessagePump.h"

#include <juce_events/juce_events.h>

namespace tevalon::test
{
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Tested before the clock, so a condition that already holds succeeds even with a timeout of
    // 0.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pumpMessages (5);
    }
    return true;
}
} // namespace tevalon::test
