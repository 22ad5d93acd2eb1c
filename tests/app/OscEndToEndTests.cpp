// The program run as its own process with OSC on: messages over UDP change a stream's graph,
// a parameter of LSP's compressor among them, a "graph" request is answered to its sender,
// and a SIGTERM stores what the messages set; the windowed program and the headless one alike.
#include "ProgramRun.h"
#include "ProgramTestSupport.h"
#include "support/OscDatagrams.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "app/OscService.h"
#include "documents/PluginFormats.h"

#include <lo/lo_lowlevel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <optional>

namespace tevalon::test
{
namespace
{
/** A UDP socket of the test's own on 127.0.0.1, which sends to a port there and receives. */
class UdpClient
{
public:
    UdpClient() : fd (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = loopback (0);
        EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    }
    ~UdpClient() { ::close (fd); }

    static sockaddr_in loopback (int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return address;
    }

    /** A UDP port on 127.0.0.1 that nothing was bound to a moment ago. */
    static int freePort()
    {
        UdpClient probe;
        sockaddr_in address{};
        socklen_t length = sizeof (address);
        ::getsockname (probe.fd, reinterpret_cast<sockaddr*> (&address), &length);
        return ntohs (address.sin_port);
    }

    void send (const Bytes& datagram, int port) const
    {
        const auto to = loopback (port);
        EXPECT_EQ (
            ::sendto (fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to)),
            (ssize_t) datagram.size());
    }

    /** The next datagram, or nothing when none comes within the wait. */
    std::optional<Bytes> receive (int waitMs) const
    {
        pollfd readable{fd, POLLIN, 0};
        if (::poll (&readable, 1, waitMs) != 1)
            return std::nullopt;
        Bytes bytes (65536);
        const auto size = ::recv (fd, bytes.data(), bytes.size(), 0);
        if (size < 0)
            return std::nullopt;
        bytes.resize ((size_t) size);
        return bytes;
    }

private:
    int fd;
};

/** A connection answer's numbers (src, srcChannel, dst, dstChannel, dB), or nothing for
    another answer. */
std::optional<std::vector<float>> connectionAnswer (Bytes bytes)
{
    auto message = lo_message_deserialise (bytes.data(), bytes.size(), nullptr);
    if (message == nullptr)
        return std::nullopt;
    std::optional<std::vector<float>> numbers;
    if (std::string (reinterpret_cast<const char*> (bytes.data())) == "/tevalon/1/graph/connection" &&
        std::string (lo_message_get_types (message)) == "iiiif")
    {
        auto** argv = lo_message_get_argv (message);
        numbers = std::vector<float>{(float) argv[0]->i, (float) argv[1]->i, (float) argv[2]->i, (float) argv[3]->i,
                                     argv[4]->f};
    }
    lo_message_free (message);
    return numbers;
}

/** Asks for stream 1's graph and reads the answers to its end: the gain in dB of the
    connection from the input's first channel to the output's first, when it was among them. */
std::optional<float> firstChannelGainDb (const UdpClient& client, int port)
{
    client.send (OscMessage ("/tevalon/1/graph"), port);
    std::optional<float> gain;
    while (auto answer = client.receive (2000))
    {
        if (auto numbers = connectionAnswer (*answer); numbers && (*numbers)[0] == 1 && (*numbers)[1] == 0)
            gain = (*numbers)[4];
        if (std::string (reinterpret_cast<const char*> (answer->data())) == "/tevalon/1/graph/end")
            break;
    }
    return gain;
}

constexpr const char* compressorFile = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";
constexpr NodeId compressorNode = 3;
constexpr int compressorParameter = 1;
constexpr float parameterValue = 0.75f;

/** A graph of LSP's compressor (VST) alone beside the I/O nodes, as node 3. */
std::unique_ptr<juce::XmlElement> compressorGraph()
{
    const auto compressor = findPluginType ("VST", compressorFile);
    if (! compressor)
        return nullptr;
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    FilterGraph graph (formats);
    graph.insertPlugin (*compressor, {0.5, 0.5});
    EXPECT_EQ (graph.engine().getLastNodeId(), compressorNode);
    return graph.toXml();
}

/** The compressor's parameter as a graph stored in the settings has it. */
std::optional<float> storedParameter (const juce::File& home)
{
    const auto stored = readSettings (home)->getXmlValue (streams::graphKey (2));
    if (stored == nullptr)
        return std::nullopt;
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    FilterGraph graph (formats);
    graph.fromXml (*stored);
    return graph.controlValue (ControlTarget::parameterOf (compressorNode, compressorParameter));
}

/** Asks for a stream's graph and reads the answers to its end: whether a node of that uid was
    among them. */
bool streamHasNode (const UdpClient& client, int port, int stream, NodeId uid)
{
    const auto prefix = "/tevalon/" + std::to_string (stream) + "/graph";
    client.send (OscMessage (prefix), port);
    bool found = false;
    while (auto answer = client.receive (2000))
    {
        const std::string address (reinterpret_cast<const char*> (answer->data()));
        if (address == prefix + "/end")
            break;
        if (address != prefix + "/node")
            continue;
        if (auto message = lo_message_deserialise (answer->data(), answer->size(), nullptr))
        {
            if (lo_message_get_argc (message) > 0 && lo_message_get_types (message)[0] == 'i')
                found = found || lo_message_get_argv (message)[0]->i == (int) uid;
            lo_message_free (message);
        }
    }
    return found;
}

/** Stream 1 of the settings: input to output on both channels; stream 2: LSP's compressor;
    OSC on at the port, or off. */
void storeSettings (const juce::File& home, int port, bool oscOn)
{
    juce::PropertiesFile settings (settingsFileIn (home), makeAppSettingsOptions());
    settings.setValue (streams::graphKey (1), graphWithConnections ({{0, 0}, {1, 1}}).get());
    const auto compressor = compressorGraph();
    ASSERT_NE (compressor, nullptr) << compressorFile;
    settings.setValue (streams::graphKey (2), compressor.get());
    OscService::storeSettings (settings, {oscOn, port, false});
    ASSERT_TRUE (settings.save());
}

/** Sets the first channel's gain to -6 dB, bypasses the input node and sets its send amount
    to 0.5, and reads the gain back from the answer to "graph". */
void sendChanges (int port)
{
    // The stored graph loads after the program starts; until it has, its connection is
    // unknown and the message is refused, so it is sent again until the answer shows it taken.
    UdpClient client;
    std::optional<float> gainDb;
    for (int attempt = 0; attempt < 20 && ! (gainDb && std::abs (*gainDb + 6.0f) < 0.01f); ++attempt)
    {
        client.send (OscMessage ("/tevalon/1/connection/1/0/2/0/gain").f (-6.0f), port);
        client.send (OscMessage ("/tevalon/1/node/1/bypass").i (1), port);
        client.send (OscMessage ("/tevalon/1/node/1/send").f (0.5f), port);
        gainDb = firstChannelGainDb (client, port);
    }
    ASSERT_TRUE (gainDb.has_value()) << "no answer to /tevalon/1/graph";
    EXPECT_NEAR (*gainDb, -6.0f, 0.01f);

    // Stream 2's compressor may take longer to come than stream 1's graph.
    ASSERT_TRUE (pumpUntil ([&] { return streamHasNode (client, port, 2, compressorNode); }, 20000));
    const float sent = parameterValue;
    client.send (OscMessage ("/tevalon/2/node/3/param/" + std::to_string (compressorParameter)).f (sent), port);
    ASSERT_TRUE (streamHasNode (client, port, 2, compressorNode)); // answered after the parameter was set
}

void expectChangesStored (const juce::File& home)
{
    const auto settings = readSettings (home);
    const auto graph = settings->getXmlValue (streams::graphKey (1));
    ASSERT_NE (graph, nullptr);
    int connections = 0;
    for (auto* connection : graph->getChildWithTagNameIterator ("CONNECTION"))
    {
        ++connections;
        const bool changed = connection->getIntAttribute ("srcChannel") == 0;
        EXPECT_NEAR (connection->getDoubleAttribute ("volume"), changed ? 0.501187 : 1.0, 1.0e-4);
    }
    EXPECT_EQ (connections, 2);
    int bypassed = 0;
    for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
    {
        if (filter->getBoolAttribute ("bypass"))
            bypassed += filter->getIntAttribute ("uid") == 1 ? 1 : 100;
        const bool isInput = filter->getIntAttribute ("uid") == 1;
        EXPECT_EQ (filter->getStringAttribute ("sendAmount"), isInput ? "0.5" : "") << filter->toString();
    }
    EXPECT_EQ (bypassed, 1) << "the input node alone is bypassed";

    const auto parameter = storedParameter (home);
    ASSERT_TRUE (parameter.has_value()) << "stream 2's compressor";
    EXPECT_NEAR (*parameter, parameterValue, 1.0e-3);
}
} // namespace

