#include "StartUpSteps.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

namespace tevalon
{
StartUpSteps::StartUpSteps()
{
    wakeUpFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUpFd >= 0)
        juce::LinuxEventLoop::registerFdCallback (wakeUpFd, [this] (int) { takeWakeUp(); });
}

StartUpSteps::~StartUpSteps()
{
    if (wakeUpFd < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback (wakeUpFd);
    ::close (wakeUpFd);
}

void StartUpSteps::wake()
{
    if (wakeUpFd < 0)
        return;
    const eventfd_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeUpFd, &one, sizeof (one));
}

void StartUpSteps::add (Step step)
{
    steps.push_back (std::move (step));
    if (wakeUpFd < 0)
    {
        // Without a descriptor the steps run at once: slower to show, never lost.
        finishNow();
        return;
    }
    wake();
}

void StartUpSteps::takeWakeUp()
{
    eventfd_t count = 0;
    [[maybe_unused]] const auto read = ::read (wakeUpFd, &count, sizeof (count));
    // One step per turn of the loop; the next turn polls the window's events first. Once the
    // program is quitting, nothing more is started.
    if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        return;
    if (runOneStep())
        wake();
}

bool StartUpSteps::runOneStep()
{
    if (steps.empty())
        return false;
    // A plug-in may run the message loop while it is created (a dialog of its own): the step
    // under way is never entered again from there.
    if (stepRunning)
        return true;
    bool more = false;
    {
        const juce::ScopedValueSetter<bool> running (stepRunning, true);
        more = steps.front()();
    }
    if (! more)
        steps.pop_front();
    return ! steps.empty();
}

void StartUpSteps::cancel()
{
    steps.clear();
}

void StartUpSteps::finishNow()
{
    if (stepRunning)
        return;
    while (runOneStep())
    {
    }
}
} // namespace tevalon
