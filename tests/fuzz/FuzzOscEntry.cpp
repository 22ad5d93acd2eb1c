// The OSC target's entry (see FuzzEntries.h): a file of its own, since it needs the graph
// documents and the other entries do not.
#include "FuzzEntries.h"

#include "control/OscControl.h"
#include "documents/InternalPluginFormat.h"
#include "support/TestParameter.h"

#include <netinet/in.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace tevalon::fuzz
{
namespace
{
/** A plug-in of three parameters, whose state is their values, so that a set parameter
    shows in its graph's text. */
class Knobs : public juce::AudioPluginInstance
{
public:
    Knobs()
    {
        for (auto* id : {"a", "b", "c"})
            addHostedParameter (std::make_unique<test::TestParameter> (id, 0.5f));
    }

    const juce::String getName() const override { return "Knobs"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.pluginFormatName = "Fuzz";
        d.fileOrIdentifier = getName();
        d.numInputChannels = d.numOutputChannels = 2;
    }
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        destination.reset();
        for (auto* parameter : getParameters())
        {
            const float value = parameter->getValue();
            destination.append (&value, sizeof (value));
        }
    }
    void setStateInformation (const void*, int) override {}

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
};

/** A stream's graph as the fuzzer meets it: audio in (uid 1) and out (2) joined through
    Knobs (uid 3) on both channels, and directly on the first. */
struct SmallGraph : FilterGraph
{
    explicit SmallGraph (juce::AudioPluginFormatManager& formats) : FilterGraph (formats)
    {
        processor().setPlayConfigDetails (2, 2, 48000.0, 64);
        processor().prepareToPlay (48000.0, 64);
        engineOutsideHistory().addNode (std::make_unique<Knobs>(), 3);
        for (int channel : {0, 1})
        {
            engineOutsideHistory().addConnection ({{1, channel}, {3, channel}});
            engineOutsideHistory().addConnection ({{3, channel}, {2, channel}});
        }
        engineOutsideHistory().addConnection ({{1, 0}, {2, 0}});
    }
};

/** The gain the control may set at most: +12 dB. */
constexpr float loudestGain = 3.9811f;

struct FourSmallGraphs
{
    FourSmallGraphs()
    {
        formats.addFormat (new InternalPluginFormat());
        for (auto& graph : graphs)
            graph = std::make_unique<SmallGraph> (formats);
    }

    juce::String text() const
    {
        juce::String all;
        for (auto& graph : graphs)
            all << graph->toXml()->toString();
        return all;
    }

    /** A fault the sanitizers would not see: a value the control may never leave. */
    void requireValuesInRange() const
    {
        for (auto& graph : graphs)
        {
            const auto& engine = graph->engine();
            for (auto& node : engine.getNodes())
            {
                const float send = node->getSendAmount();
                if (! (send >= 0.0f && send <= 1.0f))
                    std::abort();
                for (auto* parameter : node->getProcessor()->getParameters())
                    if (! (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f))
                        std::abort();
            }
            for (auto& c : engine.getConnections())
                if (! (engine.getConnectionVolume (c.source, c.destination) <= loudestGain))
                    std::abort();
        }
    }

    juce::AudioPluginFormatManager formats;
    std::array<std::unique_ptr<SmallGraph>, 4> graphs;
    OscControl control{{graphs[0].get(), graphs[1].get(), graphs[2].get(), graphs[3].get()},
                       [] (const OscSender&, const void* data, size_t size)
                       {
                           // An answer is a message liblo wrote; never empty.
                           if (data == nullptr || size == 0)
                               std::abort();
                       }};
};

OscSender loopbackSender()
{
    OscSender sender;
    auto& address = reinterpret_cast<sockaddr_in&> (sender.address);
    address.sin_family = AF_INET;
    address.sin_port = htons (9001);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    sender.length = sizeof (sockaddr_in);
    return sender;
}
} // namespace

OscOutcome controlByOsc (const uint8_t* data, size_t size)
{
    juce::MessageManager::getInstance();
    // Kept to the end of the process: the framework's message manager may die before statics.
    static auto& streams = *new FourSmallGraphs();

    const auto before = streams.text();
    const auto refusedBefore = streams.control.refusedCount();
    streams.control.handleDatagram (data, size, loopbackSender());
    streams.requireValuesInRange();
    return {streams.text() != before, streams.control.refusedCount() != refusedBefore};
}
} // namespace tevalon::fuzz
