/*
 * Turns typed fields into a flat byte payload and back, and carries whole payloads over a
 * non-blocking stream socket. Outgoing, MessageWriter appends fields and send puts a length in
 * front. Incoming, receive polls, readAvailable gathers raw bytes in a buffer, and takeBuffered
 * cuts one payload from it for a MessageReader. Fields carry no type tags, so the reader must ask
 * for them in the order and width they were written.
 */
#include "ControlChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tevalon::isolation
{
MessageWriter::MessageWriter (Message kind)
{
    const auto byte = (std::uint8_t) kind;
    data.append (&byte, 1);
}

MessageWriter& MessageWriter::u32 (std::uint32_t value)
{
    // The value goes in as this machine's own byte order, which suits two processes on one host.
    data.append (&value, sizeof (value));
    return *this;
}

MessageWriter& MessageWriter::f64 (double value)
{
    data.append (&value, sizeof (value));
    return *this;
}

MessageWriter& MessageWriter::text (const juce::String& value)
{
    return bytes (value.toRawUTF8(), value.getNumBytesAsUTF8());
}

MessageWriter& MessageWriter::bytes (const void* bytesToAdd, size_t size)
{
    // The length comes first so that the reader can check it before touching the content: a text
    // "abc" becomes seven bytes, 3 as a 32-bit value and then the letters, with no terminator.
    u32 ((std::uint32_t) size);
    if (size > 0)
        data.append (bytesToAdd, size);
    return *this;
}

//==============================================================================
MessageReader::MessageReader (const juce::MemoryBlock& payload) : data (payload)
{
    // An empty payload fails the reader here already, leaving a kind of 0. The payload is held by
    // reference and must outlive the reader.
    std::uint8_t byte = 0;
    take (&byte, 1);
    messageKind = (Message) byte;
}

bool MessageReader::take (void* destination, size_t size)
{
    // position never passes the payload's size, so the subtraction cannot wrap. With 6 bytes, the
    // kind and one u32 use 5; a second u32 wants 4 of the 1 left and fails. From then on every
    // read that comes through here gives zeros.
    if (! good || size > data.getSize() - position)
    {
        good = false;
        std::memset (destination, 0, size);
        return false;
    }
    std::memcpy (destination, static_cast<const char*> (data.getData()) + position, size);
    position += size;
    return true;
}

std::uint32_t MessageReader::u32()
{
    std::uint32_t value = 0;
    take (&value, sizeof (value));
    return value;
}

double MessageReader::f64()
{
    double value = 0;
    take (&value, sizeof (value));
    return value;
}

std::uint32_t MessageReader::count (std::uint32_t limit)
{
    const auto value = u32();
    if (value > limit)
    {
        // Zero keeps a caller's loop over the count from running on a refused value.
        good = false;
        return 0;
    }
    return value;
}

juce::MemoryBlock MessageReader::bytes (size_t maxBytes)
{
    const auto size = (size_t) u32();
    // Checked before the block is allocated, so a huge claimed length costs no memory.
    if (! good || size > maxBytes || size > data.getSize() - position)
    {
        good = false;
        return {};
    }
    juce::MemoryBlock result (static_cast<const char*> (data.getData()) + position, size);
    position += size;
    return result;
}

juce::String MessageReader::text (size_t maxBytes)
{
    const auto raw = bytes (maxBytes);
    // Our side only ever sends what a string gave: bytes that are no UTF-8 would send the
    // framework's text functions past their end.
    const auto* utf8 = static_cast<const char*> (raw.getData());
    if (raw.getSize() > 0 && ! juce::CharPointer_UTF8::isValidString (utf8, (int) raw.getSize()))
    {
        good = false;
        return {};
    }
    return juce::String::fromUTF8 (utf8, (int) raw.getSize());
}

//==============================================================================
std::pair<int, int> makeSocketPair()
{
    int ends[2] = {-1, -1};
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {-1, -1};
    return {ends[0], ends[1]};
}

ControlChannel::ControlChannel (int socketDescriptor) : fd (socketDescriptor)
{
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
}

ControlChannel::~ControlChannel()
{
    if (fd >= 0)
        ::close (fd);
}

bool ControlChannel::send (const juce::MemoryBlock& payload, int timeoutMs)
{
    // takeBuffered takes these same lengths for a closed peer, so they must not go out.
    if (payload.getSize() == 0 || payload.getSize() > maxMessageBytes)
        return false;

    // Held for the whole frame: a frame may need several writes, and another thread's bytes
    // between them would break the framing.
    const std::lock_guard<std::mutex> oneAtATime (sending);
    const auto length = (std::uint32_t) payload.getSize();
    juce::MemoryBlock framed (&length, sizeof (length));
    framed.append (payload.getData(), payload.getSize());

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    size_t sent = 0;
    while (sent < framed.getSize())
    {
        // May take only part of the frame. The flag turns a vanished peer into an error return
        // instead of a signal that ends the process.
        const auto n =
            ::send (fd, static_cast<const char*> (framed.getData()) + sent, framed.getSize() - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += (size_t) n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return false;
        pollfd writable{fd, POLLOUT, 0};
        ::poll (&writable, 1, (int) (deadline - now));
    }
    return true;
}

bool ControlChannel::readAvailable()
{
    unsigned char chunk[65536];
    for (;;)
    {
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
        if (n > 0)
        {
            incoming.insert (incoming.end(), chunk, chunk + n);
            // More than one whole message of the largest kind waiting is no peer of ours.
            if (incoming.size() > (size_t) maxMessageBytes + 8)
                return false;
            continue;
        }
        if (n == 0)
            return false;
        // Nothing more to read for now leaves the connection open; other errors count as closed.
        return errno == EAGAIN || errno == EINTR;
    }
}

std::optional<ControlChannel::Received> ControlChannel::takeBuffered (juce::MemoryBlock& payload)
{
    if (incoming.size() < sizeof (std::uint32_t))
        return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy (&length, incoming.data(), sizeof (length));
    if (length == 0 || length > maxMessageBytes)
        return Received::closed;
    // Incomplete so far: the bytes stay for a later call.
    if (incoming.size() < sizeof (length) + length)
        return std::nullopt;
    payload.replaceAll (incoming.data() + sizeof (length), length);
    // Bytes of the next message stay: of 12 buffered with length 5, 9 go and 3 remain.
    incoming.erase (incoming.begin(), incoming.begin() + (std::ptrdiff_t) (sizeof (length) + length));
    return Received::message;
}

ControlChannel::Received ControlChannel::receive (juce::MemoryBlock& payload, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        // Asked before peerClosed, so that messages which arrived ahead of the close are still
        // delivered.
        if (auto buffered = takeBuffered (payload))
            return *buffered;
        if (peerClosed)
            return Received::closed;

        const auto now = juce::Time::getMillisecondCounter();
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll (&readable, 1, now >= deadline ? 0 : (int) (deadline - now));
        if (ready > 0)
            peerClosed = ! readAvailable();
        else if (juce::Time::getMillisecondCounter() >= deadline)
            return Received::nothing;
    }
}
} // namespace tevalon::isolation
