// A plug-in in a child process of its own (IsolatedPluginInstance and tevalon-plugin-host):
// it plays as the same plug-in in the program's process does, and a child that crashes,
// hangs or answers with what does not fit takes only the node down.
#include "PluginTestSupport.h"
#include "isolation/IsolatedPluginInstance.h"
#include "support/AllocationCounter.h"
#include "support/ChildProcesses.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#if ! defined(TEVALON_PLUGIN_HOST_BINARY) || ! defined(TEVALON_FAULTY_HOSTS_DIR)
#error "the build must name the plug-in host and the faulty hosts"
#endif

namespace tevalon::test
{
namespace
{
// At this rate a block of 256 frames lasts 5.33 ms and one of 64 frames 1.33 ms, the periods that
// the paced tests below keep to.
constexpr double sampleRate = 48000.0;

juce::PluginDescription fixtureType (const char* bundle)
{
    return describePlugin ("VST3", fixtureBundle (bundle).getFullPathName());
}

// Returns an instance that is ready to play, its buses enabled before it is prepared. A failed
// start is recorded as a non-fatal failure and gives null, so callers assert on the result before
// they use it. The host can be replaced to run a child that misbehaves on purpose.
std::unique_ptr<IsolatedPluginInstance> startIsolated (const juce::PluginDescription& type, int blockSize,
                                                       const juce::File& host = juce::File (TEVALON_PLUGIN_HOST_BINARY))
{
    juce::String error;
    auto instance = IsolatedPluginInstance::create (type, sampleRate, blockSize, error, host);
    EXPECT_NE (instance, nullptr) << error;
    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->prepareToPlay (sampleRate, blockSize);
    }
    return instance;
}

// Gives the reference to compare an isolated instance with. It takes the same type, rate, block
// size and bus set-up as startIsolated, so that a difference in the output comes from running in
// the child.
std::unique_ptr<juce::AudioPluginInstance> startInProcess (const juce::PluginDescription& type, int blockSize)
{
    juce::String error;
    auto instance = programFormats().createPluginInstance (type, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

/** Plays `input` through the processor in blocks of blockSize, as a node plays. */
juce::AudioBuffer<float> play (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                               juce::MidiBuffer* midiOut = nullptr)
{
    // The blocks are rendered in place in this copy, which leaves the caller's input intact for a
    // second run or a comparison.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, output.getNumSamples() - start);
        // The view points into output at frame start and copies nothing. The last block may be
        // shorter: 9000 frames in blocks of 256 make 35 full blocks (8960 frames) and one of 40.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        // Without this, the events a processor put out in one block would be its input in the
        // next.
        midi.clear();
        processor.processBlock (view, midi);
        // The events are moved by start, from block positions to positions in the whole signal:
        // frame 10 of the third block of 256 becomes 522.
        if (midiOut != nullptr)
            midiOut->addEvents (midi, 0, n, start);
    }
    return output;
}

// Reduces each event to its frame and its note number, negative for anything but a note-on, so
// that two streams compare with ==. Note 60 switched on at frame 100 is (100, 60), and switched
// off there (100, -60). Channel and velocity are not compared.
std::vector<std::pair<int, int>> notesOf (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, int>> notes;
    for (const auto event : midi)
        notes.emplace_back (event.samplePosition,
                            event.getMessage().getNoteNumber() * (event.getMessage().isNoteOn() ? 1 : -1));
    return notes;
}

/** Plays blocks of the tone, one a period as a device does, until the instance's child is
    down, at most `limit` blocks; the block it went down in, or -1. */
int playUntilDown (IsolatedPluginInstance& instance, int blockSize, int limit)
{
    auto input = toneSignal (2, blockSize);
    const double periodMs = 1000.0 * blockSize / sampleRate;
    auto due = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < limit; ++i)
    {
        // The deadline moves on by exactly one period from the last deadline, not from the present
        // time, so a slow block does not shift the ones after it.
        due += periodMs;
        // processBlock writes into the buffer it gets, so each round plays a fresh copy of the
        // tone.
        auto block = input;
        juce::MidiBuffer midi;
        instance.processBlock (block, midi);
        // The wait spins instead of sleeping because a period can be little more than a
        // millisecond, too short for a sleep to hit reliably.
        while (juce::Time::getMillisecondCounterHiRes() < due)
            juce::Thread::yield();
        // The outcome is read once the block's period is over, so a child that goes down during
        // block i is reported as i. As i counts from 0, it is also the number of blocks played
        // before that one.
        if (instance.getOutcome() != ChildOutcome::running)
            return i;
    }
    return -1;
}

juce::File faultyHost (const char* fault)
{
    return juce::File (TEVALON_FAULTY_HOSTS_DIR).getChildFile (juce::String ("tevalon-host-") + fault);
}
} // namespace

