// Edits while playing: connection gains, send amounts and bypass change at the next block
// without a build, ramping across it; structural edits build a new program that takes over
// every delay line whose path and delay stay the same, so what an edit does not touch plays
// on sample for sample.
#include "RenderFixtures.h"

#include <functional>

namespace tevalon::test
{
namespace
{
constexpr int blockLength = 64;

/** Renders one block of constant input on every channel and returns channel `channel`. */
std::vector<double> constantBlock (Graph& graph, int numChannels, int channel, float level = 1.0f)
{
    juce::AudioBuffer<float> buffer (numChannels, blockLength);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, blockLength);
    juce::MidiBuffer midi;
    graph.processBlock (buffer, midi);
    return {buffer.getReadPointer (channel), buffer.getReadPointer (channel) + blockLength};
}

/** in -> a plug-in with 64 samples of latency -> out, and in -> out directly at `direct`:
    the direct line is delayed by 64 to line up. */
struct CompensatedPair : GraphFixture
{
    explicit CompensatedPair (float direct) : GraphFixture (1, 1, blockLength)
    {
        in = addIO (IO::AudioInput);
        out = addIO (IO::AudioOutput);
        const auto latent = add (std::make_unique<DelayProcessor> (64, 1));
        connect (in, 0, latent, 0);
        connect (latent, 0, out, 0);
        connect (in, 0, out, 0, direct);
        prepare();
        for (int b = 0; b < 3; ++b)
            constantBlock (graph, 1, 0); // both paths full
    }

    Connection directLine() const { return {{in, 0}, {out, 0}}; }

    NodeId in = 0, out = 0;
};
} // namespace

TEST (LiveValues, AGainStepIsHeardOnlyAsARampAcrossTheNextBlock)
{
    // (from, to, builds): a connection at exactly 1 has no gain stage yet, so its first step
    // away builds once, taking every delay line over; from then on a step builds nothing.
    const struct
    {
        float from, to;
        int builds;
    } cases[] = {{0.5f, 0.49f, 0}, {0.5f, 1.0f, 0}, {1.0f, 0.99f, 1}, {0.5f, -1.0f, 0}};

    for (const auto& step : cases)
    {
        SCOPED_TRACE (testing::Message() << step.from << " -> " << step.to);
        CompensatedPair pair (step.from);
        const int rebuilds = pair.graph.getNumRebuilds();
        for (const double sample : constantBlock (pair.graph, 1, 0))
            ASSERT_EQ (sample, 1.0 + step.from);

        ASSERT_TRUE (pair.graph.setConnectionVolume (pair.directLine(), step.to));
        EXPECT_EQ (pair.graph.getNumRebuilds() - rebuilds, step.builds);

        // The latent path keeps every sample; the direct one ramps to its new gain (a
        // negative volume acts as 1) across the block, and stays there.
        const double to = step.to < 0.0f ? 1.0 : step.to;
        const auto ramped = constantBlock (pair.graph, 1, 0);
        for (int i = 0; i < blockLength; ++i)
            ASSERT_NEAR (ramped[(size_t) i], 1.0 + step.from + (to - step.from) * (i + 1) / blockLength, 1.0e-6)
                << "sample " << i;
        for (const double sample : constantBlock (pair.graph, 1, 0))
            ASSERT_NEAR (sample, 1.0 + to, 1.0e-6);
        EXPECT_EQ (pair.graph.getConnectionVolume ({pair.in, 0}, {pair.out, 0}), step.to);
    }
}

TEST (LiveValues, ASendAmountStepRampsAcrossTheNextBlockWithoutABuild)
{
    // in -> a gain of 2 mixed at 0.5 -> out: constant input 1 gives 2s + (1 - s) = 1 + s.
    GraphFixture f (1, 1, blockLength);
    const auto in = f.addIO (IO::AudioInput);
    const auto out = f.addIO (IO::AudioOutput);
    const auto doubler = f.add (std::make_unique<GainProcessor> (2.0f, 1));
    f.graph.findNode (doubler)->setProperty ("sendAmount", 0.5);
    f.connect (in, 0, doubler, 0);
    f.connect (doubler, 0, out, 0);
    f.prepare();
    const int rebuilds = f.graph.getNumRebuilds();
    for (const double sample : constantBlock (f.graph, 1, 0))
        ASSERT_EQ (sample, 1.5);

    // Down, then past 1, which acts as 1: neither builds.
    const struct
    {
        double from, to;
        double set;
    } steps[] = {{0.5, 0.25, 0.25}, {0.25, 1.0, 1.5}};
    for (const auto& step : steps)
    {
        f.graph.findNode (doubler)->setProperty ("sendAmount", step.set);
        const auto ramped = constantBlock (f.graph, 1, 0);
        for (int i = 0; i < blockLength; ++i)
            ASSERT_NEAR (ramped[(size_t) i], 1.0 + step.from + (step.to - step.from) * (i + 1) / blockLength, 1.0e-6)
                << "sample " << i;
        for (const double sample : constantBlock (f.graph, 1, 0))
            ASSERT_NEAR (sample, 1.0 + step.to, 1.0e-6);
    }
    EXPECT_EQ (f.graph.getNumRebuilds(), rebuilds);
}

//==============================================================================
namespace
{
/** Four paths to four outputs: 0, a plug-in with latency beside a direct line at 0.5; 1, a
    latent node mixed at a send amount of 0.5; 2, a feedback loop; 3, a gain the edits
    work on. The output lines every path up to the latency of path 0. */
struct Rig : GraphFixture
{
    static constexpr int channels = 4;

