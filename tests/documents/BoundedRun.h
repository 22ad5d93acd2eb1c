#pragma once

#include <functional>
#include <ostream>

namespace tevalon::test
{
enum class BoundedOutcome
{
    passed,     // the check returned true
    failed,     // the check returned false
    crashed,    // the child ended by a signal other than the alarm, or with an odd code
    outOfTime,  // the child was still running when its seconds were up
    outOfMemory // the check needed more than its megabytes
};

std::ostream& operator<< (std::ostream& stream, BoundedOutcome outcome);

/** Runs the check in a forked child that may use at most the given seconds and megabytes
    beyond what this process already has, so that a reader that hangs or grows without bound
    fails one test instead of stopping the whole run. The check must not use gtest. */
BoundedOutcome runBounded (const std::function<bool()>& check, int seconds, int megabytes);
} // namespace tevalon::test
