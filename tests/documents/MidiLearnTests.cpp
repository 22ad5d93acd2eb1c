// MIDI learn: the next controller binds the learn target; a bound controller sets its value in
// the block it arrives in, without an allocation, and the document takes it afterwards
// without an undo step.
#include "DocumentFixtures.h"

#include "control/MidiLearn.h"
#include "support/AllocationCounter.h"

#include <optional>

namespace tevalon::test
{
namespace
{
// Short enough that a controller at sample 10 still leaves 53 samples before the last one, where
// the tests look for its effect.
constexpr int blockLength = 64;

/** in -> plug-in (passes its input on) -> out on a prepared stereo stream. */
struct LearningGraph : TestGraph
{
    // One channel is wired from input to output, so channel 0 of the output shows what the line
    // and the plug-in do to the input. Saving and pumping messages at the end gives each test a
    // graph without unsaved changes and with its queued work done.
    LearningGraph()
    {
        plugin = addPlugin ("Keeper");
        EXPECT_TRUE (connect ({{1, 0}, {plugin, 0}}));
        EXPECT_TRUE (connect ({{plugin, 0}, {2, 0}}));
        markSaved();
        pumpMessages (10);
    }

    Connection inputLine() const { return {{1, 0}, {plugin, 0}}; }

    /** One block of constant input with one controller message at sample 10; the output's
        channel 0. */
    std::vector<float> play (int channel, int controller, int value, long* allocations = nullptr)
    {
        juce::MidiBuffer midi;
        // A negative controller number leaves the buffer empty, for a block without MIDI.
        if (controller >= 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 10);
        return play (midi, allocations);
    }

    /** Counts the block's allocations when asked to. */
    std::vector<float> play (juce::MidiBuffer& midi, long* allocations = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, blockLength);
        // With a constant input of 1.0 an output sample reads directly as the gain applied to it.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, blockLength);
        {
            const juce::ScopedLock sl (processor().getCallbackLock()); // as the player does
            // The counter is optional so that it can start after the buffers exist and stop right
            // after processBlock. The vector returned below is built later and isn't counted.
            std::optional<AllocationCounter> counter;
            if (allocations != nullptr)
                counter.emplace();
            processor().processBlock (buffer, midi);
            if (allocations != nullptr)
                *allocations = counter->stop();
        }
        return {buffer.getReadPointer (0), buffer.getReadPointer (0) + blockLength};
    }

    NodeId plugin = 0;
};

// Binds a target in the order the feature needs: name the target, let queued messages run, play
// the controller, then let MidiLearn take over what the audio side recorded. The value 5 is there
// just to be learned and must not be applied.
void learn (LearningGraph& graph, MidiLearn& learning, const ControlTarget& target, int channel, int controller)
{
    graph.startMidiLearn (target);
    pumpMessages (10);
    graph.play (channel, controller, 5);
    learning.takeFromAudioThread();
}
} // namespace

TEST (MidiLearn, TheNextControllerBindsTheTargetAndSetsNothing)
{
    LearningGraph graph;
    MidiLearn learning (graph);
    // Runs before anything is being learned, so a binding made from a stray controller would show
    // up.
    graph.play (1, 1, 90); // nothing is learning: no binding
    learning.takeFromAudioThread();
    EXPECT_TRUE (graph.getMidiBindings().empty());

    const auto target = ControlTarget::gainOf (graph.inputLine());
    graph.startMidiLearn (target);
    pumpMessages (10);
    graph.play (3, 7, 5);
    learning.takeFromAudioThread();

    const auto binding = graph.midiBindingOf (target);
    ASSERT_TRUE (binding.has_value());
    EXPECT_EQ (binding->channel, 3);
    EXPECT_EQ (binding->controller, 7);
    // Learning ends with the first controller; a later one can't rebind the target.
    EXPECT_FALSE (graph.getMidiLearnTarget().has_value());
    EXPECT_EQ (graph.connectionGain (graph.inputLine()), 1.0f) << "the learning message sets nothing";
}

