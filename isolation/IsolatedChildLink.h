#pragma once

#include "ControlChannel.h"
#include "SpawnedChild.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tevalon
{
/** The program's side of one child process of an isolated plug-in: starts it with the
    control socket and the shared block's descriptor, asks it one request at a time, and
    runs the child's watcher, a thread that reads everything the child sends (replies for the
    asker, notes for the instance) and notices when the channel closes. The child is killed
    and reaped when the link goes. */
class IsolatedChildLink
{
public:
    /** What the watcher hands on, on its own thread. */
    struct Events
    {
        virtual ~Events() = default;
        virtual void noteFromChild (const juce::MemoryBlock& note) = 0;
        virtual void channelClosed() = 0;
        /** About every 20 ms, and after every note. */
        virtual void watcherTurn (IsolatedChildLink& link) = 0;
    };

    IsolatedChildLink() = default;
    ~IsolatedChildLink();

    /** Starts the child program with the shared block; false, with the reason, if it could not. */
    bool start (const juce::File& executable, int sharedMemoryDescriptor, Events& events, juce::String& error);

    /** Sends a request and waits up to timeoutMs for its reply; none when the child did not
        answer in time, or is gone. One request at a time (others wait their turn). */
    std::optional<juce::MemoryBlock> request (const juce::MemoryBlock& payload, int timeoutMs);

    /** Where the watcher hands on from now on (the instance, once it exists). */
    void setEvents (Events& newEvents) noexcept { events.store (&newEvents); }

    /** A message that takes no reply. */
    bool tell (const juce::MemoryBlock& payload);

    /** Ends the child now (any thread); the watcher then sees its channel close. */
    void killChild() noexcept;

    bool isClosed() const noexcept { return closed.load(); }

    IsolatedChildLink (const IsolatedChildLink&) = delete;
    IsolatedChildLink& operator= (const IsolatedChildLink&) = delete;

private:
    void watch();
    static bool isReply (isolation::Message kind) noexcept;

    SpawnedChild child;
    std::atomic<pid_t> childPid{-1};
    std::unique_ptr<isolation::ControlChannel> channel;
    std::atomic<Events*> events{nullptr};
    std::thread watcher;
    std::atomic<bool> stopping{false}, closed{false};

    std::mutex asking; // one request at a time
    std::mutex replyLock;
    std::condition_variable replyArrived;
    std::optional<juce::MemoryBlock> reply;
    bool awaitingReply = false;
};
} // namespace tevalon
