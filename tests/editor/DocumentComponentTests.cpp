// A stream's graph document component: its layout, its tooltip line, and its meters of the
// player that runs the graph from a real device (a JACK server with the dummy driver, which the
// test services start around the run). How the program's streams bind the player to the
// device is tested with them (tests/app/FourStreamsTests.cpp).
#include "EditorFixtures.h"

#include "editor/GraphDocumentComponent.h"
#include "editor/StreamPlayer.h"

namespace tevalon::test
{
namespace
{
juce::StringArray jackPorts()
{
    juce::ChildProcess lister;
    if (! lister.start ("jack_lsp"))
        return {};
    auto ports = juce::StringArray::fromLines (lister.readAllProcessOutput());
    ports.trim();
    ports.removeEmptyStrings();
    return ports;
}

/** A stereo device on the JACK server of the test services, and the name its client got. */
struct JackDevice
{
    JackDevice()
    {
        const auto portsBefore = jackPorts();
        devices.initialise (2, 2, nullptr, false);
        devices.setCurrentAudioDeviceType ("JACK", true);
        auto* device = devices.getCurrentAudioDevice();
        if (device == nullptr || device->getTypeName() != "JACK")
            return;

        for (auto& port : jackPorts())
            if (! portsBefore.contains (port) && port.endsWith (":in_1"))
                clientName = port.upToLastOccurrenceOf (":", false, false);

        // The framework's JACK device counts only connected ports as active channels, and
        // learns of its connections to the server's ports only later, restarting itself with
        // the new channels; wait for the stereo set-up before anything is bound to it.
        auto isStereo = [device]
        {
            return device->getActiveInputChannels().countNumberOfSetBits() == 2 &&
                   device->getActiveOutputChannels().countNumberOfSetBits() == 2;
        };
        if (! pumpUntil (isStereo, 10000))
            clientName.clear();
    }

    ~JackDevice() { devices.closeAudioDevice(); }

    bool isOpen() const { return clientName.isNotEmpty(); }

    juce::AudioDeviceManager devices;
    juce::String clientName;
};

/** A graph played from a device through a stream player, as the program's streams play it,
    and its component. */
struct PlayedStream
{
    explicit PlayedStream (juce::AudioDeviceManager& deviceManager) : devices (deviceManager)
    {
        player.setProcessor (&graph.processor());
        devices.addAudioCallback (&player);
    }

    ~PlayedStream()
    {
        devices.removeAudioCallback (&player);
        player.setProcessor (nullptr);
        graph.clearGraph();
    }