//==============================================================================
struct IsolatedBlockSize : ::testing::TestWithParam<int>
{
};

// Plays 9000 frames through both instances. No block size used here divides that evenly, so a
// short last block is covered as well: 8 frames for blocks of 32, and 4000 for blocks of 5000.
TEST_P (IsolatedBlockSize, TheDelayPlaysTheSameSamplesAsInTheProgramsProcess)
{
    const int blockSize = GetParam();
    const auto type = fixtureType ("TevalonDelay");
    auto isolated = startIsolated (type, blockSize);
    auto inProcess = startInProcess (type, blockSize);
    ASSERT_NE (isolated, nullptr);

    // The latency has to be known once the instance is prepared, before it has played a block.
    EXPECT_EQ (isolated->getLatencySamples(), fixture::delaySamples);
    EXPECT_EQ (isolated->getTotalNumInputChannels(), inProcess->getTotalNumInputChannels());
    EXPECT_EQ (isolated->getTotalNumOutputChannels(), inProcess->getTotalNumOutputChannels());

    const auto input = toneSignal (2, 9000);
    EXPECT_TRUE (isSameAudio (play (*isolated, input, blockSize), play (*inProcess, input, blockSize)));
    // A late block is handed back as its input, so the count has to stay at zero for the
    // comparison above to be about the child's own output.
    EXPECT_EQ (isolated->getLateBlockCount(), 0);
}

// 5000 frames go to the child in two pieces.
INSTANTIATE_TEST_SUITE_P (Frames, IsolatedBlockSize, ::testing::Values (32, 64, 256, 5000));

TEST (IsolatedPlugin, MidiGoesToTheChildAndComesBackAtItsFrames)
{
    const int blockSize = 256;
    auto notes = startIsolated (fixtureType ("TevalonNotes"), blockSize);
    auto inProcessNotes = startInProcess (fixtureType ("TevalonNotes"), blockSize);
    ASSERT_NE (notes, nullptr);

    juce::MidiBuffer isolatedOut, inProcessOut;
    // play passes in no MIDI and the audio is silent, so the notes collected here are the
    // plug-in's own.
    play (*notes, silence (2, 9000), blockSize, &isolatedOut);
    play (*inProcessNotes, silence (2, 9000), blockSize, &inProcessOut);
    // Two empty lists would compare equal below, so there must be some notes to compare.
    EXPECT_FALSE (isolatedOut.isEmpty());
    EXPECT_EQ (notesOf (isolatedOut), notesOf (inProcessOut));

    // And in: the synth sounds from the note's own frame.
    auto synth = startIsolated (fixtureType ("TevalonSynth"), blockSize);
    ASSERT_NE (synth, nullptr);
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, fixture::noteNumber, (juce::uint8) 127), 100);
    synth->processBlock (block, midi);
    // The two samples around the event fix the onset to the frame: 99 is still silent and 100
    // already holds the peak. A note moved to the start of the block would fail the first check.
    EXPECT_EQ (block.getSample (0, 99), 0.0f);
    EXPECT_NEAR (block.getSample (0, 100), (float) fixture::synthPeak, 1e-6);
}

