// The OSC control of four graphs, one of them with LSP's compressor: what a message changes,
// what a hostile datagram does not, and the answer to a "graph" request.
#include "PluginTestSupport.h"
#include "support/OscDatagrams.h"

#include "control/OscControl.h"

#include <lo/lo_lowlevel.h>

#include <netinet/in.h>

#include <cmath>
#include <limits>

namespace tevalon::test
{
namespace
{
// The path is fixed, so the tests that use the compressor need this plug-in installed at exactly
// this place.
constexpr const char* compressorFile = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";
constexpr NodeId input = PlayingGraph::inputNode, output = PlayingGraph::outputNode;

// The description is scanned in a child process on the first call and kept in a function-local
// static, so the fixture, which is built anew for each test, costs one scan per run and not one
// per test.
const juce::PluginDescription& compressorDescription()
{
    static const auto description = describePlugin ("VST", compressorFile);
    return description;
}

// Builds the loopback IPv4 sender that a datagram claims to come from. Port and address go in
// network byte order, as sockaddr_in requires, and the length is that of sockaddr_in, not of the
// larger storage it sits in. portOf undoes the port conversion, so a port given here compares
// equal when an answer comes back to it.
OscSender senderAt (std::uint16_t port)
{
    OscSender sender;
    auto& address = reinterpret_cast<sockaddr_in&> (sender.address);
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    sender.length = sizeof (sockaddr_in);
    return sender;
}

std::uint16_t portOf (const OscSender& sender)
{
    return ntohs (reinterpret_cast<const sockaddr_in&> (sender.address).sin_port);
}

/** Four streams: the first plays input -> LSP compressor -> output, the second input ->
    output; the others hold their I/O nodes. Every graph counts as saved. */
struct FourStreams : ::testing::Test
{
    // The edits come first and markSaved last: building the graphs changes them too, and without
    // that final step hasChangedSinceSaved would be true before a test sent anything.
    FourStreams()
    {
        compressor = graphs[0].add (compressorDescription());
        graphs[0].connectAudio (input, compressor, 2);
        graphs[0].connectAudio (compressor, output, 2);
        graphs[1].connectAudio (input, output, 2);
        for (auto& graph : graphs)
            graph.markSaved();
        gainParameter = parameterNamed (graphs[0].processorOf (compressor), "g_out");
    }

    // Hands the bytes straight to handleDatagram, without a socket, so the effect can be checked
    // as soon as the call returns. The port matters only to tests that look at where an answer
    // goes.
    void send (const Bytes& datagram, std::uint16_t fromPort = 40000)
    {
        control.handleDatagram (datagram.data(), datagram.size(), senderAt (fromPort));
    }

    /** Every value a message could set, graph by graph: each node's uid, bypass, send amount
        and parameters, each connection's ends and gain. (Not the graphs' texts: the plug-in's
        state text changes by itself while it lives.) */
    std::vector<float> values() const
    {
        // Everything is flattened into one list of floats, so two snapshots compare with a single
        // ==. An added or removed node or connection shows as well, because the length or the uids
        // differ, and so would a stored NaN, which is unequal even to itself.
        std::vector<float> result;
        for (auto& graph : graphs)
        {
            const auto& engine = graph.engine();
            for (auto& node : engine.getNodes())
            {
                result.insert (result.end(),
                               {(float) node->nodeId, node->isBypassed() ? 1.0f : 0.0f, node->getSendAmount()});
                for (auto* parameter : node->getProcessor()->getParameters())
                    result.push_back (parameter->getValue());
            }
            for (auto& c : engine.getConnections())
                result.insert (result.end(), {(float) c.source.nodeId, (float) c.source.channelIndex,
                                              (float) c.destination.nodeId, (float) c.destination.channelIndex,
                                              engine.getConnectionVolume (c.source, c.destination)});
        }
        return result;
    }

