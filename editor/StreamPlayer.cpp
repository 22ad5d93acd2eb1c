/*
 * Plays one juce::AudioProcessor from an audio device's callbacks through buffers of its own.
 * Device start stores the format, sizes the buffers and prepares the processor. Each callback then
 * gathers the device's MIDI, cuts the block into pieces no longer than the prepared size, and for
 * each piece copies inputs in, processes in place and copies outputs out. One lock guards
 * processor, format and buffers, so a swap or restart and a playing block wait for each other.
 * processorPrepared tells whether the current processor has been prepared and not yet released;
 * without it the output is silence.
 */
#include "StreamPlayer.h"

namespace tevalon
{
namespace
{
template <typename Source, typename Destination>
void convertSamples (const Source* source, Destination* destination, int numSamples) noexcept
{
    if constexpr (std::is_same_v<Source, Destination>)
        juce::FloatVectorOperations::copy (destination, source, numSamples);
    else
        for (int i = 0; i < numSamples; ++i)
            destination[i] = static_cast<Destination> (source[i]);
}
} // namespace

/** The device's time for the processor's plug-ins while a block plays, unless the
    processor already has a play head of its own. */
class StreamPlayer::BlockPlayHead final : public juce::AudioPlayHead
{
public:
    BlockPlayHead (juce::AudioProcessor& p, const std::uint64_t* hostTimeNs, std::uint64_t samples,
                   double rate) noexcept
        : processor (p), useThis (p.getPlayHead() == nullptr), sampleCount (samples), seconds ((double) samples / rate)
    {
        if (hostTimeNs != nullptr)
            hostTime = *hostTimeNs;
        if (useThis)
            processor.setPlayHead (this);
    }

    ~BlockPlayHead() override
    {
        // The play head lives on the stack for one piece, so the processor would otherwise keep a
        // dangling pointer. One that was there before is left alone.
        if (useThis)
            processor.setPlayHead (nullptr);
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setHostTimeNs (hostTime);
        info.setTimeInSamples ((std::int64_t) sampleCount);
        info.setTimeInSeconds (seconds);
        return info;
    }

private:
    juce::AudioProcessor& processor;
    const bool useThis;
    juce::Optional<std::uint64_t> hostTime;
    const std::uint64_t sampleCount;
    const double seconds;
};

/** Puts the device's events of one block into the player's buffer for them while they fit
    the room reserved for it, so that the buffer never grows on the audio thread, and counts
    the others. */
class StreamPlayer::DeviceMidiTaker final : public DeviceMidiSource::Events
{
public:
    DeviceMidiTaker (juce::MidiBuffer& destination, int samples, std::atomic<std::uint64_t>& droppedCount) noexcept
        : buffer (destination), numSamples (samples), dropped (droppedCount)
    {
    }

