#pragma once

#include <juce_events/juce_events.h>

#include <csignal>

#include <functional>

namespace tevalon
{
/** Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal, `kill`, a closed
    terminal) into the program's orderly quit. The handler itself only writes a byte into a
    pipe; the message thread reads it and runs the quit, so nothing but that write happens
    inside the handler. Each handler is installed for one delivery: the same signal sent
    again while the quit runs ends the program the default way.

    One instance at a time, made and destroyed on the message thread. */
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> quit);
    ~QuitSignals();

    /** The signals handled, in the order they are installed. */
    static constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    void takeSignals (int readEnd);

    std::function<void()> onQuit;
    int pipeEnds[2] = {-1, -1};
    bool quitRequested = false;

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};
} // namespace tevalon