    // Streams count from 1 in an address but from 0 in graphs: stream 1 is graphs[0], and stream 2
    // is graphs[1].
    juce::String address (const juce::String& tail, int stream = 1) const
    {
        return "/tevalon/" + juce::String (stream) + "/" + tail;
    }
    std::string nodeAddress (NodeId node, const char* what, int stream = 1) const
    {
        return address ("node/" + juce::String (node) + "/" + what, stream).toStdString();
    }
    // The ends are written source first, each as uid and channel. With input 1 and output 2,
    // gainAddress (input, 0, output, 0, 2) gives "/tevalon/2/connection/1/0/2/0/gain".
    std::string gainAddress (NodeId from, int fromChannel, NodeId to, int toChannel, int stream = 1) const
    {
        return address ("connection/" + juce::String (from) + "/" + juce::String (fromChannel) + "/" +
                            juce::String (to) + "/" + juce::String (toChannel) + "/gain",
                        stream)
            .toStdString();
    }
    // Needs a gainParameter that was found, so tests check it for null before they call this. The
    // index is the parameter's place in the plug-in's own list.
    std::string parameterAddress() const
    {
        return nodeAddress (compressor, "param/") + std::to_string (gainParameter->getParameterIndex());
    }

    // graphs and answers must stay declared before control, which holds pointers to the graphs and
    // a callback that writes to answers. Members are destroyed in reverse order, so control goes
    // first and never outlives what it refers to.
    std::array<PlayingGraph, 4> graphs;
    NodeId compressor = 0;
    juce::AudioProcessorParameter* gainParameter = nullptr;

