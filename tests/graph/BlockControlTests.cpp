// A block control acts on a block's incoming MIDI before the block is rendered: a gain or a
// send amount it sets is heard in that very block, without a build, once it is pinned.
#include "RenderFixtures.h"

namespace tevalon::test
{
namespace
{
constexpr int blockLength = 64;

/** Sets a connection's gain or a node's send amount from the block's first controller
    message (its value / 100). */
struct ControllerToValue : BlockControl
{
    ControllerToValue (Graph& g, LiveGain& gain) : graph (g), connectionGain (&gain) {}
    ControllerToValue (Graph& g, LiveValue<float>& send) : graph (g), sendAmount (&send) {}

    void controlBlock (const juce::MidiBuffer& incoming, int numSamples) noexcept override
    {
        ++blocks;
        lastNumSamples = numSamples;
        for (const auto metadata : incoming)
            if (const auto message = metadata.getMessage(); message.isController())
            {
                const float value = (float) message.getControllerValue() / 100.0f;
                if (connectionGain != nullptr)
                    graph.setGainFromBlock (*connectionGain, value);
                else
                    sendAmount->setFromBlock (value);
                return;
            }
    }

    Graph& graph;
    LiveGain* connectionGain = nullptr;
    LiveValue<float>* sendAmount = nullptr;
    int blocks = 0, lastNumSamples = 0;
};

std::vector<double> renderBlock (Graph& graph, const juce::MidiBuffer& incoming)
{
    juce::AudioBuffer<float> buffer (1, blockLength);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, blockLength);
    juce::MidiBuffer midi (incoming);
    graph.processBlock (buffer, midi);
    return {buffer.getReadPointer (0), buffer.getReadPointer (0) + blockLength};
}

juce::MidiBuffer controllerAt (int value)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, value), 10);
    return midi;
}

/** in -> a doubler -> out: a connection's gain (in -> doubler) and the doubler's send amount. */
struct Chain : GraphFixture
{
    Chain() : GraphFixture (1, 1, blockLength)
    {
        in = addIO (IO::AudioInput);
        out = addIO (IO::AudioOutput);
        doubler = add (std::make_unique<GainProcessor> (2.0f, 1));
        connect (in, 0, doubler, 0);
        connect (doubler, 0, out, 0);
        prepare();
    }

    Connection inputLine() const { return {{in, 0}, {doubler, 0}}; }
    NodeId in = 0, out = 0, doubler = 0;
};
} // namespace

TEST (BlockControl, APinnedValueSetAtTheStartOfABlockIsHeardInThatBlockWithoutABuild)
{
    // (what, pinned): each starts at 1, where a program needs no stage for it. Unpinned, the
    // block control's value has nothing to act on until a build; pinned, the block in which
    // the controller arrives ramps from 2 (at 1) to 1 (gain 0.5) or 1.5 (send 0.5: 2s + 1 - s).
    enum class What
    {
        gain,
        send
    };
    const struct
    {
        What what;
        bool pinned;
        double reached;
    } cases[] = {{What::gain, true, 1.0}, {What::send, true, 1.5}, {What::gain, false, 2.0}, {What::send, false, 2.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.what == What::gain ? "gain" : "send") << (c.pinned ? " pinned" : ""));
        Chain chain;
        auto& graph = chain.graph;
        auto gain = graph.getLiveGain (chain.inputLine().source, chain.inputLine().destination);
        auto& send = graph.findNode (chain.doubler)->getLiveSendAmount();
        if (c.what == What::gain)
            ASSERT_TRUE (graph.pinConnectionGain (chain.inputLine(), c.pinned));
        else
            ASSERT_TRUE (graph.pinSendAmount (chain.doubler, c.pinned));
        auto control = c.what == What::gain ? ControllerToValue (graph, *gain) : ControllerToValue (graph, send);
        graph.setBlockControl (&control);
        for (const double sample : renderBlock (graph, {}))
            ASSERT_EQ (sample, 2.0);
        const int rebuilds = graph.getNumRebuilds();

        const auto block = renderBlock (graph, controllerAt (50));
        EXPECT_NEAR (block.back(), c.reached, 1.0e-6);
        for (int i = 0; i < blockLength; ++i)
            ASSERT_NEAR (block[(size_t) i], 2.0 + (c.reached - 2.0) * (i + 1) / blockLength, 1.0e-6) << "sample " << i;
        EXPECT_EQ (graph.getNumRebuilds(), rebuilds);
        EXPECT_EQ (control.blocks, 2);
        EXPECT_EQ (control.lastNumSamples, blockLength);
        graph.setBlockControl (nullptr);
    }
}

TEST (BlockControl, PinningBuildsOnlyWhenItChangesAProgramAndAGoneTargetIsRefused)
{
    Chain chain;
    auto& graph = chain.graph;
    const int rebuilds = graph.getNumRebuilds();
    ASSERT_TRUE (graph.pinConnectionGain (chain.inputLine(), true));
    ASSERT_TRUE (graph.pinConnectionGain (chain.inputLine(), true));
    EXPECT_EQ (graph.getNumRebuilds(), rebuilds + 1);
    ASSERT_TRUE (graph.pinSendAmount (chain.doubler, true));
    EXPECT_EQ (graph.getNumRebuilds(), rebuilds + 2);

    // At 1 and pinned, both play as before, stage and dry mix included.
    for (const double sample : renderBlock (graph, {}))
        ASSERT_EQ (sample, 2.0);

    EXPECT_FALSE (graph.pinConnectionGain ({{chain.in, 0}, {chain.out, 0}}, true));
    EXPECT_FALSE (graph.pinSendAmount (chain.doubler + 100, true));
}

TEST (BlockControl, AReplacedControlIsNotCalledAgain)
{
    Chain chain;
    auto& graph = chain.graph;
    auto gain = graph.getLiveGain (chain.inputLine().source, chain.inputLine().destination);
    ControllerToValue first (graph, *gain), second (graph, *gain);
    graph.setBlockControl (&first);
    renderBlock (graph, {});
    graph.setBlockControl (&second);
    renderBlock (graph, {});
    graph.setBlockControl (nullptr);
    renderBlock (graph, {});
    EXPECT_EQ (first.blocks, 1);
    EXPECT_EQ (second.blocks, 1);
}
} // namespace tevalon::test
