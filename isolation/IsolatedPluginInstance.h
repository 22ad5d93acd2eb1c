#pragma once

#include "ChildOutcome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace tevalon
{
class IsolatedChildLink;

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
class IsolatedPluginInstance final : public juce::AudioPluginInstance, public juce::ChangeBroadcaster
{
public:
    /** Starts a child that loads the described plug-in. None, with the plug-in's load error
        (or why the child could not serve it), when that fails. */
    static std::unique_ptr<IsolatedPluginInstance> create (const juce::PluginDescription& description,
                                                           double sampleRate, int blockSize,
                                                           juce::String& errorText,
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
    IsolatedPluginInstance (const Loaded& loaded, std::unique_ptr<IsolatedChildLink> link);

    std::unique_ptr<IsolatedChildLink> link;
    std::unique_ptr<Loaded> loaded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IsolatedPluginInstance)
};

/** The child program of the running program: beside it in a build folder, in
    PREFIX/lib/tevalon/ of an install (as the scanner is found). */
juce::File defaultPluginHostExecutable();

/** The child program's file name. */
inline constexpr const char* pluginHostExecutableName = "tevalon-plugin-host";
} // namespace tevalon
