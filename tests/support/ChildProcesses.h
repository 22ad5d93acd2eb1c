// What the tests see of this process's children and other processes, from /proc.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tevalon::test
{
/** This process's children that have not ended (a killed child not reaped yet has). */
std::vector<pid_t> runningChildren();

/** The scheduling policy (SCHED_OTHER, SCHED_FIFO, ...) of every thread of those children. */
std::vector<int> childThreadPolicies();

/** How many processes run the program file at this path. */
int processesRunning (const std::string& programPath);
} // namespace tevalon::test
