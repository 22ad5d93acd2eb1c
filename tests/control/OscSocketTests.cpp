// The OSC socket on a real UDP port: what arrives is applied in the message loop, the answer
// goes back to the sender, a datagram longer than the control takes is refused whole, and
// only 127.0.0.1 is listened on unless messages from the network are accepted.
#include "support/MessagePump.h"
#include "support/OscDatagrams.h"

#include "control/OscSocket.h"
#include "documents/InternalPluginFormat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <optional>

namespace tevalon::test
{
namespace
{
/** A UDP socket of the test's own, bound to an address and a port the system chooses. */
class Client
{
public:
    explicit Client (in_addr_t address = htonl (INADDR_LOOPBACK))
        : fd (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        auto self = at (address, 0);
        EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&self), sizeof (self)), 0);
    }
    ~Client() { ::close (fd); }

    static sockaddr_in at (in_addr_t address, int port)
    {
        sockaddr_in result{};
        result.sin_family = AF_INET;
        result.sin_port = htons ((uint16_t) port);
        result.sin_addr.s_addr = address;
        return result;
    }

    void send (const Bytes& datagram, int port, in_addr_t address = htonl (INADDR_LOOPBACK)) const
    {
        const auto to = at (address, port);
        EXPECT_EQ (
            ::sendto (fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to)),
            (ssize_t) datagram.size());
    }

    /** A datagram that has arrived by now, or nothing. */
    std::optional<std::string> take() const
    {
        char bytes[2048];
        const auto size = ::recv (fd, bytes, sizeof (bytes), 0);
        return size > 0 ? std::optional<std::string> (std::string (bytes, (size_t) size)) : std::nullopt;
    }

private:
    int fd;
};

/** The first IPv4 address of this machine that is not a loopback one, or nothing. */
std::optional<in_addr_t> networkAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) != 0)
        return std::nullopt;
    std::optional<in_addr_t> found;
    for (auto* entry = list; entry != nullptr && ! found; entry = entry->ifa_next)
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            if (const auto address = reinterpret_cast<sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr;
                (ntohl (address) >> 24) != 127)
                found = address;
    ::freeifaddrs (list);
    return found;
}

/** The built-in format alone: the I/O nodes. */
struct BuiltInFormat : juce::AudioPluginFormatManager
{
    BuiltInFormat() { addFormat (new InternalPluginFormat()); }
};

std::unique_ptr<FilterGraph> stereoGraph (juce::AudioPluginFormatManager& formats)
{
    auto graph = std::make_unique<FilterGraph> (formats);
    graph->processor().setPlayConfigDetails (2, 2, 48000.0, 256);
    graph->processor().prepareToPlay (48000.0, 256);
    return graph;
}

/** Stream 1 a stereo graph of its I/O nodes (1 in, 2 out) joined channel by channel; the
    other streams those nodes alone. */
struct ListeningControl : ::testing::Test
{
    ListeningControl()
    {
        for (int channel : {0, 1})
            EXPECT_TRUE (graphs[0]->connect ({{1, channel}, {2, channel}}));
    }

    void listen (bool acceptFromNetwork)
    {
        juce::String failure;
        socket = OscSocket::open (control, 0, acceptFromNetwork, failure);
        ASSERT_NE (socket, nullptr) << failure;
    }

    float firstGain() const { return graphs[0]->connectionGain ({{1, 0}, {2, 0}}); }
    float secondGain() const { return graphs[0]->connectionGain ({{1, 1}, {2, 1}}); }

    BuiltInFormat formats;
    std::array<std::unique_ptr<FilterGraph>, 4> graphs{stereoGraph (formats), stereoGraph (formats),
                                                       stereoGraph (formats), stereoGraph (formats)};
    OscControl control{{graphs[0].get(), graphs[1].get(), graphs[2].get(), graphs[3].get()},
                       [this] (const OscSender& to, const void* data, size_t size)
                       { socket->sendTo (to, data, size); }};
    std::unique_ptr<OscSocket> socket;
};

const Bytes silenceFirst = OscMessage ("/tevalon/1/connection/1/0/2/0/gain").f (-100.0f);
const Bytes silenceSecond = OscMessage ("/tevalon/1/connection/1/1/2/1/gain").f (-100.0f);

TEST_F (ListeningControl, AMessageOverUdpIsAppliedAndAGraphRequestAnsweredToItsSender)
{
    listen (false);
    Client client;
    client.send (silenceFirst, socket->port());
    client.send (OscMessage ("/tevalon/1/graph"), socket->port());

    std::vector<std::string> answers;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            while (auto answer = client.take())
                answers.push_back (*answer);
            return ! answers.empty() && answers.back().starts_with ("/tevalon/1/graph/end");
        }));
    EXPECT_EQ (firstGain(), 0.0f);
    EXPECT_EQ (answers.size(), 2u + 2u + 1u) << "two nodes, two connections, the end";
    EXPECT_EQ (control.refusedCount(), 0u);
}

TEST_F (ListeningControl, ADatagramLongerThanTheControlTakesIsRefusedWhole)
{
    listen (false);
    Client client;
    std::vector<Bytes> many (OscControl::largestDatagram / silenceFirst.size(), silenceFirst);
    client.send (oscBundle (many), socket->port());
    client.send (silenceSecond, socket->port());

    ASSERT_TRUE (pumpUntil ([&] { return secondGain() == 0.0f; }));
    EXPECT_EQ (firstGain(), 1.0f);
    EXPECT_EQ (control.refusedCount(), 1u);
}

TEST_F (ListeningControl, OnlyLoopbackIsListenedOnUnlessTheNetworkIsAccepted)
{
    const auto network = networkAddress();
    if (! network)
        GTEST_SKIP() << "this machine has no IPv4 address but loopback";

    for (bool acceptFromNetwork : {false, true})
    {
        SCOPED_TRACE (acceptFromNetwork ? "accepting the network" : "loopback only");
        socket.reset();
        for (int channel : {0, 1})
            graphs[0]->setConnectionGain ({{1, channel}, {2, channel}}, 1.0f);
        listen (acceptFromNetwork);

        // Both go out from one client; the second, to 127.0.0.1, is always taken, and the
        // first has arrived or been turned away by then.
        Client client (*network);
        client.send (silenceFirst, socket->port(), *network);
        client.send (silenceSecond, socket->port());
        ASSERT_TRUE (pumpUntil ([&] { return secondGain() == 0.0f; }));
        EXPECT_EQ (firstGain(), acceptFromNetwork ? 0.0f : 1.0f);
    }
}
} // namespace
} // namespace tevalon::test