TEST (IsolatedPlugin, ParametersAreMirroredAndTheStateIsThePluginsOwn)
{
    const int blockSize = 256;
    const auto type = fixtureType ("TevalonDelay");
    auto isolated = startIsolated (type, blockSize);
    ASSERT_NE (isolated, nullptr);
    auto* gain = parameterNamed (*isolated, "Gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_FLOAT_EQ (gain->getValue(), 0.5f); // 1 of 0..2

    gain->setValueNotifyingHost (0.25f); // a gain of 0.5
    juce::MemoryBlock state;
    // The state is asked for with no block played since the change, so the new value must reach
    // the child without the help of processBlock.
    isolated->getStateInformation (state);

    // The state is the plug-in's own: an instance in this process takes it.
    auto inProcess = startInProcess (type, blockSize);
    inProcess->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (parameterNamed (*inProcess, "Gain")->getValue(), 0.25f);

    const auto input = toneSignal (2, 4000);
    EXPECT_TRUE (isSameAudio (play (*isolated, input, blockSize), play (*inProcess, input, blockSize)));

    // A state set from outside reaches the child, and its value comes back to the mirror.
    auto other = startIsolated (type, blockSize);
    other->setStateInformation (state.getData(), (int) state.getSize());
    auto* otherGain = parameterNamed (*other, "Gain");
    EXPECT_FLOAT_EQ (otherGain->getValue(), 0.25f);
    // The mirror has to give the same text for the value as the plug-in itself does in this
    // process, not just the same number.
    EXPECT_EQ (otherGain->getText (otherGain->getValue(), 32),
               parameterNamed (*inProcess, "Gain")->getCurrentValueAsText());
}

TEST (IsolatedPlugin, ABlockAllocatesNothingInTheProgram)
{
    const int blockSize = 256;
    auto isolated = startIsolated (fixtureType ("TevalonNotes"), blockSize);
    ASSERT_NE (isolated, nullptr);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Room for the events is reserved ahead of the count, so that adding them in the loop does not
    // have to grow the buffer.
    midi.ensureSize (4096);
    isolated->processBlock (block, midi); // the first block notes the audio thread
    const auto controller = juce::MidiMessage::controllerEvent (1, 7, 64);
    // The instance, the buffers and the message are all made before this point, so that only the
    // work of the 200 blocks is counted.
    AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
    {
        midi.clear();
        midi.addEvent (controller, i % blockSize);
        isolated->processBlock (block, midi);
    }
    EXPECT_EQ (counter.stop(), 0);
}

TEST (IsolatedPlugin, TheChildsProcessingThreadAsksForTheRealTimeSchedulingOfTheAudioThread)
{
    const int blockSize = 256;
    auto isolated = startIsolated (fixtureType ("TevalonDelay"), blockSize);
    ASSERT_NE (isolated, nullptr);
    // Taken before the real-time thread plays, this shows that a SCHED_FIFO thread found later was
    // switched because of that thread.
    const auto before = childThreadPolicies();
    ASSERT_FALSE (before.empty());
    EXPECT_EQ (std::count (before.begin(), before.end(), SCHED_FIFO), 0);

    // An audio thread as JACK's is when its server runs real-time.
    std::thread audio (
        [&]
        {
            sched_param priority{};
            priority.sched_priority = 10;
            // Without the right to real-time scheduling no block is played, the child keeps its
            // policies, and the test ends in the skip below.
            if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) != 0)
                return;
            auto block = toneSignal (2, blockSize);
            juce::MidiBuffer midi;
            for (int i = 0; i < 50; ++i)
            {
                isolated->processBlock (block, midi);
                juce::Thread::sleep (2);
            }
        });
    audio.join();

    int fifo = 0;
    // The change happens in another process, so it is polled for, up to 100 times 10 ms, instead
    // of being expected as soon as the audio thread has ended.
    for (int i = 0; i < 100 && fifo == 0; ++i, juce::Thread::sleep (10))
    {
        const auto policies = childThreadPolicies();
        fifo = (int) std::count (policies.begin(), policies.end(), SCHED_FIFO);
    }
    // Only a user other than root is excused. For root, finding no such thread is a failure.
    if (fifo == 0 && ::geteuid() != 0)
        GTEST_SKIP() << "no right to real-time scheduling here";
    EXPECT_EQ (fifo, 1); // the processing thread, and only it
}