    void take (int samplePosition, const juce::uint8* data, int numBytes) noexcept override
    {
        // The buffer stores a header beside each event's data, so both count against the room. An
        // event that fits exactly is still taken.
        const int room = deviceMidiBytesReserved - buffer.data.size();
        const bool fits = numBytes > 0 && numBytes + midiEventHeaderBytes <= room;
        // Empty events and positions outside the block count as dropped too; in a block of 512
        // samples the valid positions are 0 to 511.
        if (! fits || samplePosition < 0 || samplePosition >= numSamples)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        buffer.addEvent (data, numBytes, samplePosition);
    }

private:
    juce::MidiBuffer& buffer;
    const int numSamples;
    std::atomic<std::uint64_t>& dropped;
};

StreamPlayer::StreamPlayer()
{
    // A piece takes the collector's events and its share of the device's own.
    blockMidi.ensureSize (midiBytesReserved + deviceMidiBytesReserved);
    deviceMidi.ensureSize (deviceMidiBytesReserved);
}

StreamPlayer::~StreamPlayer()
{
    setProcessor (nullptr);
}

//==============================================================================
void StreamPlayer::setProcessor (juce::AudioProcessor* processorToPlay)
{
    const juce::ScopedLock sl (lock);
    if (processorToPlay == processor)
        return;

    // Remembered only if prepared, as otherwise there is nothing to release. The release itself
    // comes last, after the replacement has been prepared.
    auto* released = processorPrepared ? processor : nullptr;
    processor = processorToPlay;
    processorPrepared = false;
    samplesPlayed = 0;
    // Without a running device the rate and size are zero, and preparation waits for
    // audioDeviceAboutToStart.
    if (processor != nullptr && sampleRate > 0.0 && blockSize > 0)
        prepareProcessor();

    if (released != nullptr)
        released->releaseResources();
}

void StreamPlayer::setDeviceMidiSource (DeviceMidiSource* source)
{
    const juce::ScopedLock sl (lock);
    deviceMidiSource = source;
}

void StreamPlayer::setDoublePrecisionProcessing (bool shouldUseDoublePrecision)
{
    const juce::ScopedLock sl (lock);
    if (shouldUseDoublePrecision == doublePrecision)
        return;

    doublePrecision = shouldUseDoublePrecision;
    // The double buffers have channels only in double mode, so they are resized before the
    // processor is prepared again for the new precision.
    sizeBuffers();
    if (processorPrepared)
    {
        processor->releaseResources();
        prepareProcessor();
    }
}

// Expects the lock to be held, a non-null processor and a positive rate and block size. Channel
// counts and precision are set before prepareToPlay, so that the processor can allocate for them.
// A processor without double support stays in single precision even when double is asked for.
void StreamPlayer::prepareProcessor()
{
    processor->setPlayConfigDetails (processorIns, processorOuts, sampleRate, blockSize);
    const bool useDouble = doublePrecision && processor->supportsDoublePrecisionProcessing();
    processor->setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision
                                                 : juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (sampleRate, blockSize);
    processorPrepared = true;
}

// The buffers are as wide as the larger side because processing is in place: 2 inputs and 6
// outputs need 6 channels. The views are built from the buffers' channel pointers, so they have to
// be prepared again after each setSize.
void StreamPlayer::sizeBuffers()
{
    const int numChannels = juce::jmax (processorIns, processorOuts);
    const int length = juce::jmax (1, blockSize);
    channels.setSize (numChannels, length);
    channels.clear();
    views.prepare (channels.getArrayOfWritePointers(), numChannels, length);

    doubleChannels.setSize (doublePrecision ? numChannels : 0, length);
    doubleChannels.clear();
    doubleViews.prepare (doubleChannels.getArrayOfWritePointers(), doubleChannels.getNumChannels(), length);
}

void StreamPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const double newRate = device->getCurrentSampleRate();
    const int newBlockSize = device->getCurrentBufferSizeSamples();
    const int numIns = device->getActiveInputChannels().countNumberOfSetBits();
    const int numOuts = device->getActiveOutputChannels().countNumberOfSetBits();

    {
        const juce::ScopedLock sl (lock);
        if (processorPrepared)
            processor->releaseResources();
        processorPrepared = false;

        sampleRate = newRate;
        blockSize = newBlockSize;
        processorIns = numIns;
        processorOuts = numOuts;
        sizeBuffers();
        midiCollector.reset (sampleRate);
        samplesPlayed = 0;

        if (processor != nullptr && sampleRate > 0.0 && blockSize > 0)
            prepareProcessor();
    }

    // The callback reads the rate before the lock is taken, hence this atomic copy beside
    // sampleRate.
    deviceRate.store (newRate);
    meter.restart (device->getXRunCount());
}

void StreamPlayer::audioDeviceStopped()
{
    const juce::ScopedLock sl (lock);
    if (processorPrepared)
        processor->releaseResources();
    processorPrepared = false;
    sampleRate = 0.0;
    blockSize = 0;
}

//==============================================================================
void StreamPlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                     int numOutputs, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext& context)
{
    meter.meterBlock ([&] { playBlock (inputs, numInputs, outputs, numOutputs, numSamples, context); }, outputs,
                      numOutputs, numSamples, deviceRate.load (std::memory_order_relaxed));
}

