#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <vector>

namespace tevalon
{
/** A child process that shares nothing with the program but what it is told on its command
    line: it runs in a process group of its own (so Ctrl+C in the program's terminal, which
    signals the program's group, does not reach it), with standard input, output and error
    on /dev/null and no other descriptor of the program open but those passed to it, and with the default handling
    of every signal. The program's side only: it starts, waits for and kills the child.
    One thread uses it; the child is killed and reaped when the object goes. */
class SpawnedChild
{
public:
    SpawnedChild() = default;
    ~SpawnedChild();

    /** Starts the program given first with the other arguments; false if it could not.
        Each descriptor given is the child's too, as descriptor 3, 4, ... in that order. */
    bool start (const juce::StringArray& arguments, const std::vector<int>& passedDescriptors = {});

    /** The running child's process id, or -1. */
    pid_t processId() const noexcept { return pid; }

    /** Waits up to timeoutMs (0: only looks) for the child to end; true once it has. */
    bool waitForExit (int timeoutMs);

    /** Ends the child at once and reaps it. */
    void kill();

    /** After the child ended: the signal that ended it, or 0 when it exited. */
    int endingSignal() const noexcept { return signalled; }

    SpawnedChild (const SpawnedChild&) = delete;
    SpawnedChild& operator= (const SpawnedChild&) = delete;

private:
    bool reap (bool block);

    pid_t pid = -1;
    int signalled = 0;
};
} // namespace tevalon
