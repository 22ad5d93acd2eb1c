// The program's four streams without any window: each plays its graph from its own device on
// the test services' JACK server, and lets go of the device before any node of its graph goes.
#include "ProgramTestSupport.h"

#include "app/FourStreams.h"
#include "support/TestProcessors.h"

namespace tevalon::test
{
namespace
{
/** The nodes every new graph has. */
constexpr NodeId audioInputNode = 1, audioOutputNode = 2;

/** Counts the blocks it is given and tells when it goes. */
class BlockCounter : public QuietProcessor<juce::AudioPluginInstance>
{
public:
    BlockCounter()
        : QuietProcessor (BusesProperties()
                              .withInput ("In", juce::AudioChannelSet::stereo())
                              .withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
    }
    // The callback runs in the destructor's body, while the members are still intact, so it marks
    // the moment the node is deleted.
    ~BlockCounter() override
    {
        if (onDestruction)
            onDestruction();
    }

    const juce::String getName() const override { return "Block Counter"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.pluginFormatName = "Test";
    }
    // Leaves the buffer as it came. The count is atomic because the audio thread raises it while
    // the test's thread reads it.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { ++blocks; }

    std::atomic<int> blocks{0};
    std::function<void()> onDestruction;
};

/** The four streams on settings of their own, started and playing. */
struct StartedStreams
{
    // The JACK ports are listed before the streams exist, so that the clients which appear later
    // can be told from those already there. The result of the wait is not kept; stereo() is what
    // tells whether the devices opened.
    StartedStreams()
    {
        portsBefore = jackPorts();
        streams = std::make_unique<FourStreams> (settings.file());
        streams->start();
        pumpUntil ([this] { return ! streams->isStartingUp(); }, 30000);
    }

    // Waits up to 10 seconds until each stream's device is open with two active inputs and two
    // active outputs. A missing device or another channel count just means another try until the
    // time is up.
    bool stereo()
    {
        return pumpUntil (
            [this]
            {
                for (int stream = 1; stream <= FourStreams::numStreams; ++stream)
                {
                    auto* device = streams->devices (stream).getCurrentAudioDevice();
                    if (device == nullptr || device->getActiveInputChannels().countNumberOfSetBits() != 2 ||
                        device->getActiveOutputChannels().countNumberOfSetBits() != 2)
                        return false;
                }
                return true;
            },
            10000);
    }

    // Members go in reverse order, so the streams are destroyed while their settings still exist.
    TemporarySettings settings;
    juce::StringArray portsBefore;
    std::unique_ptr<FourStreams> streams;
};

TEST (FourStreams, EachStreamPlaysItsOwnGraphFromItsOwnDevice)
{
    JackTestDevice source (JackTestDevice::Role::source), meter (JackTestDevice::Role::meter);
    ASSERT_TRUE (source.isOpen() && meter.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";
    StartedStreams started;
    ASSERT_TRUE (started.stereo());
    const auto clients = newJackClients (started.portsBefore);
    ASSERT_EQ (clients.size(), 4) << clients.joinIntoString (" ");

    // The source feeds every stream's first input; only stream 3's graph passes it on.
    for (const auto& client : clients)
        ASSERT_TRUE (jackConnect (source.getClientName() + ":out_1", client + ":in_1"));
    // Channel 0 of the input node goes to channel 0 of the output node. The other three graphs
    // stay unconnected and must give silence although they are fed the same signal.
    ASSERT_TRUE (started.streams->graph (3).connect ({{audioInputNode, 0}, {audioOutputNode, 0}}));

    for (int stream = 1; stream <= FourStreams::numStreams; ++stream)
    {
        // Stream numbers start at 1 and the list at 0, so stream 3 is taken to be clients[2].
        const auto output = clients[stream - 1] + ":out_1";
        ASSERT_TRUE (jackConnect (output, meter.getClientName() + ":in_1"));
        ASSERT_TRUE (meter.measureBlocks (20));
        if (stream == 3)
            EXPECT_GT (meter.loudest(), 0.0f) << "stream 3 plays its graph from its device";
        else
            EXPECT_EQ (meter.loudest(), 0.0f) << "stream " << stream << " passes nothing";
        // The meter's input is shared by the four rounds; a connection left in place would mix
        // stream 3's signal into the measurement of stream 4.
        ASSERT_TRUE (jackDisconnect (output, meter.getClientName() + ":in_1"));
    }
}

TEST (FourStreams, DestructionStopsTheDeviceCallsBeforeAnyNodeGoes)
{
    StartedStreams started;
    ASSERT_TRUE (started.stereo()) << "needs the JACK server of scripts/with-test-services.sh";
    auto& graph = started.streams->graph (2);
    auto& engine = graph.engine();

    auto counter = std::make_unique<BlockCounter>();
    // The graph takes ownership in the next step, so this reference is good only until the node is
    // deleted.
    auto& counted = *counter;
    graph.placeInstance (std::move (counter), {}, {0.5, 0.5});
    // More than 10 blocks show that the device really was driving this node; without that, the
    // order of the shutdown would prove nothing.
    ASSERT_TRUE (pumpUntil ([&] { return counted.blocks > 10; }, 20000));

    // Both start at the value that fails the test, so a callback that never runs cannot pass for a
    // correct order.
    bool deleted = false, engineStillPlayingAtDeletion = true;
    // Set only now, so it reports the deletion caused by the reset below. It asks the engine at
    // that very moment whether its graph is still prepared, as after the reset the engine can no
    // longer be asked.
    counted.onDestruction = [&]
    {
        deleted = true;
        engineStillPlayingAtDeletion = engine.isGraphPrepared();
    };

    started.streams.reset();
    EXPECT_TRUE (deleted);
    EXPECT_FALSE (engineStillPlayingAtDeletion) << "the player was unbound and released the graph first";
}
} // namespace
} // namespace tevalon::test
