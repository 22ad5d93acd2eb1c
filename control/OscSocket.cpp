#include "OscSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace tevalon
{
std::unique_ptr<OscSocket> OscSocket::open (OscControl& control, int port, bool acceptFromNetwork,
                                            juce::String& failure)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (port < 0 || port > 65535)
    {
        failure = "OSC: no such port " + juce::String (port);
        return nullptr;
    }

    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        failure = juce::String ("OSC: no socket: ") + juce::String (std::strerror (errno));
        return nullptr;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (acceptFromNetwork ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        failure = "OSC: cannot listen on UDP port " + juce::String (port) + ": " + juce::String (std::strerror (errno));
        ::close (fd);
        return nullptr;
    }
    return std::unique_ptr<OscSocket> (new OscSocket (control, fd, ntohs (address.sin_port)));
}

OscSocket::OscSocket (OscControl& c, int socket, int port)
    : control (c), fd (socket), boundPort (port), buffer (OscControl::largestDatagram + 1)
{
    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { readDatagrams(); });
}

OscSocket::~OscSocket()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
}

void OscSocket::readDatagrams()
{
    for (int i = 0; i < maxDatagramsPerTurn; ++i)
    {
        OscSender sender;
        sender.length = sizeof (sender.address);
        // MSG_TRUNC: the datagram's whole length, also when the buffer held only its start.
        const auto size = ::recvfrom (fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                      reinterpret_cast<sockaddr*> (&sender.address), &sender.length);
        if (size < 0)
            return;
        // One longer than the buffer is passed on at the buffer's length, which the control
        // refuses by that length alone.
        control.handleDatagram (buffer.data(), std::min ((size_t) size, buffer.size()), sender);
    }
}

void OscSocket::sendTo (const OscSender& to, const void* data, size_t size) const
{
    // An answer that does not fit the socket's send buffer now is dropped, not waited for.
    [[maybe_unused]] const auto sent =
        ::sendto (fd, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*> (&to.address), to.length);
}
} // namespace tevalon
