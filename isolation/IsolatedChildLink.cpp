/*
 * Starts the plug-in's child process, carries requests to it and kills it at the end. A watcher
 * thread is the one reader of the channel: it hands replies to the thread blocked in request()
 * through a slot guarded by replyLock, and passes other messages to the current Events. When the
 * channel closes, the watcher sets closed, which frees a waiting asker and makes later requests
 * fail at once.
 */
#include "IsolatedChildLink.h"

#include <csignal>
#include <unistd.h>

namespace tevalon
{
using namespace isolation;

IsolatedChildLink::~IsolatedChildLink()
{
    // Set first, so the watcher does not report this closing through channelClosed. Reaping waits
    // for the join, as an unreaped child keeps its process id and a killChild from the watcher
    // cannot hit another process.
    stopping.store (true);
    killChild();
    if (watcher.joinable())
        watcher.join();
    child.kill(); // reaps it
}

bool IsolatedChildLink::start (const juce::File& executable, int sharedMemoryDescriptor, Events& e, juce::String& error)
{
    if (! executable.existsAsFile())
    {
        error = "the plug-in host program is missing (" + executable.getFullPathName() + ")";
        return false;
    }
    const auto [ours, theirs] = makeSocketPair();
    if (ours < 0)
    {
        error = "the system refused a socket for the plug-in host";
        return false;
    }
    // The child gets its own copy of theirs, so the program closes its copy right after: left
    // open, it would hide the child's end from the watcher.
    const bool started = child.start ({executable.getFullPathName()}, {theirs, sharedMemoryDescriptor});
    ::close (theirs);
    if (! started)
    {
        ::close (ours);
        error = "the plug-in host program could not be started";
        return false;
    }
    childPid.store (child.processId());
    channel = std::make_unique<ControlChannel> (ours);
    events.store (&e);
    // Comes last, as the watcher uses channel and events without checking them.
    watcher = std::thread ([this] { watch(); });
    return true;
}

bool IsolatedChildLink::isReply (Message kind) noexcept
{
    switch (kind)
    {
        case Message::loaded:
        case Message::failed:
        case Message::prepared:
        case Message::done:
        case Message::state: return true;
        default: return false;
    }
}

std::optional<juce::MemoryBlock> IsolatedChildLink::request (const juce::MemoryBlock& payload, int timeoutMs)
{
    if (channel == nullptr || closed.load())
        return std::nullopt;

    const std::lock_guard<std::mutex> oneAtATime (asking);
    {
        // Armed before sending, so the watcher does not drop a reply that comes at once.
        const std::lock_guard<std::mutex> lock (replyLock);
        reply.reset();
        awaitingReply = true;
    }
    // The time starts once it is this asker's turn and covers sending and waiting: of 500 ms, a
    // send that takes 200 leaves 300 for the reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const bool sent = channel->send (payload, timeoutMs);

    std::unique_lock<std::mutex> lock (replyLock);
    if (sent)
        replyArrived.wait_until (lock, deadline, [this] { return reply.has_value() || closed.load(); });
    awaitingReply = false;
    return std::exchange (reply, std::nullopt);
}

bool IsolatedChildLink::tell (const juce::MemoryBlock& payload)
{
    return channel != nullptr && ! closed.load() && channel->send (payload, 1000);
}

void IsolatedChildLink::killChild() noexcept
{
    if (const auto pid = childPid.load(); pid > 0)
        ::kill (pid, SIGKILL);
}

void IsolatedChildLink::watch()
{
    juce::MemoryBlock payload;
    auto lastTurn = juce::Time::getMillisecondCounter();
    while (! stopping.load())
    {
        const auto received = channel->receive (payload, 20);
        if (received == ControlChannel::Received::closed)
            break;
        if (received == ControlChannel::Received::message)
        {
            const auto kind = MessageReader (payload).kind();
            if (isReply (kind))
            {
                const std::lock_guard<std::mutex> lock (replyLock);
                // A reply nobody waits for any more (its asker gave up) is dropped.
                if (awaitingReply && ! reply.has_value())
                    reply = payload;
                replyArrived.notify_all();
            }
            else
            {
                events.load()->noteFromChild (payload);
            }
        }
        if (const auto now = juce::Time::getMillisecondCounter(); now - lastTurn >= 20)
        {
            lastTurn = now;
            events.load()->watcherTurn (*this);
        }
    }

    {
        // Set under the lock, so an asker cannot miss the notice between testing closed and
        // starting to wait.
        const std::lock_guard<std::mutex> lock (replyLock);
        closed.store (true);
        replyArrived.notify_all();
    }
    if (! stopping.load())
        events.load()->channelClosed();
}
} // namespace tevalon
