// The four streams' settings dialogs and the files dropped on the main window, on a window in
// this process whose streams run on the test services' JACK server.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "documents/GraphFiles.h"

namespace tevalon::test
{
namespace
{
// Declared ahead of its definition because DialogCloser's timer callback calls it.
juce::Image screenPixels (juce::Rectangle<int> area);

/** Closes the next modal dialog with the Escape key, noting what it showed; given a label's
    text, it first photographs that label on the screen (after the dialog had time to paint). */
class DialogCloser : private juce::Timer
{
public:
    // Must be created before the dialog is opened. Showing the settings does not return until the
    // dialog closes, so the timer has to be running already to act from inside that wait.
    explicit DialogCloser (juce::String labelText = {}) : labelToPhotograph (std::move (labelText))
    {
        startTimer (labelToPhotograph.isEmpty() ? 50 : 1000);
    }
    // A JUCE timer has to be stopped before its members are destroyed. It is still running here if
    // no dialog ever appeared.
    ~DialogCloser() override { stopTimer(); }

    juce::String title;
    juce::Colour background;
    // The starting values are the opposite of what the settings test expects, so a dialog that was
    // not seen fails the checks.
    bool selectorShown = false, resizable = true, nativeTitleBar = true;
    juce::Rectangle<int> contentSize;
    // Stays an invalid image if the label is not found, which the caller has to check.
    juce::Image labelPixels;

private:
    void timerCallback() override
    {
        auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        // The dialog is not up yet; the timer keeps running and looks again at the next tick.
        if (dialog == nullptr)
            return;
        // Stopped before the rest so that one closer deals with one dialog.
        stopTimer();
        // What the tests need is copied out now, because the dialog is gone by the time they look.
        title = dialog->getName();
        background = dialog->getBackgroundColour();
        resizable = dialog->isResizable();
        nativeTitleBar = dialog->isUsingNativeTitleBar();
        if (auto* content = dialog->getContentComponent())
        {
            selectorShown = dynamic_cast<juce::AudioDeviceSelectorComponent*> (content) != nullptr;
            contentSize = content->getLocalBounds();
        }
        if (labelToPhotograph.isNotEmpty())
            if (auto* label = findDescendant<juce::Label> (*dialog, [this] (juce::Label& l)
                                                           { return l.getText() == labelToPhotograph; }))
                labelPixels = screenPixels (label->getScreenBounds());
        // Called through Component, where keyPressed is public. The call is virtual, so the
        // dialog's own handling of Escape still runs.
        static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    const juce::String labelToPhotograph;
};

// Writes a text that no device would supply into the eight device labels. A label that still shows
// it afterwards was not refreshed.
void markLabels (MainHostWindow& window)
{
    for (int stream = 1; stream <= 4; ++stream)
    {
        window.getGraphView().showInputDevice (stream, "unrefreshed");
        window.getGraphView().showOutputDevice (stream, "unrefreshed");
    }
}

struct StereoWindow : MainWindowHarness
{
    using MainWindowHarness::MainWindowHarness;
    // Gives false after ten seconds without stereo streams. Tests assert it before they touch
    // channels or connections, which depend on the running devices.
    bool ready()
    {
        return pumpUntil ([this] { return streamsAreStereo (*window); }, 10000);
    }
    FilterGraph& graph (int stream) { return window->getGraphView().graphEditor (stream).graph; }
};

TEST (StreamSettings, ClosingTheDialogStoresTheStateWritesTheFileAndRefreshesOnlyItsStream)
{
    StereoWindow window;
    ASSERT_TRUE (window.ready()) << "needs the JACK server of scripts/with-test-services.sh";
    // Marked after the streams have come up, so that a label which changes later points to the
    // closing dialog.
    markLabels (*window);
    const auto file = window.settings.settingsFile();
    // With no file at the start, finding one after the dialog closes proves that closing wrote it.
    ASSERT_FALSE (file.exists());

    {
        DialogCloser closer;
        window->showStreamSettings (2);
        EXPECT_EQ (closer.title, "Audio Settings");
        EXPECT_EQ (closer.background, juce::Colour (0xfff0ffff));
        EXPECT_TRUE (closer.selectorShown);
        // The framework's selector then fits its height to its controls.
        EXPECT_EQ (closer.contentSize.getWidth(), 500);
        EXPECT_FALSE (closer.resizable);
        EXPECT_FALSE (closer.nativeTitleBar);
    }

    // Nothing was changed in the dialog: the state is stored all the same, and written at once.
    ASSERT_TRUE (file.existsAsFile());
    // A second PropertiesFile reads what is on disk, so values held just in the window's memory
    // can't satisfy the checks.
    juce::PropertiesFile onDisk (file, makeAppSettingsOptions());
    auto state = onDisk.getXmlValue ("audioDeviceState2");
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getTagName(), "DEVICESETUP");
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "JACK");
    for (int other : {1, 3, 4})
        EXPECT_FALSE (onDisk.containsKey ("audioDeviceState" + juce::String (other)));

