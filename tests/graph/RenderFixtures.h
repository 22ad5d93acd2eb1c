#pragma once

#include "GraphFixtures.h"

#include <vector>

namespace tevalon::test
{
using Signal = std::vector<std::vector<double>>; // [channel][sample]

/** Renders consecutive ramp blocks through the graph and returns what came out. */
template <typename T = float> Signal render (Graph& graph, int numBlocks, int blockLength, int numChannels = 2)
{
    Signal out ((size_t) numChannels);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        auto buffer = rampBlock<T> (numChannels, blockLength, b * blockLength);
        graph.processBlock (buffer, midi);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockLength; ++i)
                out[(size_t) c].push_back ((double) buffer.getSample (c, i));
    }
    return out;
}

/** The weight of the side being entered at sample n of a switch that spans the block of
    blockLength samples it falls in: it reaches 1 at the block's last sample. */
inline double fadeWeight (long n, int blockLength)
{
    return (double) (n % blockLength + 1) / (double) blockLength;
}

/** Checks every sample of a channel against f(n). */
template <typename F> void expectChannel (const Signal& s, int channel, F expected, const char* what)
{
    const auto& data = s[(size_t) channel];
    for (size_t n = 0; n < data.size(); ++n)
    {
        const double want = expected ((long) n);
        ASSERT_NEAR (data[n], want, 1e-6 * (1.0 + std::abs (want)))
            << what << ", channel " << channel << ", sample " << n;
    }
}

/** Two inputs, no outputs: keeps what it last received on channel 0. */
struct Sink : TestProcessorBase
{
    Sink() : TestProcessorBase (2, 0, "Sink") {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        received.assign (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    }
    std::vector<float> received;
};

struct Stream : GraphFixture
{
    explicit Stream (int blockSize = 256, int ins = 2, int outs = 2) : GraphFixture (ins, outs, blockSize)
    {
        in = addIO (IO::AudioInput);
        out = addIO (IO::AudioOutput);
    }

    /** in -> node -> out on both channels. */
    NodeId insert (std::unique_ptr<juce::AudioProcessor> p)
    {
        const auto id = add (std::move (p));
        connectStereo (in, id);
        connectStereo (id, out);
        return id;
    }

    NodeId in = 0, out = 0;
};
} // namespace tevalon::test