    juce::AudioDeviceManager& devices;
    FilterGraph graph{editorFormats()};
    StreamPlayer player;
    GraphDocumentComponent component{graph, player.getMeter(), devices};
};

NodeId place (FilterGraph& graph, PluginSpec spec, juce::Point<double> position,
              std::shared_ptr<FakePlugin::Record> record = std::make_shared<FakePlugin::Record>())
{
    graph.placeInstance (std::make_unique<FakePlugin> (std::move (spec), std::move (record)), {}, position);
    return graph.engine().getLastNodeId();
}

PluginSpec constantSource (float level)
{
    PluginSpec spec;
    spec.name = "Source";
    spec.inputBuses = {};
    spec.outputBuses = {1};
    spec.behaviour = PluginSpec::Behaviour::constant;
    spec.level = level;
    return spec;
}

//==============================================================================
/** A source of a known level that spends a known share of the device's period. */
PluginSpec busySource (float level, double shareOfPeriod, juce::AudioIODevice& device)
{
    auto spec = constantSource (level);
    spec.busySeconds = shareOfPeriod * device.getCurrentBufferSizeSamples() / device.getCurrentSampleRate();
    return spec;
}

TEST (StreamMeters, ShowTheLoadAndThePeakOfEveryOutputChannel)
{
    JackDevice jack;
    ASSERT_TRUE (jack.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";
    PlayedStream played (jack.devices);
    auto& graph = played.graph;
    auto& meters = played.component.getMeterView();

    auto record = std::make_shared<FakePlugin::Record>();
    const auto source =
        place (graph, busySource (0.5f, 0.4, *jack.devices.getCurrentAudioDevice()), {0.5, 0.5}, record);
    ASSERT_TRUE (graph.connect ({{source, 0}, {audioOutputNode, 0}}));
    ASSERT_TRUE (pumpUntil ([&] { return record->blocks > 20; }, 20000));

    // Two seconds of readings at the screen's rate: the smoothed load settles near 40 %.
    pumpMessages (2500);
    const double load = meters.getLoad().smoothedLoad();
    EXPECT_GT (load, 0.3) << "the block spins 40 % of the period";
    EXPECT_LT (load, 1.5) << "a share of the period, not a time";
    EXPECT_TRUE (meters.getLoad().text().contains ("%"));

    ASSERT_EQ (meters.numChannelsShown(), 2);
    EXPECT_FLOAT_EQ (meters.heldPeakOf (0), 0.5f);
    EXPECT_FLOAT_EQ (meters.levelOf (0), 0.5f);
    EXPECT_EQ (meters.heldPeakOf (1), 0.0f) << "nothing reaches the second output";
}

TEST (StreamMeters, BlocksLongerThanThePeriodCountAsOverrunsAndTurnTheLoadRed)
{
    JackDevice jack;
    ASSERT_TRUE (jack.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";
    PlayedStream played (jack.devices);
    auto& stream = played.component;
    auto& meters = stream.getMeterView();
    pumpMessages (300);
    const int before = meters.getLoad().overruns();

    auto record = std::make_shared<FakePlugin::Record>();
    place (stream.graph, busySource (0.1f, 1.5, *jack.devices.getCurrentAudioDevice()), {0.5, 0.5}, record);
    ASSERT_TRUE (pumpUntil ([&] { return meters.getLoad().overruns() > before + 5; }, 20000));
    EXPECT_GE (stream.getMeter().overruns(), 1) << "the stream's own count, besides the device's";
    EXPECT_TRUE (meters.getLoad().isAlarmed());
}

//==============================================================================
/** A stream's component in a window of its own, on a device manager without a device; its
    graph is prepared as a stereo device would prepare it, so the I/O boxes have pins. */
struct StreamWindow : juce::Component
{
    StreamWindow()
    {
        auto& engine = stream.graph.processor();
        engine.setPlayConfigDetails (2, 2, 48000.0, 512);
        engine.prepareToPlay (48000.0, 512);
        stream.graphPanel->refreshFromGraph();

        addAndMakeVisible (stream);
        setBounds (0, 0, 300, 500);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        pumpMessages (10);
    }
    ~StreamWindow() override { removeFromDesktop(); }
    void resized() override { stream.setBounds (getLocalBounds()); }

    juce::AudioDeviceManager devices;
    FilterGraph graph{editorFormats()};
    StreamMeter meter;
    GraphDocumentComponent stream{graph, meter, devices};
};

TEST (GraphDocumentComponent, PanelAboveTheTipLineAboveTheLabelRow)
{
    StreamWindow window;
    auto& stream = window.stream;

    EXPECT_EQ (stream.graphPanel->getBounds(), juce::Rectangle<int> (0, 0, 300, 448));
    EXPECT_EQ (stream.getTooltipBar().getBounds(), juce::Rectangle<int> (0, 448, 300, 20));
    EXPECT_EQ (stream.graphPanel->getNodeComponents().size(), 2) << "refreshed at construction";
    EXPECT_EQ (stream.graphPanel->findNodeComponent (audioInputNode)->getParentComponent(), stream.graphPanel.get());

    // Nothing lies over the panel: a box at the bottom edge keeps its pins reachable.
    stream.graph.moveNode (audioOutputNode, 0.5, 1.0);
    stream.graphPanel->refreshFromGraph();
    auto* outputBox = stream.graphPanel->findNodeComponent (audioOutputNode);
    const auto pin = stream.graphPanel->pinAtPoint (outputBox->pinCentre (0, true));
    ASSERT_NE (pin, nullptr);
    EXPECT_EQ (stream.getComponentAt (outputBox->pinCentre (0, true).toInt()), pin);
}

TEST (TooltipBar, ShowsTheTipOfWhatIsUnderTheMouse)
{
    StreamWindow window;
    auto& stream = window.stream;
    auto& bar = stream.getTooltipBar();
    auto* inputBox = stream.graphPanel->findNodeComponent (audioInputNode);
    auto* pin = inputBox->getPins().getFirst();
    ASSERT_NE (pin, nullptr);
    SyntheticMouse mouse (window);

    auto tipAt = [&] (juce::Point<float> position)
    {
        mouse.moveTo (position);
        bar.updateTip();
        return bar.getTip();
    };
    const auto onBody = window.getLocalPoint (inputBox, inputBox->getLocalBounds().getCentre().toFloat());
    const auto onPin = window.getLocalPoint (pin, pin->getLocalBounds().getCentre().toFloat());

    EXPECT_EQ (tipAt (onBody), "Double-click to open editor");
    EXPECT_EQ (tipAt (onPin), pin->getTooltip());
    EXPECT_FALSE (pin->getTooltip().isEmpty());
    EXPECT_EQ (tipAt ({40.0f, 250.0f}), "") << "the empty panel has no tip";

    // A button held down on the box clears the tip until it is released.
    EXPECT_EQ (tipAt (onBody), "Double-click to open editor");
    mouse.press (onBody);
    bar.updateTip();
    EXPECT_EQ (bar.getTip(), "");
    mouse.release (onBody);
    bar.updateTip();
    EXPECT_EQ (bar.getTip(), "Double-click to open editor");

    // The tip is drawn in black in the bar's strip.
    const auto image = stream.createComponentSnapshot (bar.getBounds());
    bool hasBlack = false;
    for (int y = 0; y < image.getHeight() && ! hasBlack; ++y)
        for (int x = 0; x < image.getWidth() && ! hasBlack; ++x)
            hasBlack = image.getPixelAt (x, y) == juce::Colour (0xff000000);
    EXPECT_TRUE (hasBlack);
}
} // namespace
} // namespace tevalon::test