    const auto& view = window->getGraphView();
    for (int stream = 1; stream <= 4; ++stream)
    {
        const bool refreshed = stream == 2;
        EXPECT_EQ (view.inputLabel (stream).getText(), refreshed ? "IN: system" : "IN: unrefreshed") << stream;
        EXPECT_EQ (view.outputLabel (stream).getText(), refreshed ? "OUT: system" : "OUT: unrefreshed") << stream;
    }

    // A second closing without a change leaves the key and the file alone.
    const auto textBefore = file.loadFileAsString();
    {
        DialogCloser closer;
        window->showStreamSettings (2);
    }
    // Checks both sides: no change is waiting to be saved, and the text on disk is the same as
    // before.
    EXPECT_FALSE (window.settings.file().needsToBeSaved());
    EXPECT_EQ (file.loadFileAsString(), textBefore);
}

TEST (StreamSettings, FewerDeviceChannelsPruneOnlyThatStreamsConnections)
{
    StereoWindow window;
    ASSERT_TRUE (window.ready());
    // Stream 3 gets the same two connections and serves as the control for the change made to
    // stream 2.
    for (int stream : {2, 3})
    {
        window.graph (stream).fromXml (*graphWithConnections ({{0, 0}, {1, 1}}));
        // Cleared after loading, so that a set flag further down can come from the pruning alone.
        window.graph (stream).setChangedFlag (false);
        ASSERT_EQ (window.graph (stream).engine().getConnections().size(), 2u);
    }

    auto& devices = window->streamDevice (2);
    auto setup = devices.getAudioDeviceSetup();
    setup.outputChannels.clear();
    setup.outputChannels.setBit (0);
    // Without this JUCE would replace the chosen channels by its default set and both outputs
    // would stay open.
    setup.useDefaultOutputChannels = false;
    // The call returns an error text, and an empty one means success.
    ASSERT_TRUE (devices.setAudioDeviceSetup (setup, true).isEmpty());
    // The device change reaches the graph through the message loop. Pruning before the graph has
    // one output would find nothing to remove.
    ASSERT_TRUE (pumpUntil ([&] { return window.graph (2).engine().getTotalNumOutputChannels() == 1; }, 10000));

    // Runs the step that follows a closed dialog without opening one, as the device was already
    // changed above.
    window->streamSettingsClosed (2);

    const auto remaining = window.graph (2).engine().getConnections();
    // Output 0 is left, so {0, 0} stays and {1, 1}, which led to the removed output, is dropped.
    ASSERT_EQ (remaining.size(), 1u);
    EXPECT_EQ (remaining[0].destination.channelIndex, 0);
    EXPECT_TRUE (window.graph (2).hasChangedSinceSaved());
    EXPECT_EQ (window.graph (3).engine().getConnections().size(), 2u) << "another stream is untouched";
    EXPECT_FALSE (window.graph (3).hasChangedSinceSaved());
    EXPECT_EQ (window->getGraphView().graphEditor (2).graphPanel->getConnectorComponents().size(), 1)
        << "the panel follows at once";
}

TEST (StreamSettings, RepatchedJackPortsKeepTheConnectionsAndThePanelFollowsTheChannels)
{
    // The framework's JACK device counts only connected ports: unplugging one
    // restarts the device with fewer channels. That is no edit: the graph keeps
    // its connections, the input box shows the channels that exist now, and the
    // line to the missing pin stays, dimmed, until the port is plugged again.
    const auto portsBefore = jackPorts();
    StereoWindow window;
    ASSERT_TRUE (window.ready());
    const auto clients = newJackClients (portsBefore);
    ASSERT_EQ (clients.size(), 4);
    const auto capture2 = juce::String ("system:capture_2");
    // JACK port names count from 1: in_2 is the channel with index 1 in the connections and pins
    // below. The first new client is taken to be stream 1.
    const auto in2 = clients[0] + ":in_2";

    auto& graph = window.graph (1);
    graph.fromXml (*graphWithConnections ({{0, 0}, {1, 1}}));
    graph.setChangedFlag (false);
    auto& panel = *window->getGraphView().graphEditor (1).graphPanel;
    // The panel follows the graph by way of the message loop, so the lines have to be waited for.
    ASSERT_TRUE (pumpUntil ([&] { return panel.getConnectorComponents().size() == 2; }));
    NodeId inputNode = 0;
    for (auto& node : graph.engine().getNodes())
        if (node->getProcessor()->getName() == "Audio Input")
            inputNode = node->nodeId;
    // This pointer is used until the end, across both device restarts, so the box has to be
    // updated in place and not replaced.
    auto* inputBox = panel.findNodeComponent (inputNode);
    ASSERT_NE (inputBox, nullptr);
    // Searches again on each call instead of keeping a pointer, because a line component may be
    // replaced when the panel updates.
    auto lineFromSecondInput = [&]
    {
        for (auto* line : panel.getConnectorComponents())
            if (line->getConnection().source == NodeChannel{inputNode, 1})
                return line;
        // The cast gives both returns the same type, which a lambda without a declared return type
        // needs.
        return static_cast<ConnectorComponent*> (nullptr);
    };
    ASSERT_TRUE (inputBox->hasPin (1, false));
    ASSERT_NE (lineFromSecondInput(), nullptr);
    ASSERT_FALSE (lineFromSecondInput()->reachesMissingPin());

    ASSERT_TRUE (jackDisconnect (capture2, in2));
    ASSERT_TRUE (pumpUntil ([&] { return ! inputBox->hasPin (1, false); }, 10000)) << "the pin goes with the port";
    EXPECT_EQ (graph.engine().getConnections().size(), 2u);
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    ASSERT_NE (lineFromSecondInput(), nullptr);
    EXPECT_TRUE (lineFromSecondInput()->reachesMissingPin());
    const auto [lineStart, lineEnd] = lineFromSecondInput()->endPoints();
    // A point on the right or bottom edge does not count as inside a JUCE rectangle, so the box is
    // widened by one pixel.
    EXPECT_TRUE (inputBox->getBounds().toFloat().expanded (1.0f).contains (lineStart)) << "ends at the box's edge";

    ASSERT_TRUE (jackConnect (capture2, in2));
    ASSERT_TRUE (pumpUntil ([&] { return inputBox->hasPin (1, false); }, 10000)) << "the pin returns with the port";
    ASSERT_NE (lineFromSecondInput(), nullptr);
    EXPECT_FALSE (lineFromSecondInput()->reachesMissingPin());
    // With the pin back, the line must start exactly at its centre again, not just somewhere on
    // the box.
    EXPECT_EQ (lineFromSecondInput()->endPoints().first, inputBox->pinCentre (1, false));
}

//==============================================================================
juce::Point<int> centreOfColumn (MainHostWindow& window, int stream)
{
    auto& editor = window.getGraphView().graphEditor (stream);
    return window.getLocalPoint (&editor, editor.getLocalBounds().getCentre());
}

// A new graph has two nodes, so the drop tests read a count of 2 as nothing added.
size_t nodeCount (StereoWindow& window, int stream)
{
    return window.graph (stream).engine().getNodes().size();
}

/** The pixels of a part of the screen, as the X server shows them. */
juce::Image screenPixels (juce::Rectangle<int> area)
{
    TemporaryFolder folder;
    const auto file = folder.folder.getChildFile ("screen.png");
    // The crop argument is width x height + left + top: an area of 120 by 24 pixels at (300, 200)
    // becomes 120x24+300+200.
    runTool ({"import", "-window", "root", "-crop",
              juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" +
                  juce::String (area.getX()) + "+" + juce::String (area.getY()),
              "png:" + file.getFullPathName()});
    // If the tool produced no readable picture, this gives an invalid image instead of failing
    // here.
    return juce::ImageFileFormat::loadFrom (file);
}

// The weights add up to 1, so black gives 0 and white gives 1. The dialog's azure, f0ffff, comes
// to about 0.99.
float luminanceOf (juce::Colour colour)
{
    return 0.2126f * colour.getFloatRed() + 0.7152f * colour.getFloatGreen() + 0.0722f * colour.getFloatBlue();
}

TEST (StreamSettingsDialog, LabelsAreDarkOnTheAzureBackground)
{
    StereoWindow window;
    ASSERT_TRUE (window.ready());
    DialogCloser photographer ("Audio device type:");
    window->showStreamSettings (1);

    EXPECT_EQ (photographer.background, juce::Colour (0xfff0ffff)) << "the background stays azure";
    const auto& pixels = photographer.labelPixels;
    ASSERT_TRUE (pixels.isValid()) << "the dialog shows the label";
    // Each starts at the opposite end of the scale, so the first pixel read replaces them.
    float darkest = 1.0f, lightest = 0.0f;
    for (int y = 0; y < pixels.getHeight(); ++y)
        for (int x = 0; x < pixels.getWidth(); ++x)
        {
            const float luminance = luminanceOf (pixels.getPixelAt (x, y));
            darkest = juce::jmin (darkest, luminance);
            lightest = juce::jmax (lightest, luminance);
        }
    // The label's ground is the dialog's azure; its letters must stand out against it.
    EXPECT_GT (lightest, 0.9f);
    EXPECT_LT (darkest, 0.35f) << "the letters are dark";
}

TEST (FileDrops, OneGraphFileLoadsIntoTheStreamUnderThePoint)
{
    TemporaryFolder files;
    // The capitals in the extension are deliberate: the other tests use lower case, and this name
    // must be recognised as well.
    const auto graphFile = files.folder.getChildFile ("one.FilterGraph");
    ASSERT_TRUE (graphfiles::writeDocument (*graphWithConnections ({{0, 0}, {1, 1}}), graphFile).wasOk());

    StereoWindow window;
    ASSERT_TRUE (window.ready());
    const auto point = centreOfColumn (*window, 3);
    // The point decides the stream. It lies in column 3, so the other three graphs must stay
    // without connections.
    window->filesDropped ({graphFile.getFullPathName()}, point.x, point.y);

    for (int stream = 1; stream <= 4; ++stream)
        EXPECT_EQ (window.graph (stream).engine().getConnections().size(), stream == 3 ? 2u : 0u) << stream;
    EXPECT_EQ (window.graph (3).getFile(), graphFile);
}

TEST (FileDrops, TwoGraphFilesLoadNothing)
{
    TemporaryFolder files;
    juce::StringArray dropped;
    for (auto name : {"a.filtergraph", "b.filtergraph"})
    {
        const auto file = files.folder.getChildFile (name);
        ASSERT_TRUE (graphfiles::writeDocument (*graphWithConnections ({{0, 0}}), file).wasOk());
        dropped.add (file.getFullPathName());
    }

    StereoWindow window;
    ASSERT_TRUE (window.ready());
    const auto point = centreOfColumn (*window, 2);
    // Two graph files leave it open which one is meant, so neither may be loaded, not even into
    // the stream under the point.
    window->filesDropped (dropped, point.x, point.y);
    for (int stream = 1; stream <= 4; ++stream)
    {
        EXPECT_EQ (window.graph (stream).engine().getConnections().size(), 0u) << stream;
        // The node count catches a partial load that the connection count would miss.
        EXPECT_EQ (nodeCount (window, stream), 2u) << stream;
    }
}

TEST (FileDrops, PluginFilesGoIntoTheFirstStreamFiveAtMost)
{
    const juce::File vstFolder ("/usr/lib/vst");
    const juce::StringArray names{"3BandEQ-vst.so",      "3BandSplitter-vst.so", "AmplitudeImposer-vst.so",
                                  "CycleShifter-vst.so", "Kars-vst.so",          "MVerb-vst.so",
                                  "MaBitcrush-vst.so"};
    juce::StringArray dropped;
    // Missing files are left out here, so the count below reports an incomplete installation
    // before any drop is tried.
    for (auto& name : names)
        if (vstFolder.getChildFile (name).existsAsFile())
            dropped.add (vstFolder.getChildFile (name).getFullPathName());
    ASSERT_EQ (dropped.size(), 7) << "needs Debian's dpf-plugins-vst";

    StereoWindow window;
    ASSERT_TRUE (window.ready());
    const auto point = centreOfColumn (*window, 3);
    window->filesDropped (dropped, point.x, point.y);

    EXPECT_EQ (window->getKnownPlugins().getNumTypes(), 7) << "every type found joins the list";
    // Two nodes from the new graph plus five plug-ins. The other two of the seven dropped files
    // join the list of known types but get no node.
    EXPECT_EQ (nodeCount (window, 1), 2u + 5u);
    for (int stream = 2; stream <= 4; ++stream)
        EXPECT_EQ (nodeCount (window, stream), 2u) << stream;

    // At the drop point's place within its own column, measured against the first panel.
    auto& column = window->getGraphView().graphEditor (3);
    // Converts the window point back into the third column, since the position is taken from there
    // although the plug-ins go into the first stream.
    const auto local = column.getLocalPoint (&*window, point);
    const auto& firstPanel = *window->getGraphView().graphEditor (1).graphPanel;
    // Ids 1 and 2 are the nodes a new graph starts with; higher ids are the dropped plug-ins.
    for (auto& node : window.graph (1).engine().getNodes())
        if (node->nodeId > 2)
        {
            const auto position = window.graph (1).nodePosition (node->nodeId);
            // Positions are stored as fractions of the panel: 100 pixels across a panel 400 wide
            // is 0.25. The five plug-ins share the same position.
            EXPECT_NEAR (position.x, local.x / (double) firstPanel.getWidth(), 1.0e-9);
            EXPECT_NEAR (position.y, local.y / (double) firstPanel.getHeight(), 1.0e-9);
        }

    // The list was written to disk at once.
    ASSERT_TRUE (
        pumpUntil ([&] { return window.settings.settingsFile().loadFileAsString().contains ("KNOWNPLUGINS"); }));
    // Read afresh from disk, with one child element expected for each of the seven types.
    juce::PropertiesFile onDisk (window.settings.settingsFile(), makeAppSettingsOptions());
    auto list = onDisk.getXmlValue ("pluginList");
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getNumChildElements(), 7);
}
TEST (FileDrops, APluginDroppedOnTheStripBelowAPanelLandsOnThePanel)
{
    const juce::File plugin ("/usr/lib/vst/Kars-vst.so");
    ASSERT_TRUE (plugin.existsAsFile()) << "needs Debian's dpf-plugins-vst";
    StereoWindow window;
    ASSERT_TRUE (window.ready());

    // Just below the first panel, over the tip line.
    auto& column = window->getGraphView().graphEditor (1);
    const auto& panel = *column.graphPanel;
    // A third of the way across and five pixels under the panel's lower edge, worked out in the
    // column's coordinates and then converted for the drop.
    const auto below = window->getLocalPoint (&column, juce::Point<int> (panel.getWidth() / 3, panel.getBottom() + 5));
    // Checks the setup: if the point fell on the panel, the test would pass without trying the
    // strip.
    ASSERT_FALSE (panel.getBounds().contains (column.getLocalPoint (&*window, below)));
    window->filesDropped ({plugin.getFullPathName()}, below.x, below.y);

    ASSERT_EQ (nodeCount (window, 1), 3u);
    // 3 is the first id free after the two starting nodes, so it belongs to the dropped plug-in.
    const auto position = window.graph (1).nodePosition (3);
    // The tolerance covers the whole-number division above: a third of 400 pixels is 133, which
    // gives 0.3325.
    EXPECT_NEAR (position.x, 1.0 / 3.0, 0.01);
    EXPECT_LE (position.y, 1.0) << "on the panel, where the user can reach it";
    // Together with the upper limit, this puts the node near the lower edge, closest to the drop,
    // and not at some default place.
    EXPECT_GE (position.y, 0.9);
}
} // namespace
} // namespace tevalon::test
