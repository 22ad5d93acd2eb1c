/*
 * Starts another program with posix_spawn and keeps track of its process until it has been reaped.
 * start() prepares arguments, descriptors and signals and records the pid; waitForExit() and
 * kill() both go through reap(), which collects the status and sets the pid back to -1. A pid
 * above 0 thus means a child not yet reaped, and start() refuses to run while there is one.
 */
#include "SpawnedChild.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tevalon
{
SpawnedChild::~SpawnedChild()
{
    kill();
}

bool SpawnedChild::start (const juce::StringArray& arguments, const std::vector<int>& passedDescriptors)
{
    if (pid > 0 || arguments.isEmpty())
        return false;

    std::vector<std::string> strings;
    for (auto& argument : arguments)
        strings.push_back (argument.toStdString());
    // These pointers lead into strings, which must therefore be complete by now and outlive the
    // posix_spawn call.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_addopen (&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&files, STDOUT_FILENO, STDERR_FILENO);
    // The passed descriptors are the program's numbers, which may be the child's targets of
    // other ones: each is first moved above every target, then into its place.
    const int firstTarget = STDERR_FILENO + 1;
    // With {4, 3} passed, parking is 5: 4 is copied to 5 and 3 to 6, then 5 to 3 and 6 to 4.
    // Copying 4 straight to 3 would overwrite the second descriptor before its turn.
    int parking = firstTarget + (int) passedDescriptors.size();
    for (int descriptor : passedDescriptors)
        parking = std::max (parking, descriptor + 1);
    for (size_t i = 0; i < passedDescriptors.size(); ++i)
        posix_spawn_file_actions_adddup2 (&files, passedDescriptors[i], parking + (int) i);
    // Copies made by dup2 lack the close-on-exec flag, so even a descriptor opened with it reaches
    // the new program.
    for (size_t i = 0; i < passedDescriptors.size(); ++i)
        posix_spawn_file_actions_adddup2 (&files, parking + (int) i, firstTarget + (int) i);
    // Whatever else the program has open (the message loop's sockets, the streams' JACK
    // clients, files) stays with it.
    posix_spawn_file_actions_addclosefrom_np (&files, firstTarget + (int) passedDescriptors.size());

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setpgroup (&attributes, 0);
    // Each attribute set above takes effect only through its flag here.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int error = posix_spawn (&child, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&files);
    if (error != 0)
        return false;

    pid = child;
    signalled = 0;
    return true;
}

bool SpawnedChild::reap (bool block)
{
    if (pid <= 0)
        return true;

    int status = 0;
    pid_t done = -1;
    do
        done = ::waitpid (pid, &status, block ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);

    if (done == 0)
        return false; // still running
    if (done == pid && WIFSIGNALED (status))
        signalled = WTERMSIG (status);
    // Also reached when waitpid fails, so a number the system may reuse is never waited for or
    // killed later.
    pid = -1;
    return true;
}

bool SpawnedChild::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (reap (false))
            return true;
        // Tested after the look, so a timeout of 0 still gets one look and never sleeps.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (juce::jmin (5, timeoutMs));
    }
}

void SpawnedChild::kill()
{
    // More than a shortcut: a kill of pid -1 would signal every process the user may signal.
    if (pid <= 0)
        return;
    ::kill (pid, SIGKILL);
    // Blocking is fine here, as SIGKILL cannot be caught; without the reap the child would stay a
    // zombie.
    reap (true);
}
} // namespace tevalon
