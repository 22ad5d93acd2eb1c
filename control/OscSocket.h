#pragma once

#include "OscControl.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace tevalon
{
/** The UDP socket OSC arrives on, read in the message loop: each datagram goes to the
    control's handleDatagram, and the control's answers leave from the same socket to the
    datagram's sender. It listens on 127.0.0.1 only, unless told to accept from the
    network (every interface). liblo's own server cannot be bound to one address, so the
    socket is ours and liblo only reads the messages.

    A turn of the message loop reads at most maxDatagramsPerTurn datagrams; the rest wait
    for the next turn, so a flood cannot hold the message thread. A datagram longer than the
    control takes is read whole (and refused there), never cut down to a shorter one.

    Made, used and destroyed on the message thread; the control must outlive it. */
class OscSocket
{
public:
    static constexpr int maxDatagramsPerTurn = 64;

    /** A socket bound to the port and registered with the message loop, or nothing, with
        the reason in one line (the port is taken, say). */
    static std::unique_ptr<OscSocket> open (OscControl& control, int port, bool acceptFromNetwork,
                                            juce::String& failure);
    ~OscSocket();

    /** The port bound: the one asked for, or the system's choice for port 0. */
    int port() const noexcept { return boundPort; }

    /** Sends one datagram from this socket. */
    void sendTo (const OscSender& to, const void* data, size_t size) const;

private:
    OscSocket (OscControl& control, int fd, int port);
    void readDatagrams();

    OscControl& control;
    const int fd;
    const int boundPort;
    std::vector<unsigned char> buffer;

    JUCE_DECLARE_NON_COPYABLE (OscSocket)
};
} // namespace tevalon
