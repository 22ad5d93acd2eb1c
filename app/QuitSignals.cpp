/*
 * Turns termination signals into one quit call on the message thread. The handler only writes a
 * byte to a pipe, whose read end the event loop watches. Each handler resets on delivery, so
 * repeating the same signal takes its default action.
 */
#include "QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tevalon
{
namespace
{
std::atomic<int> signalWriteEnd{-1};
static_assert (std::atomic<int>::is_always_lock_free, "read inside a signal handler");

extern "C" void noteQuitSignal (int)
{
    // The interrupted code may be about to check errno, which a failing write would change.
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing is lost by dropping this one.
    [[maybe_unused]] const auto written = ::write (signalWriteEnd.load(), &byte, 1);
    errno = savedErrno;
}

void installHandler (int signalNumber, void (*handler) (int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    for (int other : QuitSignals::handledSignals)
        sigaddset (&action.sa_mask, other);
    action.sa_flags = flags;
    ::sigaction (signalNumber, &action, nullptr);
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> quit) : onQuit (std::move (quit))
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (signalWriteEnd.load() < 0);

    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    // Set before the handlers are installed, since they write to this descriptor.
    signalWriteEnd = pipeEnds[1];
    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int fd) { takeSignals (fd); });

    // This replaces the framework's own Ctrl+C handling, which ends the message loop
    // without the steps of a quit.
    for (int signalNumber : handledSignals)
        installHandler (signalNumber, noteQuitSignal, SA_RESTART | SA_RESETHAND);
}

QuitSignals::~QuitSignals()
{
    if (pipeEnds[0] < 0)
        return;

    // Default actions return before the pipe closes, so no later signal writes to a closed or
    // reused descriptor.
    for (int signalNumber : handledSignals)
        installHandler (signalNumber, SIG_DFL, 0);

    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    signalWriteEnd = -1;
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}

void QuitSignals::takeSignals (int readEnd)
{
    char bytes[16];
    // The non-blocking read fails once the pipe is empty, which ends the loop without stalling the
    // message thread.
    while (::read (readEnd, bytes, sizeof (bytes)) > 0)
    {
    }

    if (std::exchange (quitRequested, true) || onQuit == nullptr)
        return;
    onQuit();
}
} // namespace tevalon