void StreamPlayer::playBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                              int numSamples, const juce::AudioIODeviceCallbackContext& context) noexcept
{
    const juce::ScopedLock sl (lock);
    if (processor == nullptr || ! processorPrepared || numSamples <= 0)
    {
        // The device's output buffers may hold old data, so silence has to be written.
        for (int i = 0; i < numOutputs; ++i)
            juce::FloatVectorOperations::clear (outputs[i], juce::jmax (0, numSamples));
        return;
    }

    takeDeviceMidi (numSamples);
    // A device may deliver more samples than it announced, but the processor was prepared for
    // blockSize at most: 1200 samples at a size of 512 play as 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        const int length = juce::jmin (blockSize, numSamples - offset);
        // Made anew for each piece so that the position moves on: at 48000 Hz, a piece that starts
        // after 96000 samples reports 2.0 s.
        const BlockPlayHead playHead (*processor, context.hostTimeNs, samplesPlayed, sampleRate);
        playPiece (inputs, numInputs, outputs, numOutputs, offset, length);
        samplesPlayed += (std::uint64_t) length;
    }
}

void StreamPlayer::takeDeviceMidi (int numSamples) noexcept
{
    // Cleared even without a source, so that the last events are not played again after the source
    // is removed.
    deviceMidi.clear();
    if (deviceMidiSource == nullptr)
        return;
    DeviceMidiTaker taker (deviceMidi, numSamples, deviceMidiDropped);
    deviceMidiSource->readBlockMidi (numSamples, taker);
}

void StreamPlayer::playPiece (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                              int offset, int numSamples) noexcept
{
    // Takes the collector's events first, then the device's. With pieces of 512, a device event at
    // sample 700 belongs to the second piece, at offset 512, and is moved to sample 188.
    blockMidi.clear();
    midiCollector.removeNextBlockOfMessages (blockMidi, numSamples);
    // The device's own events of this piece, at their samples within it.
    blockMidi.addEvents (deviceMidi, offset, numSamples, -offset);

    const bool useDouble = processor->isUsingDoublePrecision() && doubleChannels.getNumChannels() > 0;
    const int numChannels = channels.getNumChannels();
    const int written = juce::jmin (numOutputs, processorOuts);

    // A processor with more inputs than the device has takes them in turn, as the
    // framework's player gives them; none at all reads as silence.
    for (int c = 0; c < numChannels; ++c)
    {
        // With 4 processor inputs and 2 device inputs, channels 0 to 3 read inputs 0, 1, 0, 1.
        // Channels from processorIns upwards exist for outputs only and start silent.
        const float* source = (c < processorIns && numInputs > 0) ? inputs[c % numInputs] + offset : nullptr;
        if (useDouble)
        {
            auto* target = doubleChannels.getWritePointer (c);
            if (source != nullptr)
                convertSamples (source, target, numSamples);
            else
                juce::FloatVectorOperations::clear (target, numSamples);
        }
        else
        {
            auto* target = channels.getWritePointer (c);
            if (source != nullptr)
                juce::FloatVectorOperations::copy (target, source, numSamples);
            else
                juce::FloatVectorOperations::clear (target, numSamples);
        }
    }

    bool played = false;
    {
        // Taken while the player's own lock is held, so code that holds the callback lock must not
        // call a method here that takes the player's lock, or the two threads can deadlock.
        const juce::ScopedLock cl (processor->getCallbackLock());
        if (! processor->isSuspended())
        {
            if (useDouble)
                processor->processBlock (doubleViews.get (numSamples), blockMidi);
            else
                processor->processBlock (views.get (numSamples), blockMidi);
            played = true;
        }
    }

    for (int c = 0; c < numOutputs; ++c)
    {
        auto* target = outputs[c] + offset;
        // A suspended processor leaves played false, and device outputs beyond the processor's
        // have no data; both are silenced.
        if (! played || c >= written)
            juce::FloatVectorOperations::clear (target, numSamples);
        else if (useDouble)
            convertSamples (doubleChannels.getReadPointer (c), target, numSamples);
        else
            juce::FloatVectorOperations::copy (target, channels.getReadPointer (c), numSamples);
    }
}
} // namespace tevalon