TEST (MidiLearn, ABoundControllerIsHeardInItsBlockAndTheDocumentTakesItWithoutAnUndoStep)
{
    using T = ControlTarget;
    // The document value and the audible result are listed apart because they differ: a send
    // amount of 0 is stored as 0.0 while the plug-in's direct signal still arrives at 1.0. In the
    // gain row they are the same number.
    const struct
    {
        const char* what;
        T target;
        int value;
        float documentValue;
        float lastSample; // of the block the controller arrives in
    } cases[] = {
        {"gain", T::gainOf ({{1, 0}, {3, 0}}), 50, midibindings::valueOfController (T::Kind::connectionGain, 50),
         midibindings::valueOfController (T::Kind::connectionGain, 50)},
        {"bypass", T::bypassOf (3), 100, 1.0f, 1.0f},
        {"send", T::sendAmountOf (3), 0, 0.0f, 1.0f},
        {"parameter", T::parameterOf (3, 0), 127, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LearningGraph graph;
        // The table names node 3 directly, so its rows are meaningless if the plug-in gets another
        // id.
        ASSERT_EQ (graph.plugin, 3u);
        MidiLearn learning (graph);
        learn (graph, learning, c.target, 1, 20);
        graph.play (1, 20, 100); // a first value, then the one the case looks at
        learning.takeFromAudioThread();
        // Saved again after the first value, so the change reported further down can be put down
        // to the block under test.
        graph.markSaved();
        pumpMessages (10);
        const bool couldUndo = graph.canUndo();

        // Starts at -1, so a count that was never written can't pass for zero allocations.
        long allocations = -1;
        const auto block = graph.play (1, 20, c.value, &allocations);
        EXPECT_EQ (allocations, 0);
        EXPECT_NEAR (block.back(), c.lastSample, 1.0e-5);
        // Checked before takeFromAudioThread: the parameter must already have its value when the
        // block ends, without waiting for the document.
        if (c.target.kind == T::Kind::parameter)
        {
            EXPECT_EQ (graph.controlValue (c.target), 1.0f) << "set in the block";
        }

        learning.takeFromAudioThread();
        EXPECT_NEAR (*graph.controlValue (c.target), c.documentValue, 1.0e-6);
        EXPECT_TRUE (graph.hasChangedSinceSaved());
        // Compared with the earlier state, as building the graph may have left undo steps of its
        // own.
        EXPECT_EQ (graph.canUndo(), couldUndo);
    }
}

TEST (MidiLearn, AControllerMovesEveryTargetBoundToItAndNoOther)
{
    LearningGraph graph;
    MidiLearn learning (graph);
    // Bypass and parameter share channel 2, controller 64, so learning the second must not take
    // the controller away from the first. The gain listens to 65 on the same channel.
    learn (graph, learning, ControlTarget::bypassOf (graph.plugin), 2, 64);
    learn (graph, learning, ControlTarget::parameterOf (graph.plugin, 0), 2, 64);
    learn (graph, learning, ControlTarget::gainOf (graph.inputLine()), 2, 65);

    graph.play (2, 64, 127);
    // The number matches the gain's binding but the channel doesn't, so the gain has to stay at
    // 1.0.
    graph.play (1, 65, 0); // another channel
    learning.takeFromAudioThread();
    EXPECT_TRUE (graph.isBypassed (graph.plugin));
    EXPECT_EQ (graph.controlValue (ControlTarget::parameterOf (graph.plugin, 0)), 1.0f);
    EXPECT_EQ (graph.connectionGain (graph.inputLine()), 1.0f);

    graph.forgetMidi (ControlTarget::bypassOf (graph.plugin));
    pumpMessages (10);
    // A value of 0 would switch the bypass off if it were still bound. It stays on while the
    // parameter, still bound, drops to 0.0.
    graph.play (2, 64, 0);
    learning.takeFromAudioThread();
    EXPECT_TRUE (graph.isBypassed (graph.plugin)) << "forgotten";
    EXPECT_EQ (graph.controlValue (ControlTarget::parameterOf (graph.plugin, 0)), 0.0f);
}

TEST (MidiLearn, AFloodOfControllersSetsTheLastValueAndAllocatesNothing)
{
    LearningGraph graph;
    MidiLearn learning (graph);
    learn (graph, learning, ControlTarget::gainOf (graph.inputLine()), 1, 7);

    // As many as a block from the device brings at most (the player's room for it).
    juce::MidiBuffer flood;
    // Cycles through 16 channels, so 63 of the 1000 messages are on channel 1 and match the
    // binding, with values other than the final one.
    for (int i = 0; i < 1000; ++i)
        flood.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 7, i % 128), i % blockLength);
    // Sits at the last sample, 63, after all other matching messages, so its value has to win. The
    // checks below expect 100 to mean a gain of 1.0.
    flood.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), blockLength - 1);
    long allocations = -1;
    const auto block = graph.play (flood, &allocations);
    EXPECT_EQ (allocations, 0);
    EXPECT_NEAR (block.back(), 1.0f, 1.0e-6);
    learning.takeFromAudioThread();
    EXPECT_EQ (graph.connectionGain (graph.inputLine()), 1.0f);
}
} // namespace tevalon::test
