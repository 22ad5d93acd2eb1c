#include "OscControl.h"

#include <lo/lo_lowlevel.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace tevalon
{
namespace
{
constexpr char bundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr size_t bundleHeaderSize = sizeof (bundleTag) + 8; // the tag, then the time tag

struct MessageFree
{
    void operator() (lo_message message) const { lo_message_free (message); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageFree>;

std::uint32_t bigEndian32 (const std::uint8_t* bytes)
{
    return (std::uint32_t) bytes[0] << 24 | (std::uint32_t) bytes[1] << 16 | (std::uint32_t) bytes[2] << 8 |
           (std::uint32_t) bytes[3];
}

bool isBundle (const std::uint8_t* data, size_t size)
{
    return size >= sizeof (bundleTag) && std::memcmp (data, bundleTag, sizeof (bundleTag)) == 0;
}

/** An answer: the message serialised as liblo writes it, then sent. */
class Answer
{
public:
    Answer() : message (lo_message_new()) {}

    Answer& add (int value)
    {
        lo_message_add_int32 (message.get(), value);
        return *this;
    }
    Answer& add (float value)
    {
        lo_message_add_float (message.get(), value);
        return *this;
    }
    Answer& add (const juce::String& text)
    {
        lo_message_add_string (message.get(), text.toRawUTF8());
        return *this;
    }

    void sendTo (const OscControl::Send& send, const OscSender& to, const std::string& path)
    {
        std::vector<char> bytes (lo_message_length (message.get(), path.c_str()));
        size_t size = bytes.size();
        lo_message_serialise (message.get(), path.c_str(), bytes.data(), &size);
        send (to, bytes.data(), size);
    }

private:
    MessagePtr message;
};

/** A connection's gain as an answer gives it: in dB, silenceDb for silence. A negative
    volume is the engine's "no gain set", which plays as 1. */
float decibelsOf (float volume)
{
    if (volume < 0.0f)
        return 0.0f;
    return volume > 0.0f ? std::max (osc::silenceDb, 20.0f * std::log10 (volume)) : osc::silenceDb;
}
} // namespace

OscControl::OscControl (Graphs graphsToControl, Send sendAnswer)
    : graphs (graphsToControl), send (std::move (sendAnswer))
{
}

void OscControl::handleDatagram (const void* data, size_t size, const OscSender& sender)
{
    std::vector<Taken> taken;
    if (size == 0 || size > largestDatagram || ! takeElement (static_cast<const std::uint8_t*> (data), size, 0, taken))
    {
        ++refused;
        return;
    }

    for (const auto& message : taken)
        if (! apply (message, sender))
            ++refused;
}

bool OscControl::takeElement (const std::uint8_t* data, size_t size, int depth, std::vector<Taken>& taken) const
{
    return isBundle (data, size) ? takeBundle (data, size, depth + 1, taken) : takeMessage (data, size, taken);
}

// liblo 0.31 reads a bundle only inside lo_server_dispatch_data, which needs a server bound
// to a port of its own and calls handlers instead of handing the messages back. A bundle is
// only a time tag and size-prefixed elements, so they are walked here, each size checked
// against what is left, and every message goes to lo_message_deserialise like a lone one.
bool OscControl::takeBundle (const std::uint8_t* data, size_t size, int depth, std::vector<Taken>& taken) const
{
    if (depth > deepestBundle || size < bundleHeaderSize)
        return false;

    size_t position = bundleHeaderSize;
    while (position < size)
    {
        if (size - position < 4)
            return false;
        const size_t elementSize = bigEndian32 (data + position);
        position += 4;
        // Every OSC element is a whole number of 4-byte words.
        if (elementSize == 0 || elementSize % 4 != 0 || elementSize > size - position)
            return false;
        if (! takeElement (data + position, elementSize, depth, taken))
            return false;
        position += elementSize;
    }
    return true;
}

bool OscControl::takeMessage (const std::uint8_t* data, size_t size, std::vector<Taken>& taken) const
{
    // The message is copied before it is read: liblo never writes to the bytes it is given.
    MessagePtr message (lo_message_deserialise (const_cast<std::uint8_t*> (data), size, nullptr));
    if (message == nullptr)
        return false;

    // lo_message_deserialise has found the path to end within the data.
    const auto match = osc::matchAddress (reinterpret_cast<const char*> (data));
    if (! match || std::strcmp (lo_message_get_types (message.get()), match->address->typeTags) != 0)
        return false;

    const auto request = match->address->request;
    if (request == osc::Request::describeGraph)
    {
        taken.push_back ({*match, 0.0f});
        return true;
    }

    const lo_arg* argument = lo_message_get_argv (message.get())[0];
    const float given = match->address->typeTags[0] == LO_INT32 ? (float) argument->i : argument->f;
    const auto value = osc::valueFor (request, given);
    if (! value)
        return false;
    taken.push_back ({*match, *value});
    return true;
}

bool OscControl::apply (const Taken& message, const OscSender& sender)
{
    const int stream = message.match.stream();
    auto* graph = graphs[(size_t) stream - 1];
    if (graph == nullptr)
        return false;

    if (message.match.address->request == osc::Request::describeGraph)
    {
        describeGraph (stream, sender);
        return true;
    }
    return graph->setFromControl (osc::targetOf (message.match), message.value);
}

void OscControl::describeGraph (int stream, const OscSender& sender)
{
    const auto& engine = graphs[(size_t) stream - 1]->engine();
    const auto prefix = "/tevalon/" + std::to_string (stream) + "/graph/";

    int nodes = 0;
    for (const auto& node : engine.getNodes())
    {
        auto* processor = node->getProcessor();
        Answer()
            .add ((int) node->nodeId)
            .add (processor->getName())
            .add (node->isBypassed() ? 1 : 0)
            .add (node->getSendAmount())
            .add (processor->getParameters().size())
            .sendTo (send, sender, prefix + "node");
        ++nodes;
    }

    int connections = 0;
    for (const auto& connection : engine.getConnections())
    {
        Answer()
            .add ((int) connection.source.nodeId)
            .add (connection.source.channelIndex)
            .add ((int) connection.destination.nodeId)
            .add (connection.destination.channelIndex)
            .add (decibelsOf (engine.getConnectionVolume (connection.source, connection.destination)))
            .sendTo (send, sender, prefix + "connection");
        ++connections;
    }

    Answer().add (nodes).add (connections).sendTo (send, sender, prefix + "end");
}
} // namespace tevalon
