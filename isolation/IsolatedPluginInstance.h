#pragma once

#include "ChildOutcome.h"
#include "IsolatedChildLink.h"
#include "SharedMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tevalon
{
/** A plug-in that runs in a child process of its own (tevalon-plugin-host), seen by the graph
    as a plug-in instance like any other: the same buses, parameters (mirrored), programs,
    state and latency as the plug-in itself, its description the plug-in's own.

    Each block goes to the child through shared memory with one wake-up and one wait for the
    reply, in the same block. A child that dies, closes its channel or replies with what does
    not fit the request has crashed; one that has not replied by the end of the block's period
    gives that block the bypass output (the input passed on) and counts it late, and after two
    seconds of late blocks it is killed and is not responding. Either way the node passes its
    input on from then on, until restart() starts a new child with the last known state.

    Threads: the audio thread calls processBlock (no allocation, no lock, no system call but
    the wake-up and the timed wait); the message thread does everything else. The instance
    broadcasts a change (on the message thread) whenever getOutcome() changes. */
class IsolatedPluginInstance final : public juce::AudioPluginInstance,
                                     public juce::ChangeBroadcaster,
                                     private juce::AsyncUpdater,
                                     private IsolatedChildLink::Events
{
public:
    /** Starts a child that loads the described plug-in. None, with the plug-in's load error
        (or why the child could not serve it), when that fails. */
    static std::unique_ptr<IsolatedPluginInstance> create (const juce::PluginDescription& description,
                                                           double sampleRate, int blockSize, juce::String& errorText,
                                                           const juce::File& childExecutable = {});

    ~IsolatedPluginInstance() override;

    //==============================================================================
    /** How the child stands now. */
    ChildOutcome getOutcome() const noexcept;

    /** The word a box shows under its name while the child is down ("crashed", "not
        responding"); empty while it runs. */
    juce::String outcomeText() const;

    /** Blocks that got the bypass output because the child's reply came too late. */
    juce::int64 getLateBlockCount() const noexcept;

    /** Starts a new child with the node's last known state, parameters and program, prepared
        as this instance is. Message thread. False (still down) when it could not. */
    bool restart();

    /** The plug-in's own editor, in a top-level window of the child titled so; hideEditor
        closes it. False when the plug-in has none or the child is down. */
    bool showEditor (const juce::String& windowTitle);
    void hideEditor();
    bool isEditorShowing() const noexcept;

    //==============================================================================
    // juce::AudioPluginInstance
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    /** The generic editor works on the mirrored parameters; the plug-in's own is shown by
        showEditor, in the child. */
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    /** Whether the plug-in has an editor of its own (showEditor). */
    bool pluginHasEditor() const noexcept;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setNonRealtime (bool isNonRealtime) noexcept override;

private:
    class MirroredParameter;
    struct Loaded;

    IsolatedPluginInstance (std::unique_ptr<Loaded> loaded, isolation::SharedMemory memory,
                            std::unique_ptr<IsolatedChildLink> link);
    static std::unique_ptr<IsolatedChildLink> startChild (const Loaded& loaded, const isolation::SharedMemory& memory,
                                                          IsolatedChildLink::Events& events,
                                                          juce::MemoryBlock& loadedReply, juce::String& errorText);

    // The watcher's thread.
    void noteFromChild (const juce::MemoryBlock& note) override;
    void channelClosed() override;
    void watcherTurn (IsolatedChildLink& link) override;
    void takeParameterValuesFromChild();
    void askForTheAudioThreadsScheduling (IsolatedChildLink& link);

    // The audio thread.
    bool processChunk (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiIn, int start, int numSamples,
                       std::int64_t deadline);
    bool waitForReply (std::uint32_t serial, std::int64_t deadline) noexcept;
    bool takeReply (juce::AudioBuffer<float>& buffer, int start, int numSamples, int numChannels);
    void passInputOn (juce::AudioBuffer<float>& buffer, int start, int numSamples) const noexcept;
    void noteLateBlock (int numSamples) noexcept;
    /** Any thread: the child failed; the first failure of a child decides its outcome. */
    void noteFailure (ChildOutcome why) noexcept;

    // The message thread.
    void handleAsyncUpdate() override;
    bool prepareChild();
    void stopServing();

    std::unique_ptr<Loaded> loaded;
    isolation::SharedMemory memory;
    std::unique_ptr<IsolatedChildLink> link;
    juce::Array<MirroredParameter*> mirrored;

    std::atomic<ChildOutcome> outcome{ChildOutcome::running};
    std::atomic<bool> serving{true}, inBlock{false}, killWanted{false}, editorShown{false};
    std::atomic<juce::int64> lateBlocks{0};
    std::atomic<int> latencyFromChild{-1}, currentProgram{0};
    std::atomic<unsigned long> audioThread{0};
    bool schedulingSent = false; // the watcher's, per child

    // The audio thread's, and the message thread's only while no block runs.
    std::uint32_t serial = 0, awaitedSerial = 0;
    juce::int64 lateSamples = 0;
    std::int64_t spinBeforeSleepNs = 0;
    juce::MidiBuffer midiOut;
    std::vector<unsigned char> replyEvents; // a reply's MIDI, copied once and checked

    double preparedSampleRate = 0;
    int preparedBlockSize = 0;
    bool isPrepared = false;
    std::atomic<bool> offline{false};

    std::mutex stateLock;
    juce::MemoryBlock lastKnownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IsolatedPluginInstance)
};

/** The child program of the running program: beside it in a build folder, in
    PREFIX/lib/tevalon/ of an install (as the scanner is found). */
juce::File defaultPluginHostExecutable();

/** The child program's file name. */
inline constexpr const char* pluginHostExecutableName = "tevalon-plugin-host";
} // namespace tevalon
