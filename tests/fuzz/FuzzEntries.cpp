#include "FuzzEntries.h"

#include "documents/GraphReader.h"
#include "documents/RenderInput.h"
#include "documents/StateEncoding.h"
#include "isolation/ControlChannel.h"
#include "isolation/PluginShape.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tevalon::fuzz
{
namespace
{
/** A fault the sanitizers would not see: a number that escaped as infinite or not a number. */
void requireFinite (double value)
{
    if (! std::isfinite (value))
        std::abort();
}

void walkGraph (const juce::XmlElement& graph)
{
    for (auto* child : graph.getChildIterator())
    {
        if (child->hasTagName ("FILTER"))
        {
            for (auto* attribute : {"x", "y"})
                requireFinite (graphreader::finiteNumber (*child, attribute));
            if (auto* state = child->getChildByName ("STATE"))
                decodeState (state->getAllSubText());
        }
        else if (child->hasTagName ("CONNECTION"))
        {
            requireFinite (graphreader::finiteNumber (*child, "volume", 1.0));
        }
    }
}
} // namespace

void readGraphFile (const uint8_t* data, size_t size)
{
    const auto reading = graphreader::parse (data, size);
    if (reading.element == nullptr)
        return;

    if (reading.element->hasTagName ("FOURGRAPHS"))
        for (auto* graph : graphreader::childGraphs (*reading.element, 4))
            walkGraph (*graph);
    else
        walkGraph (*reading.element);
}

void decodeStateText (const uint8_t* data, size_t size)
{
    // A graph file's text reaches the decoder only as valid UTF-8.
    const auto* text = reinterpret_cast<const char*> (data);
    if (size > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return;

    const auto block = decodeState (juce::String::fromUTF8 (text, (int) size));
    // The block never grows past what the characters can fill.
    if (block.getSize() > size)
        std::abort();
}

void readRenderInput (const uint8_t* data, size_t size)
{
    RenderInput input;
    if (input.open (std::make_unique<juce::MemoryInputStream> (data, size, false)).failed())
        return;

    // No uncompressed file holds more frames than it has bytes. A compressed one spends bytes on
    // every block its codec decodes (a FLAC frame holds at most 65535 samples a channel, a
    // Vorbis packet at most 4096), so its bytes bound its frames too, only more loosely.
    const auto framesPerByte = input.isCompressed() ? (juce::int64) 65536 : (juce::int64) 1;
    const auto mostFrames = framesPerByte * (juce::int64) size;
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> block (input.getNumChannels(), blockSize);
    juce::int64 framesHeld = 0;
    while (const int frames = input.readNext (block, blockSize))
        if ((framesHeld += frames) > mostFrames)
            std::abort();
}

namespace
{
/** What the program does with one message of a child: a "loaded" reply or a note, read and
    checked; the other replies are read by the request that waits for them. Whatever it takes
    in must be within the limits. */
bool takeChildMessage (const juce::MemoryBlock& payload)
{
    using namespace isolation;
    switch (MessageReader (payload).kind())
    {
        case Message::failed:
        case Message::prepared:
        case Message::done:
        case Message::state: return true;
        default: break;
    }
    if (const auto shape = PluginShape::read (payload))
    {
        int channels = 0;
        for (auto* buses : {&shape->inputs, &shape->outputs})
            for (auto& bus : *buses)
                channels += bus.layout.size();
        if (channels > 2 * maxChannels || shape->parameters.size() > (size_t) maxParameters ||
            shape->programNames.size() > PluginShape::maxPrograms || shape->latency < 0)
            std::abort();
        for (auto& parameter : shape->parameters)
            if (! (parameter.value >= 0.0f && parameter.value <= 1.0f) ||
                ! (parameter.defaultValue >= 0.0f && parameter.defaultValue <= 1.0f))
                std::abort();
        return true;
    }
    if (const auto note = readChildNote (payload))
    {
        if (note->kind == Message::latencyChanged && note->value < 0)
            std::abort();
        return true;
    }
    return false;
}
} // namespace

ChildMessages readChildMessages (const uint8_t* data, size_t size)
{
    ChildMessages outcome;
    auto take = [&outcome] (const juce::MemoryBlock& payload)
    { ++(takeChildMessage (payload) ? outcome.taken : outcome.refused); };
    // The bytes come down a real control socket, as a child's would, a piece at a time.
    int ends[2] = {-1, -1};
    if (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return outcome;
    isolation::ControlChannel program (ends[0]);
    juce::MemoryBlock payload;
    size_t written = 0;
    while (written < size)
    {
        const auto n = ::send (ends[1], data + written, juce::jmin ((size_t) 4096, size - written), MSG_DONTWAIT);
        if (n > 0)
            written += (size_t) n;
        while (program.receive (payload, 0) == isolation::ControlChannel::Received::message)
            take (payload);
    }
    ::close (ends[1]);
    while (program.receive (payload, 100) == isolation::ControlChannel::Received::message)
        take (payload);
    return outcome;
}
} // namespace tevalon::fuzz
