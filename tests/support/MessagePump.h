#pragma once

#include <functional>

namespace tevalon::test
{
/** Runs the message loop for a while, delivering pending async callbacks. */
void pumpMessages (int milliseconds = 20);

/** Runs the message loop until the condition holds or the time runs out. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000);
} // namespace tevalon::test
