// A stream's JACK MIDI port lives and goes with the stream's JACK device, in this process: the
// device manager of a stream (not the program) on the test services' JACK server, and on a
// device of another type, which knows nothing of JACK and plays as before.
#include "JackMidiClients.h"
#include "ProgramTestSupport.h"

#include "app/AudioStreams.h"
#include "documents/OfflineDevice.h"
#include "editor/StreamPlayer.h"
#include "support/TestProcessors.h"

namespace tevalon::test
{
namespace
{
constexpr int stream = 3;
// The type name OfflineDevice reports, which the manager takes as its current type.
constexpr const char* otherTypeName = "Offline";

juce::String streamMidiPort()
{
    return streams::jackClientName (stream) + ":midi_in";
}

bool midiPortShows (bool shown)
{
    return pumpUntil ([shown] { return jackPorts().contains (streamMidiPort()) == shown; }, 5000);
}

/** Not JACK: a device that calls its callback from a thread of its own, a block at a time. */
class ThreadDevice final : public OfflineDevice, private juce::Thread
{
public:
    ThreadDevice() : OfflineDevice (2, 48000.0, 256), juce::Thread (otherTypeName) {}
    ~ThreadDevice() override { stop(); }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        stop();
        if (newCallback == nullptr)
            return;
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        startThread();
    }

    void stop() override
    {
        stopThread (2000);
        if (auto* stopped = std::exchange (callback, nullptr))
            stopped->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }

private:
    void run() override
    {
        juce::AudioBuffer<float> inputs (2, 256), outputs (2, 256);
        inputs.clear();
        while (! threadShouldExit())
        {
            callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2,
                                                        outputs.getArrayOfWritePointers(), 2, 256, {});
            wait (5);
        }
    }

    juce::AudioIODeviceCallback* callback = nullptr;
};

class ThreadDeviceType final : public juce::AudioIODeviceType
{
public:
    ThreadDeviceType() : juce::AudioIODeviceType (otherTypeName) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {"Thread device"}; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new ThreadDevice(); }
};

/** A MIDI consumer played by the stream's player, with the manager as its device MIDI. */
struct StreamOn
{
    explicit StreamOn (streams::StreamDeviceManager& manager) : devices (manager)
    {
        player.setProcessor (&consumer);
        player.setDeviceMidiSource (&devices);
        devices.addAudioCallback (&player);
    }

    ~StreamOn()
    {
        devices.removeAudioCallback (&player);
        player.setProcessor (nullptr);
    }

    /** Whether the player has prepared the consumer for a device. */
    bool isPrepared()
    {
        return pumpUntil ([this] { return consumer.prepareCount.load() > 0; }, 5000);
    }

    streams::StreamDeviceManager& devices;
    MidiConsumer consumer;
    StreamPlayer player;
};
} // namespace

TEST (JackMidiPort, ComesAndGoesWithTheStreamsJackDeviceAndADeviceOfAnotherTypePlaysWithout)
{
    JackMidiSender sender;
    ASSERT_TRUE (sender.isOpen()) << "needs the test services' JACK server";

    streams::StreamDeviceManager devices;
    devices.setStream (stream);
    // The manager makes its own types (JACK among them) only while it has none.
    devices.getAvailableDeviceTypes();
    devices.addAudioDeviceType (std::make_unique<ThreadDeviceType>());
    devices.initialise (2, 2, nullptr, false);
    StreamOn playing (devices);
    const auto midiHeard = [&] { return playing.consumer.eventsSeen.load(); };

    // First on the other type: no port.
    devices.setCurrentAudioDeviceType (otherTypeName, true);
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE (playing.isPrepared());
    pumpMessages (100);
    EXPECT_FALSE (jackPorts().contains (streamMidiPort()));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        devices.setCurrentAudioDeviceType ("JACK", true);
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
        ASSERT_EQ (devices.getCurrentAudioDeviceType(), "JACK");
        ASSERT_TRUE (midiPortShows (true));
        ASSERT_TRUE (jackConnect (sender.outputPort(), streamMidiPort()));
        // Sent again until heard: the framework's device restarts its callback once it has
        // learnt its audio connections, and a cycle meanwhile plays nothing.
        const int before = midiHeard();
        const auto noteHeard = [&]
        {
            sender.send ({0x90, 60, 100}, 10);
            return pumpUntil ([&] { return midiHeard() > before; }, 200);
        };
        EXPECT_TRUE (pumpUntil (noteHeard, 10000)) << "no note arrived";

        // The port goes with the device; blocks on the other type hear nothing of it.
        devices.setCurrentAudioDeviceType (otherTypeName, true);
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
        ASSERT_EQ (devices.getCurrentAudioDeviceType(), otherTypeName);
        EXPECT_TRUE (midiPortShows (false));
        const int afterJack = midiHeard();
        sender.send ({0x90, 61, 100}, 10);
        pumpMessages (200);
        EXPECT_EQ (midiHeard(), afterJack);
    }
    devices.closeAudioDevice();
}
} // namespace tevalon::test