//==============================================================================
TEST (IsolatedPlugin, ACrashInTheAudioCallbackTakesOnlyTheNodeDownAndRestartBringsItBackWithItsState)
{
    const int blockSize = 256;
    auto isolated = startIsolated (fixtureType ("TevalonFaultOnCue"), blockSize);
    ASSERT_NE (isolated, nullptr);
    parameterNamed (*isolated, "Gain")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock state;
    isolated->getStateInformation (state); // the last known state

    // The fault is set after the state was saved, and no state is fetched between here and the
    // crash.
    isolated->getParameters()[fixture::faultParameterIndex]->setValueNotifyingHost (fixture::faultCrashValue);
    // A result of -1 would mean that the child was still running after 50 blocks.
    ASSERT_GE (playUntilDown (*isolated, blockSize, 50), 0);
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::crashed);
    EXPECT_EQ (isolated->outcomeText(), "crashed");
    // The crash was seen without waiting out a period per block.
    EXPECT_EQ (isolated->getLateBlockCount(), 0);

    // Down, the node passes its input on, as bypassed.
    const auto input = toneSignal (2, blockSize);
    EXPECT_TRUE (isSameAudio (play (*isolated, input, blockSize), input));

    ASSERT_TRUE (isolated->restart());
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::running);
    // The mirrors follow the new plug-in: no fault (it is not kept in the state), the gain of 0.5.
    EXPECT_EQ (isolated->getParameters()[fixture::faultParameterIndex]->getValue(), fixture::faultNoneValue);
    EXPECT_FLOAT_EQ (parameterNamed (*isolated, "Gain")->getValue(), 0.25f);
    // Restarted with the last known state: the gain of 0.5, and no fault.
    auto inProcess = startInProcess (fixtureType ("TevalonDelay"), blockSize);
    // The reference is the plain delay, loaded with the state of the plug-in that crashed. The
    // comparison relies on both taking the same state and sounding alike while no fault is set. As
    // the reference is freshly started, no audio from before the crash may remain in the restarted
    // child.
    inProcess->setStateInformation (state.getData(), (int) state.getSize());
    const auto longer = toneSignal (2, 4000);
    EXPECT_TRUE (isSameAudio (play (*isolated, longer, blockSize), play (*inProcess, longer, blockSize)));
}

TEST (IsolatedPlugin, ACrashAfterSomeBlocksIsSeenInTheBlockItHappens)
{
    const int blockSize = 64;
    auto isolated = startIsolated (fixtureType ("TevalonCrashLater"), blockSize);
    ASSERT_NE (isolated, nullptr);
    // The 20 blocks beyond the expected one let a crash that is noticed too late show up as a
    // wrong number instead of as -1.
    const int downAfter = playUntilDown (*isolated, blockSize, fixture::crashAfterBlocks + 20);
    // Blocks 0 to crashAfterBlocks - 1 play, and the next one, whose index is crashAfterBlocks,
    // goes down. A crash noticed one block later would give a result one higher.
    EXPECT_EQ (downAfter, fixture::crashAfterBlocks);
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::crashed);
    EXPECT_EQ (isolated->getLateBlockCount(), 0);
}