    Rig() : GraphFixture (channels, channels, blockLength)
    {
        in = addIO (IO::AudioInput);
        out = addIO (IO::AudioOutput);

        const auto latent = add (std::make_unique<DelayProcessor> (48, 1));
        connect (in, 0, latent, 0);
        connect (latent, 0, out, 0);
        connect (in, 0, out, 0, 0.5f);

        const auto mixed = add (std::make_unique<DelayProcessor> (16, 1));
        graph.findNode (mixed)->setProperty ("sendAmount", 0.5);
        connect (in, 1, mixed, 0);
        connect (mixed, 0, out, 1);

        const auto first = add (std::make_unique<GainProcessor> (0.5f, 1));
        const auto second = add (std::make_unique<GainProcessor> (0.5f, 1));
        connect (in, 2, first, 0);
        connect (first, 0, second, 0);
        connect (second, 0, first, 0); // feedback: reads as silence
        connect (second, 0, out, 2);

        edited = add (std::make_unique<GainProcessor> (0.8f, 1));
        connect (in, 3, edited, 0);
        connect (edited, 0, out, 3);
    }

    NodeId in = 0, out = 0, edited = 0;
};

struct Edit
{
    const char* name;
    std::function<void (Rig&)> apply;
    int untouchedPaths = 3; // paths 0 to this one less play on as they were
};

const Edit edits[] = {
    {"add a node that connects to nothing", [] (Rig& r) { r.addNew<GainProcessor> (0.5f); }, Rig::channels},
    {"connect a new node into the edited path",
     [] (Rig& r)
     {
         const auto extra = r.add (std::make_unique<GainProcessor> (0.25f, 1));
         r.connect (r.edited, 0, extra, 0);
         r.connect (extra, 0, r.out, 3);
     }},
    {"disconnect",
     [] (Rig& r) {
         r.graph.removeConnection ({{r.edited, 0}, {r.out, 3}});
     }},
    {"delete a node with its links", [] (Rig& r) { r.graph.removeNode (r.edited); }},
    {"delete and put back",
     [] (Rig& r)
     {
         r.graph.removeNode (r.edited);
         r.add (std::make_unique<GainProcessor> (0.8f, 1), r.edited);
         r.connect (r.in, 3, r.edited, 0);
         r.connect (r.edited, 0, r.out, 3);
     }},
    {"first gain step off 1",
     [] (Rig& r) {
         r.graph.setConnectionVolume ({{r.in, 3}, {r.edited, 0}}, 0.7f);
     }},
    {"a latency that stays below the output's",
     [] (Rig& r)
     {
         const auto late = r.add (std::make_unique<DelayProcessor> (8, 1));
         r.graph.removeConnection ({{r.edited, 0}, {r.out, 3}});
         r.connect (r.edited, 0, late, 0);
         r.connect (late, 0, r.out, 3);
     }},
    {"bypass", [] (Rig& r) { r.graph.findNode (r.edited)->setProperty ("bypass", true); }},
    {"send amount below 1", [] (Rig& r) { r.graph.findNode (r.edited)->setProperty ("sendAmount", 0.5); }},
    {"a batch that builds once",
     [] (Rig& r)
     {
         const Graph::ScopedRebuildDeferral oneBuild (r.graph);
         r.graph.disconnectNode (r.edited);
         r.connect (r.in, 3, r.out, 3);
     }},
};

template <typename T> Signal renderWithEditAt (int editBlock, const std::function<void (Rig&)>& edit)
{
    Rig rig;
    if constexpr (std::is_same_v<T, double>)
        rig.graph.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    rig.prepare();

    Signal out ((size_t) Rig::channels);
    juce::MidiBuffer midi;
    for (int b = 0; b < 12; ++b)
    {
        if (b == editBlock)
            edit (rig);
        auto buffer = rampBlock<T> (Rig::channels, blockLength, b * blockLength);
        rig.graph.processBlock (buffer, midi);
        for (int c = 0; c < Rig::channels; ++c)
            for (int i = 0; i < blockLength; ++i)
                out[(size_t) c].push_back ((double) buffer.getSample (c, i));
    }
    return out;
}
} // namespace

TEST (LiveValues, AnEditIsBitTransparentToEveryPathItDoesNotChange)
{
    for (const bool twice : {false, true})
    {
        for (const auto& edit : edits)
        {
            SCOPED_TRACE (testing::Message() << edit.name << (twice ? ", double" : ", float"));
            const auto without =
                twice ? renderWithEditAt<double> (-1, [] (Rig&) {}) : renderWithEditAt<float> (-1, [] (Rig&) {});
            const auto with =
                twice ? renderWithEditAt<double> (5, edit.apply) : renderWithEditAt<float> (5, edit.apply);
            for (int c = 0; c < edit.untouchedPaths; ++c)
                for (size_t n = 0; n < with[(size_t) c].size(); ++n)
                    ASSERT_EQ (with[(size_t) c][n], without[(size_t) c][n]) << "channel " << c << ", sample " << n;
            if (edit.untouchedPaths < Rig::channels)
            {
                EXPECT_NE (with[3], without[3]) << "the edit is heard on its own path";
            }
        }
    }
}

TEST (LiveValues, AnEditThatFailsChangesNothing)
{
    Rig rig;
    rig.prepare();
    const int rebuilds = rig.graph.getNumRebuilds();
    EXPECT_FALSE (rig.graph.addConnection ({{rig.in, 0}, {rig.out, 0}}));             // there already
    EXPECT_FALSE (rig.graph.addConnection ({{rig.edited, 5}, {rig.out, 0}}));         // no such channel
    EXPECT_FALSE (rig.graph.setConnectionVolume ({{rig.in, 2}, {rig.out, 2}}, 0.5f)); // no such connection
    EXPECT_EQ (rig.graph.getNumRebuilds(), rebuilds);
}
} // namespace tevalon::test