    // One datagram that control wanted to send: the port it was meant for and a copy of its bytes,
    // which a test can still read after the callback has returned.
    struct Answer
    {
        std::uint16_t port;
        Bytes bytes;
    };
    std::vector<Answer> answers;
    OscControl control{{&graphs[0], &graphs[1], &graphs[2], &graphs[3]},
                       [this] (const OscSender& to, const void* data, size_t size)
                       {
                           const auto* bytes = static_cast<const std::uint8_t*> (data);
                           answers.push_back ({portOf (to), Bytes (bytes, bytes + size)});
                       }};
};

//==============================================================================
TEST_F (FourStreams, BypassSwitchesTheNodeOnAndOffAndMarksItsGraphChanged)
{
    // PlayingGraph::add gives 0 when the plug-in could not be created, and no message could reach
    // such a node.
    ASSERT_NE (compressor, 0u);
    send (OscMessage (nodeAddress (compressor, "bypass")).i (1));
    EXPECT_TRUE (graphs[0].isBypassed (compressor));
    EXPECT_TRUE (graphs[0].hasChangedSinceSaved());

    send (OscMessage (nodeAddress (compressor, "bypass")).i (0));
    EXPECT_FALSE (graphs[0].isBypassed (compressor));
    EXPECT_EQ (control.refusedCount(), 0u);
}

TEST_F (FourStreams, SendSetsTheNodesSendAmount)
{
    ASSERT_NE (compressor, 0u);
    send (OscMessage (nodeAddress (compressor, "send")).f (0.25f));
    EXPECT_FLOAT_EQ (graphs[0].sendAmountOf (compressor), 0.25f);
    EXPECT_TRUE (graphs[0].hasChangedSinceSaved());
}

TEST_F (FourStreams, ParamSetsThePluginsParameterByItsIndex)
{
    ASSERT_NE (gainParameter, nullptr);
    // The target is picked from the other half of the range, so it is at least 0.3 from the
    // present value: 0.3 leads to 0.8, and 0.7 leads to 0.2. A message without effect therefore
    // cannot pass the comparison below.
    const float target = gainParameter->getValue() < 0.5f ? 0.8f : 0.2f;
    send (OscMessage (parameterAddress()).f (target));
    EXPECT_NEAR (gainParameter->getValue(), target, 1.0e-3f);
    EXPECT_EQ (control.refusedCount(), 0u);
}

struct GainCase
{
    float decibels;
    float linear;
};

TEST_F (FourStreams, GainSetsTheConnectionInDecibelsWithSilenceAtMinus100OrBelow)
{
    // The linear values follow 10^(dB / 20): -6 dB gives 10^-0.3 = 0.501187 and 12 dB gives 10^0.6
    // = 3.981072. From -100 dB down the expected gain is 0, so -250 is a valid way to ask for
    // silence and not an error.
    const GainCase cases[] = {{-6.0f, 0.501187f}, {12.0f, 3.981072f}, {0.0f, 1.0f}, {-100.0f, 0.0f}, {-250.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.decibels);
        // Only the connection of channel 1 is addressed. Channel 0 joins the same two nodes and
        // must stay at 1, which shows that the channels in the address count and not just the
        // uids.
        send (OscMessage (gainAddress (input, 1, output, 1, 2)).f (c.decibels));
        EXPECT_NEAR (graphs[1].connectionGain ({{input, 1}, {output, 1}}), c.linear, 1.0e-4f);
        EXPECT_FLOAT_EQ (graphs[1].connectionGain ({{input, 0}, {output, 0}}), 1.0f);
    }
    EXPECT_EQ (control.refusedCount(), 0u);
}

TEST_F (FourStreams, ABundleAppliesEachOfItsMessagesAlsoNestedAsDeepAsAllowed)
{
    // The loop wraps the message deepestBundle - 1 times and the outer bundle below adds the last
    // level, so it sits exactly at the permitted depth. The hostile cases wrap once more than the
    // limit to test the other side.
    Bytes deepest = OscMessage (nodeAddress (compressor, "send")).f (0.5f);
    for (int depth = 0; depth < OscControl::deepestBundle - 1; ++depth)
        deepest = oscBundle ({deepest});
    // The three messages reach two different graphs from one datagram, so a bundle is not tied to
    // a single stream.
    send (oscBundle ({OscMessage (nodeAddress (compressor, "bypass")).i (1),
                      OscMessage (gainAddress (input, 0, output, 0, 2)).f (-6.0f), deepest}));

    EXPECT_TRUE (graphs[0].isBypassed (compressor));
    EXPECT_NEAR (graphs[1].connectionGain ({{input, 0}, {output, 0}}), 0.501187f, 1.0e-4f);
    EXPECT_FLOAT_EQ (graphs[0].sendAmountOf (compressor), 0.5f);
    EXPECT_EQ (control.refusedCount(), 0u);
}

//==============================================================================
struct HostileCase
{
    const char* name;
    Bytes datagram;
};

/** Datagrams that must change nothing: each a fault of its own, next to a message that
    would be taken. */
std::vector<HostileCase> hostileCases (const FourStreams& s)
{
    // These addresses are valid. A case built on one of them can be refused only for its argument,
    // its tags or its framing.
    const auto bypass = s.nodeAddress (s.compressor, "bypass");
    const auto sendAmount = s.nodeAddress (s.compressor, "send");
    const auto gain = s.gainAddress (input, 0, output, 0, 2);
    // It would switch bypass from off to on, so a bundle that let it through before meeting its
    // fault would show in values().
    const Bytes good = OscMessage (bypass).i (1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    // One bundle of many messages, each of which would be taken, too long only as a whole.
    std::vector<Bytes> many (OscControl::largestDatagram / good.size(), good);
    // The copies alone come within one message of largestDatagram. The 16-byte bundle header and
    // the four-byte size before each element then take the whole over it.
    const Bytes oversized = oscBundle (many);
    Bytes nested = good;
    for (int depth = 0; depth < OscControl::deepestBundle + 1; ++depth)
        nested = oscBundle ({nested});
    // A bundle starts with 16 bytes, "#bundle" with its terminator and the time tag, and then the
    // first element's size as a big-endian int32 in bytes 16 to 19. Byte 19 is the lowest, so for
    // a 36-byte message the changes below turn 36 into 35 here and into 40 in the next case.
    Bytes misalignedElement = oscBundle ({good});
    misalignedElement[19] -= 1; // the element's size, one short of a whole word
    // The size stays a multiple of four, so alignment is not at fault here: the element claims one
    // word more than the bundle holds.
    Bytes longerElement = oscBundle ({good});
    longerElement[19] += 4;

    // Types are strict: a float for bypass or an int for send is refused, not converted. Minus
    // infinity is refused as a gain although finite values below -100 are taken as silence. In
    // bundleWithABadMessage and truncatedBundle a good message comes before the fault, so a bundle
    // must be checked to its end before any part of it is applied.
    return {
        {"empty", {}},
        {"unknownAddress", OscMessage (s.nodeAddress (s.compressor, "volume")).f (0.5f)},
        {"unknownRoot", OscMessage ("/other/1/node/3/bypass").i (1)},
        {"trailingSlash", OscMessage (bypass + "/").i (1)},
        {"wildcard", OscMessage ("/tevalon/1/node/*/bypass").i (1)},
        {"negativeUid", OscMessage ("/tevalon/1/node/-3/bypass").i (1)},
        {"tenDigitUid", OscMessage ("/tevalon/1/node/0000000003/bypass").i (1)},
        {"streamZero", OscMessage (s.nodeAddress (s.compressor, "bypass", 0)).i (1)},
        {"streamFive", OscMessage (s.nodeAddress (s.compressor, "bypass", 5)).i (1)},
        {"unknownUid", OscMessage (s.nodeAddress (999, "bypass")).i (1)},
        {"unknownConnection", OscMessage (s.gainAddress (input, 0, output, 1, 2)).f (-6.0f)},
        {"unknownParameter", OscMessage (s.nodeAddress (s.compressor, "param/100000")).f (0.5f)},
        {"parameterOfAnIoNode", OscMessage (s.nodeAddress (input, "param/0")).f (0.5f)},
        {"bypassAsFloat", OscMessage (bypass).f (1.0f)},
        {"sendAsInt", OscMessage (sendAmount).i (0)},
        {"noArgument", OscMessage (sendAmount)},
        {"twoArguments", OscMessage (sendAmount).f (0.5f).f (0.5f)},
        {"stringArgument", OscMessage (sendAmount).s ("0.5")},
        {"graphWithArgument", OscMessage ("/tevalon/1/graph").i (1)},
        {"bypassTwo", OscMessage (bypass).i (2)},
        {"bypassNegative", OscMessage (bypass).i (-1)},
        {"sendAboveOne", OscMessage (sendAmount).f (1.5f)},
        {"sendBelowZero", OscMessage (sendAmount).f (-0.01f)},
        {"sendNotANumber", OscMessage (sendAmount).f (nan)},
        {"sendInfinite", OscMessage (sendAmount).f (inf)},
        {"gainAbove12Db", OscMessage (gain).f (12.5f)},
        {"gainNotANumber", OscMessage (gain).f (nan)},
        {"gainMinusInfinity", OscMessage (gain).f (-inf)},
        {"parameterAboveOne", OscMessage (s.parameterAddress()).f (1.01f)},
        {"tagsWithoutComma", OscMessage (bypass).i (1).tags ("i")},
        {"tagsClaimMoreThanSent", OscMessage (bypass).i (1).tags (",ii")},
        {"unknownTypeTag", OscMessage (bypass).i (1).tags (",Q")},
        {"truncatedArgument", withoutLast (good, 2)},
        {"truncatedAddress", Bytes (good.begin(), good.begin() + 6)},
        {"oversizedBundle", oversized},
        {"bundleNestedTooDeep", nested},
        {"truncatedBundle", withoutLast (oscBundle ({good, OscMessage (sendAmount).f (0.5f)}), 4)},
        {"bundleElementNotWholeWords", misalignedElement},
        {"bundleElementLongerThanBundle", longerElement},
        {"bundleHeaderOnlyPart", Bytes ({'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0})},
        {"bundleWithABadMessage", oscBundle ({good, OscMessage (sendAmount).f (2.0f)})},
        {"emptyBundleElement", oscBundle ({good, Bytes{}})},
    };
}

// A refused datagram adds exactly one to the count, however many messages it holds. The cases are
// built once, before the loop, from the graphs as the fixture left them.
TEST_F (FourStreams, HostileDatagramsChangeNothingAndAreCountedAsRefused)
{
    ASSERT_NE (gainParameter, nullptr);
    for (const auto& c : hostileCases (*this))
    {
        SCOPED_TRACE (c.name);
        // Each case on its own: one that got through does not fail the ones after it.
        for (auto& graph : graphs)
            graph.markSaved();
        // Both are taken anew for each case, so the expectations are relative to what the earlier
        // cases left behind.
        const auto before = values();
        const auto refused = control.refusedCount();
        send (c.datagram);
        EXPECT_EQ (control.refusedCount(), refused + 1);
        EXPECT_EQ (values(), before);
        for (auto& graph : graphs)
            EXPECT_FALSE (graph.hasChangedSinceSaved());
        // A refused request gets no reply either, which matters for graphWithArgument: its address
        // alone would call for an answer.
        EXPECT_TRUE (answers.empty());
    }
}

//==============================================================================
/** An answer read back through liblo: its address, type tags and arguments. */
struct ReadAnswer
{
    // Numbers and text are kept apart, so their order relative to each other is found only in
    // types. For "isifi" the numbers are the arguments 0, 2, 3 and 4, and the text is argument 1.
    std::string address, types;
    std::vector<float> numbers; // i and f arguments, in order
    std::string text;           // the s argument
};

// The bytes are taken by value because liblo wants a pointer to non-const data.
ReadAnswer readAnswer (Bytes bytes)
{
    ReadAnswer result;
    int error = 0;
    auto message = lo_message_deserialise (bytes.data(), bytes.size(), &error);
    if (message == nullptr)
    {
        ADD_FAILURE() << "an answer liblo cannot read: " << error;
        return result;
    }
    // A liblo message does not carry its address, so it is read from the start of the datagram,
    // where OSC puts it as a terminated string. This must follow the null check, which shows that
    // liblo could parse the bytes.
    result.address = reinterpret_cast<const char*> (bytes.data());
    result.types = lo_message_get_types (message);
    auto** argv = lo_message_get_argv (message);
    for (size_t i = 0; i < result.types.size(); ++i)
    {
        const char type = result.types[i];
        if (type == 'i')
            result.numbers.push_back ((float) argv[i]->i);
        else if (type == 'f')
            result.numbers.push_back (argv[i]->f);
        else if (type == 's')
            result.text = &argv[i]->s;
    }
    // The arguments belong to the message, so types and text had to be copied into strings before
    // it is freed.
    lo_message_free (message);
    return result;
}

TEST_F (FourStreams, GraphIsAnsweredToItsSenderWithTheNodesAndConnections)
{
    ASSERT_NE (compressor, 0u);
    // Each setting is moved off its default first, so an answer that reported defaults would not
    // match. These messages come from port 40000 and the request from 41234, which shows that the
    // reply goes to whoever asked.
    send (OscMessage (nodeAddress (compressor, "bypass")).i (1));
    send (OscMessage (nodeAddress (compressor, "send")).f (0.5f));
    send (OscMessage (gainAddress (compressor, 1, output, 1)).f (-6.0f));
    send (OscMessage ("/tevalon/1/graph"), 41234);

    std::vector<ReadAnswer> read;
    for (auto& answer : answers)
    {
        EXPECT_EQ (answer.port, 41234);
        read.push_back (readAnswer (answer.bytes));
    }
    ASSERT_EQ (read.size(), 3u + 4u + 1u); // three nodes, four connections, the end
    // Answers for connections that leave the compressor also begin with its uid. The search finds
    // the node only because node answers come first, and the address check below confirms that
    // order.
    const auto node = std::find_if (read.begin(), read.end(), [&] (auto& a) { return a.numbers[0] == compressor; });
    ASSERT_NE (node, read.end());
    EXPECT_EQ (node->address, "/tevalon/1/graph/node");
    EXPECT_EQ (node->types, "isifi");
    EXPECT_EQ (node->text, graphs[0].processorOf (compressor).getName().toStdString());
    EXPECT_EQ (node->numbers, (std::vector<float>{(float) compressor, 1.0f, 0.5f,
                                                  (float) graphs[0].processorOf (compressor).getParameters().size()}));

    int connections = 0;
    for (auto& answer : read)
    {
        if (answer.address != "/tevalon/1/graph/connection")
            continue;
        ++connections;
        EXPECT_EQ (answer.types, "iiiif");
        // The numbers are source uid, source channel, destination uid, destination channel and
        // gain. The gain is reported in decibels, the unit in which it was set, so the untouched
        // connections at linear gain 1 read 0.
        const bool changed = answer.numbers[0] == compressor && answer.numbers[1] == 1.0f;
        EXPECT_NEAR (answer.numbers[4], changed ? -6.0f : 0.0f, 1.0e-3f);
    }
    EXPECT_EQ (connections, 4);
    EXPECT_EQ (read.back().address, "/tevalon/1/graph/end");
    // The last answer carries the counts of nodes and connections, so a receiver can tell whether
    // a datagram went missing.
    EXPECT_EQ (read.back().numbers, (std::vector<float>{3.0f, 4.0f}));
}
} // namespace
} // namespace tevalon::test
