#pragma once

#include "IsolationProtocol.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <vector>

namespace tevalon::isolation
{
/** Builds a control message's payload: its kind, then the fields in order. */
class MessageWriter
{
public:
    explicit MessageWriter (Message kind);

    MessageWriter& u32 (std::uint32_t value);
    MessageWriter& i32 (std::int32_t value) { return u32 ((std::uint32_t) value); }
    MessageWriter& f64 (double value);
    MessageWriter& text (const juce::String& value);
    MessageWriter& bytes (const void* data, size_t size);

    const juce::MemoryBlock& payload() const noexcept { return data; }

private:
    juce::MemoryBlock data;
};

/** Reads a payload from the other side, which is not trusted: every read past its end, or
    a text or byte run longer than the caller allows, fails the reader (and yields zeros or
    nothing), so that a caller checks ok() once at the end. */
class MessageReader
{
public:
    explicit MessageReader (const juce::MemoryBlock& payload);

    Message kind() const noexcept { return messageKind; }
    std::uint32_t u32();
    std::int32_t i32() { return (std::int32_t) u32(); }
    double f64();
    juce::String text (size_t maxBytes);
    juce::MemoryBlock bytes (size_t maxBytes);
    /** A count that must not exceed `limit`. */
    std::uint32_t count (std::uint32_t limit);

    bool ok() const noexcept { return good; }
    bool atEnd() const noexcept { return position == data.getSize(); }

private:
    bool take (void* destination, size_t size);

    const juce::MemoryBlock& data;
    size_t position = 0;
    Message messageKind{};
    bool good = true;
};

/** One end of the control socket: whole messages out and in, framed by a 32-bit length.
    Neither direction waits longer than it is told, so a peer that stops reading or writing
    half-way can hold up no thread of ours. send is safe from several threads at once; one
    thread receives. */
class ControlChannel
{
public:
    /** Takes over a connected stream socket (closed with this). */
    explicit ControlChannel (int socketDescriptor);
    ~ControlChannel();

    /** False when the peer is gone or did not take the message within timeoutMs. */
    bool send (const juce::MemoryBlock& payload, int timeoutMs = 5000);

    enum class Received
    {
        message, // one message is in `payload`
        nothing, // none complete within the time
        closed,  // the peer closed the socket, or sent what is no message (too long, empty)
    };

    /** The next whole message, waiting up to timeoutMs (0: only what is there). */
    Received receive (juce::MemoryBlock& payload, int timeoutMs);

    int descriptor() const noexcept { return fd; }

    ControlChannel (const ControlChannel&) = delete;
    ControlChannel& operator= (const ControlChannel&) = delete;

private:
    std::optional<Received> takeBuffered (juce::MemoryBlock& payload);
    bool readAvailable();

    const int fd;
    std::mutex sending;
    std::vector<unsigned char> incoming;
    bool peerClosed = false;
};

/** A connected pair of control sockets (the program's end, the child's end); -1s when the
    system refused. Both close on exec; the child's end reaches the child only as passed. */
std::pair<int, int> makeSocketPair();
} // namespace tevalon::isolation