TEST (IsolatedPlugin, AHangGivesLateBlocksTheInputAndAfterTwoSecondsTheChildIsKilled)
{
    const int blockSize = 256;
    auto isolated = startIsolated (fixtureType ("TevalonFaultOnCue"), blockSize);
    ASSERT_NE (isolated, nullptr);
    isolated->getParameters()[fixture::faultParameterIndex]->setValueNotifyingHost (fixture::faultHangValue);

    const auto input = toneSignal (2, blockSize);
    const double periodMs = 1000.0 * blockSize / sampleRate;
    // With a period of 5.33 ms, two seconds come to about 375 blocks.
    const int blocksInTwoSeconds = (int) std::ceil (2000.0 / periodMs);
    double longestMs = 0;
    int blocks = 0;
    auto due = juce::Time::getMillisecondCounterHiRes();
    // The 50 extra blocks end the loop even if the child is never given up, and the check of the
    // outcome then fails.
    for (; blocks < blocksInTwoSeconds + 50 && isolated->getOutcome() == ChildOutcome::running; ++blocks)
    {
        due += periodMs;
        auto block = input;
        juce::MidiBuffer midi;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        isolated->processBlock (block, midi);
        // Only the call itself is timed; the wait for the end of the period comes after it and is
        // left out.
        longestMs = juce::jmax (longestMs, juce::Time::getMillisecondCounterHiRes() - start);
        if (blocks > 0)
        {
            // From the second block on, the hanging child gives no audio, so the block must come
            // back exactly as it went in.
            ASSERT_TRUE (isSameAudio (block, input)) << "block " << blocks;
        }
        while (juce::Time::getMillisecondCounterHiRes() < due)
            juce::Thread::yield();
    }
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::notResponding);
    EXPECT_EQ (isolated->outcomeText(), "not responding");
    // The hanging block and every one after it was late, for two seconds; none of them
    // waited much beyond its period.
    EXPECT_GE (isolated->getLateBlockCount(), blocksInTwoSeconds - 1);
    // The child must not be given up much later than after two seconds: with about 375 blocks as
    // the base, at most 377 may have been played.
    EXPECT_LE (blocks, blocksInTwoSeconds + 2);
    // For a period of 5.33 ms the longest call has to stay below 25.33 ms, which leaves 20 ms for
    // the scheduling of the machine.
    EXPECT_LT (longestMs, periodMs + 20.0);
    // And the child was killed.
    for (int i = 0; i < 100 && ! runningChildren().empty(); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (runningChildren().empty());

    ASSERT_TRUE (isolated->restart());
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::running);
    auto block = input;
    juce::MidiBuffer midi;
    isolated->processBlock (block, midi);
    // A node that is down or late hands back its input, so a changed block shows that the new
    // child answered.
    EXPECT_FALSE (isSameAudio (block, input)); // the delay plays again
}

//==============================================================================
struct ChildFault
{
    // The end of the host's file name, which faultyHost completes: "wrong-size" runs
    // tevalon-host-wrong-size.
    const char* host;
    const char* why;
};

struct IsolatedFaultyChild : ::testing::TestWithParam<ChildFault>
{
};

// Each host has to start and prepare normally, as the instance must exist, and goes wrong only in
// its answer to a block. One call of processBlock must be enough to notice it, and nothing of the
// bad answer may reach the caller's audio or MIDI.
TEST_P (IsolatedFaultyChild, AReplyThatDoesNotFitIsACrash)
{
    const int blockSize = 128;
    auto isolated = startIsolated (fixtureType ("TevalonDelay"), blockSize, faultyHost (GetParam().host));
    ASSERT_NE (isolated, nullptr);

    const auto input = toneSignal (2, blockSize);
    auto block = input;
    juce::MidiBuffer midi;
    isolated->processBlock (block, midi);
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::crashed) << GetParam().why;
    EXPECT_TRUE (isSameAudio (block, input)) << GetParam().why;
    EXPECT_TRUE (midi.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Replies, IsolatedFaultyChild,
                          ::testing::Values (ChildFault{"wrong-size", "more frames than asked for"},
                                             ChildFault{"midi-past-the-block", "an event after the block's end"},
                                             ChildFault{"too-much-midi", "more MIDI bytes than the block holds"}));

