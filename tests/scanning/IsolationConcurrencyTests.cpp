// A node whose plug-in runs in its own process, shared by the threads that use it in the
// program: an audio thread that plays it, a thread that sets its parameters as MIDI learn does
// (from the audio side), the message thread that reads and sets its state and restarts it,
// and its child's watcher, which takes the plug-in's values and notices the child's end. Run
// under ThreadSanitizer in the sanitizer build, where any of them touching what another
// writes without an order between them is reported.
#include "documents/PluginFormats.h"
#include "isolation/IsolatedPluginInstance.h"
#include "support/ChildProcesses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#if ! defined(TEVALON_ISOLATED_VST2) || ! defined(TEVALON_PLUGIN_HOST_BINARY)
#error "the build must name the VST2 gain and the plug-in host"
#endif

namespace tevalon::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::PluginDescription gainType (juce::AudioPluginFormatManager& formats)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST")
            format->findAllTypesForFile (found, TEVALON_ISOLATED_VST2);
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

template <typename Condition> bool waitFor (Condition condition, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 5)
    {
        if (condition())
            return true;
        juce::Thread::sleep (5);
    }
    return condition();
}
} // namespace

TEST (IsolationConcurrency, PlayingSettingRestartingAndACrashMeetNoUnorderedAccess)
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    const auto type = gainType (formats);
    ASSERT_TRUE (type.fileOrIdentifier.isNotEmpty());

    juce::String error;
    auto isolated =
        IsolatedPluginInstance::create (type, sampleRate, blockSize, error, juce::File (TEVALON_PLUGIN_HOST_BINARY));
    ASSERT_NE (isolated, nullptr) << error;
    isolated->prepareToPlay (sampleRate, blockSize);
    auto* gain = isolated->getParameters()[0];

    std::atomic<bool> playing{true};
    std::atomic<int> blocksPlayed{0};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            while (playing.load())
            {
                block.clear();
                block.setSample (0, 0, 1.0f);
                isolated->processBlock (block, midi);
                ++blocksPlayed;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });
    std::thread controller (
        [&]
        {
            for (int i = 0; playing.load(); ++i)
            {
                gain->setValueNotifyingHost ((float) (i % 100) / 100.0f);
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

    // The message thread meanwhile: state both ways, the mirrored values and their texts.
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock state;
        isolated->getStateInformation (state);
        isolated->setStateInformation (state.getData(), (int) state.getSize());
        juce::ignoreUnused (gain->getText (gain->getValue(), 32));
    }
    EXPECT_TRUE (waitFor ([&] { return blocksPlayed.load() > 100; }));

    // The child dies while it plays; the watcher and the audio thread both notice.
    const auto children = runningChildren();
    ASSERT_EQ (children.size(), 1u);
    ::kill (children.front(), SIGKILL);
    EXPECT_TRUE (waitFor ([&] { return isolated->getOutcome() == ChildOutcome::crashed; }));

    // Restarted while the audio thread goes on playing it.
    ASSERT_TRUE (isolated->restart());
    const int before = blocksPlayed.load();
    EXPECT_TRUE (waitFor ([&] { return blocksPlayed.load() > before + 100; }));
    EXPECT_EQ (isolated->getOutcome(), ChildOutcome::running);

    playing.store (false);
    audio.join();
    controller.join();
}
} // namespace tevalon::test
