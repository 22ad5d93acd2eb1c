#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>

namespace tevalon
{
/** Work done after the window shows, one step per turn of the message loop, so that the window
    paints, its menus open and a quit is taken up between steps. A step returns true to be
    called again (it has more to do), false when it is done. Message thread only; destroying
    the object drops the steps not yet run.

    The steps are driven by a descriptor of their own in the loop's poll, beside the window's
    events and the quit signals, rather than by posted messages: the framework empties its
    message queue before it reads any descriptor, and every step posts messages of its own
    (change messages, repaints), so a chain of posted messages would hold the window's events
    back until the last step. */
class StartUpSteps
{
public:
    using Step = std::function<bool()>;

    StartUpSteps();
    ~StartUpSteps();

    /** Queues a step and has the queue run from the message loop. */
    void add (Step step);

    bool isRunning() const noexcept { return ! steps.empty(); }

    /** Drops the steps not yet run. */
    void cancel();

    /** Runs every step left, here and now (for an action that needs the streams complete);
        from inside a step, nothing. */
    void finishNow();

private:
    void wake();
    void takeWakeUp();
    bool runOneStep();

    int wakeUpFd = -1;
    std::deque<Step> steps;
    bool stepRunning = false;

    JUCE_DECLARE_NON_COPYABLE (StartUpSteps)
};
} // namespace tevalon