TEST (OscProgram, MessagesChangeTheGraphTheGraphIsAnsweredAndSigtermStoresTheChanges)
{
    TemporaryFolder home;
    const int port = UdpClient::freePort();
    storeSettings (home.folder, port, true);

    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());
    sendChanges (port);

    ASSERT_TRUE (program.sendSignal (SIGTERM));
    ASSERT_TRUE (program.waitForExit());
    expectChangesStored (home.folder);
}

TEST (OscProgram, TheHeadlessProgramTakesMessagesOnTheCommandLinesPortWithoutAnyDisplay)
{
    TemporaryFolder home;
    const int port = UdpClient::freePort();
    storeSettings (home.folder, port + 1, false); // off in the settings: the command line turns it on

    ProgramRun program (home.folder, {"--headless", "--osc-port", juce::String (port)}, {false, true});
    ASSERT_TRUE (pumpUntil ([&] { return program.outputLines().size() >= 4 || ! program.isRunning(); }, 30000));
    ASSERT_TRUE (program.isRunning()) << program.errors();
    sendChanges (port);

    ASSERT_TRUE (program.signal (SIGTERM));
    ASSERT_TRUE (program.waitForExit());
    EXPECT_EQ (program.exitCode(), 0) << program.errors();
    expectChangesStored (home.folder);
    EXPECT_FALSE (readSettings (home.folder)->getBoolValue (OscService::enabledKey)) << "the port was for one run";
}
} // namespace tevalon::test
