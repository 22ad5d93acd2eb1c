/*
 * Runs a check in a forked child, so that a hang, a crash or runaway memory ends only that child.
 * The child sets its own limits, then turns the check's result or a std::bad_alloc into an exit
 * code. The parent waits for it and maps that code, or the signal that ended the child, to an
 * outcome.
 */
#include "BoundedRun.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tevalon::test
{
namespace
{
constexpr int exitPassed = 0, exitFailed = 1, exitOutOfMemory = 3;

/** The address space this process already uses, in bytes. */
long long currentAddressSpace()
{
    long long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }
    return pages * (long long) sysconf (_SC_PAGESIZE);
}

[[noreturn]] void runChild (const std::function<bool()>& check, int seconds, int megabytes)
{
    // RLIMIT_AS caps the whole address space, so the allowance is added to what the fork
    // inherited: with 300 MB mapped and 64 allowed, the limit is 364 MB.
    const rlimit limit{(rlim_t) (currentAddressSpace() + (long long) megabytes * 1024 * 1024),
                       (rlim_t) (currentAddressSpace() + (long long) megabytes * 1024 * 1024)};
    setrlimit (RLIMIT_AS, &limit);
    alarm ((unsigned int) seconds);
    try
    {
        _exit (check() ? exitPassed : exitFailed);
    }
    catch (const std::bad_alloc&)
    {
        _exit (exitOutOfMemory);
    }
}
} // namespace

std::ostream& operator<< (std::ostream& stream, BoundedOutcome outcome)
{
    // Indexed by the enum's value, so the order must match BoundedOutcome.
    constexpr const char* names[] = {"passed", "failed", "crashed", "out of time", "out of memory"};
    return stream << names[(int) outcome];
}

BoundedOutcome runBounded (const std::function<bool()>& check, int seconds, int megabytes)
{
    std::fflush (nullptr);
    const pid_t child = fork();
    if (child == 0)
        runChild (check, seconds, megabytes);
    if (child < 0)
        return BoundedOutcome::crashed;

    int status = 0;
    // A signal handled during the wait makes waitpid fail with EINTR although the child still
    // runs, so wait again.
    while (waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return BoundedOutcome::crashed;
    if (WIFSIGNALED (status))
        return WTERMSIG (status) == SIGALRM ? BoundedOutcome::outOfTime : BoundedOutcome::crashed;
    switch (WEXITSTATUS (status))
    {
        case exitPassed: return BoundedOutcome::passed;
        case exitFailed: return BoundedOutcome::failed;
        case exitOutOfMemory: return BoundedOutcome::outOfMemory;
        default: return BoundedOutcome::crashed;
    }
}
} // namespace tevalon::test