TEST (IsolatedPlugin, AChildThatNeverStartsOrAPluginThatCannotLoadIsALoadError)
{
    juce::String error;
    EXPECT_EQ (IsolatedPluginInstance::create (fixtureType ("TevalonDelay"), sampleRate, 256, error,
                                               faultyHost ("exits-at-once")),
               nullptr);
    EXPECT_TRUE (error.isNotEmpty());

    auto missing = fixtureType ("TevalonDelay");
    // The rest of the description stays valid, so the real host starts and it is the loading of
    // the plug-in that fails.
    missing.fileOrIdentifier = "/nonexistent/Missing.vst3";
    // Cleared so that the text of the case before cannot pass for an error of this one.
    error = {};
    EXPECT_EQ (
        IsolatedPluginInstance::create (missing, sampleRate, 256, error, juce::File (TEVALON_PLUGIN_HOST_BINARY)),
        nullptr);
    EXPECT_TRUE (error.isNotEmpty());

    error = {};
    EXPECT_EQ (IsolatedPluginInstance::create (fixtureType ("TevalonDelay"), sampleRate, 256, error,
                                               juce::File ("/nonexistent/tevalon-plugin-host")),
               nullptr);
    // The word is not part of the path given, so it must come from the message itself, which has
    // to say that the host is not there.
    EXPECT_TRUE (error.contains ("missing"));
}
} // namespace tevalon::test

namespace tevalon::test
{
namespace
{
/** The X windows whose name is exactly `title`, as xdotool finds them. */
juce::StringArray windowsNamed (const juce::String& title)
{
    // The title is escaped so that it matches literally: "(node 3)" becomes "\(node 3\)", where
    // plain brackets would form a group and match a title without them.
    juce::String pattern;
    for (auto c : title) // xdotool takes a regular expression
        pattern << (juce::String ("()[]{}.*+?^$|\\").containsChar (c) ? "\\" : "") << juce::String::charToString (c);
    juce::ChildProcess search;
    // The anchors make the match exact, where a bare pattern would also find longer titles that
    // contain this one. The arguments go as a list, so the title needs no quoting.
    if (! search.start (juce::StringArray{"xdotool", "search", "--onlyvisible", "--name", "^" + pattern + "$"}))
        return {};
    return juce::StringArray::fromLines (search.readAllProcessOutput().trim());
}

// Searches up to 100 times, 50 ms apart, because the window belongs to another process and opens
// and closes in its own time. When the time is up it returns what the last search found, so the
// caller still has to check the result.
juce::StringArray waitForWindowsNamed (const juce::String& title, bool present)
{
    juce::StringArray found;
    for (int i = 0; i < 100; ++i)
    {
        found = windowsNamed (title);
        // An empty line is not a window and would otherwise count as one.
        found.removeEmptyStrings();
        // With present set this returns once something is found, and without it once nothing is.
        if (found.isEmpty() != present)
            return found;
        juce::Thread::sleep (50);
    }
    return found;
}
} // namespace

TEST (IsolatedPlugin, ThePluginsOwnEditorOpensInAWindowOfTheChildTitledAsAsked)
{
    const auto reverb = juce::File ("/usr/lib/lxvst/DragonflyRoomReverb-vst.so");
    if (! reverb.existsAsFile() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs Debian's Dragonfly reverb and an X display";

    auto isolated = startIsolated (describePlugin ("VST", reverb.getFullPathName()), 256);
    ASSERT_NE (isolated, nullptr);
    ASSERT_TRUE (isolated->pluginHasEditor());
    EXPECT_FALSE (isolated->hasEditor()); // none in the program's process

    // The brackets in the title also put the escaping in windowsNamed to use.
    const juce::String title ("Stream 1: Dragonfly Room Reverb (node 3)");
    ASSERT_TRUE (isolated->showEditor (title));
    EXPECT_TRUE (isolated->isEditorShowing());
    EXPECT_EQ (waitForWindowsNamed (title, true).size(), 1);

    isolated->hideEditor();
    EXPECT_FALSE (isolated->isEditorShowing());
    EXPECT_TRUE (waitForWindowsNamed (title, false).isEmpty());
}
} // namespace tevalon::test
