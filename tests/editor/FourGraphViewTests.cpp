// The four-graph view: its columns and labels, the version text, the stream under a point,
// and the file side working on the four streams' graphs.
#include "EditorFixtures.h"

#include "editor/FourGraphEditors.h"
#include "editor/PluginWindow.h"

namespace tevalon::test
{
namespace
{
/** What the program's streams give the view: a graph, a meter and a device manager each
    (here without a device). */
struct ShownStreams
{
    ShownStreams()
    {
        for (auto& graph : graphs)
            graph = std::make_unique<FilterGraph> (editorFormats());
    }

    // Hands out raw pointers into this object, which must therefore stay in place and outlive any
    // view built from them.
    FourGraphEditors::Streams parts()
    {
        FourGraphEditors::Streams all{};
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = {graphs[i].get(), &meters[i], &devices[i]};
        return all;
    }

    std::array<juce::AudioDeviceManager, 4> devices;
    std::array<StreamMeter, 4> meters;
    std::array<std::unique_ptr<FilterGraph>, 4> graphs;
};

/** Stands where the main window stands: a title strip above the four-graph view. */
struct MainWindowStandIn : juce::Component
{
    static constexpr int titleHeight = 24;

    MainWindowStandIn (int width, int height)
    {
        addAndMakeVisible (view);
        // The height passed in is the view's own, so 400 gives a window of 424 with the view
        // starting at y = 24.
        setSize (width, height + titleHeight);
    }

    void resized() override { view.setBounds (getLocalBounds().withTrimmedTop (titleHeight)); }

    // Declared before the view, which is built from these pointers, and so destroyed after it.
    ShownStreams streams;
    FourGraphEditors view{streams.parts()};
};

TEST (FourGraphView, ColumnsAndLabelsAt1003By400)
{
    MainWindowStandIn window (1003, 400);
    auto& view = window.view;
    ASSERT_EQ (view.getBounds(), juce::Rectangle<int> (0, 24, 1003, 400));

    // A quarter of 1003 is 250.75, so the columns start at 0, 250.75, 501.5 and 752.25 rounded
    // down, and each is 250 wide. That leaves single uncovered pixel columns at x = 500, 751 and
    // 1002. Labels start 5 pixels into their column.
    const int editorX[] = {0, 250, 501, 752};
    const int labelX[] = {5, 255, 506, 757};
    for (int stream = 1; stream <= 4; ++stream)
    {
        const auto i = (size_t) stream - 1;
        EXPECT_EQ (view.graphEditor (stream).getBounds(), juce::Rectangle<int> (editorX[i], 0, 250, 400)) << stream;
        EXPECT_EQ (view.inputLabel (stream).getBounds(), juce::Rectangle<int> (labelX[i], 5, 150, 20)) << stream;
        EXPECT_EQ (view.outputLabel (stream).getBounds(), juce::Rectangle<int> (labelX[i], 370, 150, 20)) << stream;
        EXPECT_EQ (view.inputLabel (stream).findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
        EXPECT_EQ (&view.graphOfStream (stream), &view.graphEditor (stream).graph);
    }

    // The labels lie above the editors.
    EXPECT_GT (view.getIndexOfChildComponent (&view.outputLabel (1)),
               view.getIndexOfChildComponent (&view.graphEditor (4)));
}

TEST (FourGraphView, DeviceLabelsShowTheDeviceNames)
{
    MainWindowStandIn window (800, 600);
    auto& view = window.view;
    view.showInputDevice (2, "Line In (USB)");
    view.showOutputDevice (2, "Speakers");
    // An empty name still writes the prefix, unlike stream 1 below, whose label was never set and
    // stays blank.
    view.showOutputDevice (3, {});

    EXPECT_EQ (view.inputLabel (2).getText(), "IN: Line In (USB)");
    EXPECT_EQ (view.outputLabel (2).getText(), "OUT: Speakers");
    EXPECT_EQ (view.outputLabel (3).getText(), "OUT: ");
    EXPECT_EQ (view.inputLabel (1).getText(), "");
}

TEST (FourGraphView, VersionTextLiesBeneathTheFirstEditor)
{
    MainWindowStandIn window (1003, 400);
    auto& view = window.view;

    // The view's own painting: the version in light grey at (5, 385, 100, 15).
    juce::Image own (juce::Image::ARGB, 1003, 400, true);
    {
        juce::Graphics g (own);
        // Calling paint directly leaves out the child components, which would otherwise cover the
        // text. The image starts fully transparent, so any pixel with alpha was painted by the
        // view itself.
        view.paint (g);
    }
    int greyInside = 0, paintedOutside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 1003; ++x)
        {
            const auto pixel = own.getPixelAt (x, y);
            const bool inside = juce::Rectangle<int> (5, 385, 100, 15).contains (x, y);
            // Smoothed glyph edges are partly transparent, so only fully opaque pixels are
            // compared with the text colour. The check below asks for a handful of them, as the
            // exact number depends on the font.
            if (inside && pixel.getAlpha() == 255 && pixel.getRed() == 0xd3 && pixel.getBlue() == 0xd3)
                ++greyInside;
            if (! inside && pixel.getAlpha() != 0)
                ++paintedOutside;
        }
    EXPECT_GT (greyInside, 5);
    EXPECT_EQ (paintedOutside, 0);

    // On screen the first column covers it.
    const auto seen = view.createComponentSnapshot ({5, 385, 100, 15});
    // The snapshot includes the children, so a single pixel in the exact text colour would mean
    // the version shows through.
    for (int y = 0; y < seen.getHeight(); ++y)
        for (int x = 0; x < seen.getWidth(); ++x)
            ASSERT_NE (seen.getPixelAt (x, y), juce::Colour (0xffd3d3d3)) << x << ", " << y;
}

TEST (FourGraphView, EditorAtFindsTheColumnUnderAMainWindowPoint)
{
    MainWindowStandIn window (1003, 400);
    auto& view = window.view;

    struct Case
    {
        juce::Point<int> point;
        int stream; // 0: none
    };
    // Points include the 24-pixel title strip. (249, 423) is the last pixel of the first column
    // and (250, 30) is in the second. (500, 100) and (1002, 100) fall in the gaps left by
    // rounding, (600, 10) is in the title strip, and (600, 424) is one pixel below the view.
    for (auto [point, stream] :
         {Case{{10, 30}, 1}, Case{{249, 423}, 1}, Case{{250, 30}, 2}, Case{{600, 200}, 3}, Case{{1001, 100}, 4},
          Case{{1002, 100}, 0}, Case{{500, 100}, 0}, Case{{600, 10}, 0}, Case{{600, 424}, 0}})
    {
        auto* found = view.editorAt (point);
        if (stream == 0)
            EXPECT_EQ (found, nullptr) << point.toString();
        else
            EXPECT_EQ (found, &view.graphEditor (stream)) << point.toString();
    }
}

TEST (FourGraphView, SavedFileLoadsEachGraphBackIntoItsStream)
{
    MainWindowStandIn window (800, 600);
    auto& view = window.view;
    // Each stream gets its own x, from 0.125 to 0.5, so graphs loaded into the wrong streams would
    // be noticed. These values are exact in binary, so they can be compared for equality later.
    for (int stream = 1; stream <= 4; ++stream)
        view.graphOfStream (stream).moveNode (audioInputNode, 0.125 * stream, 0.2);

    const auto file = juce::File::createTempFile (".filtergraph");
    ASSERT_TRUE (view.saveDocument (file).wasOk());
    // Cleared after saving, so the positions checked below can only have come from the file.
    for (int stream = 1; stream <= 4; ++stream)
        view.graphOfStream (stream).clearGraph();

    ASSERT_TRUE (view.loadDocument (file).wasOk());
    file.deleteFile();
    // The panels learn of graph changes through messages, so these must be delivered before the
    // boxes are looked at.
    pumpMessages (20);
    for (int stream = 1; stream <= 4; ++stream)
    {
        auto& graph = view.graphOfStream (stream);
        // Just the audio input and output nodes.
        EXPECT_EQ (graph.engine().getNumNodes(), 2) << stream;
        EXPECT_EQ (graph.nodePosition (audioInputNode), juce::Point<double> (0.125 * stream, 0.2)) << stream;

        auto* box = view.graphEditor (stream).graphPanel->findNodeComponent (audioInputNode);
        ASSERT_NE (box, nullptr) << "panel refreshed";
        // Each column is 800 / 4 = 200 wide and node positions are relative to it, so the box
        // centres lie at 25, 50, 75 and 100 within their own panels.
        EXPECT_EQ (box->getBounds().getCentreX(), juce::roundToInt (0.125 * stream * 200)) << stream;
    }
}

TEST (FourGraphView, EachColumnsTipLineShowsOnlyItsOwnTips)
{
    MainWindowStandIn window (1003, 400);
    window.setTopLeftPosition (0, 0);
    // The synthetic mouse delivers its events through the window's peer, which exists only once
    // the window is on the desktop.
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    auto& view = window.view;

    auto* box = view.graphEditor (2).graphPanel->findNodeComponent (audioOutputNode);
    SyntheticMouse mouse (window);
    // Converts the box's centre from the box's own coordinates to the window's, which is what the
    // mouse expects.
    mouse.moveTo (window.getLocalPoint (box, box->getLocalBounds().getCentre().toFloat()));

    for (int stream = 1; stream <= 4; ++stream)
    {
        auto& bar = view.graphEditor (stream).getTooltipBar();
        // Updates each bar directly, so the result doesn't depend on timing. All four see the same
        // pointer position, and only the second may answer with a tip.
        bar.updateTip();
        EXPECT_EQ (bar.getTip(), stream == 2 ? "Double-click to open editor" : "") << stream;
    }
    window.removeFromDesktop();
}

//==============================================================================
/** Not a check: shows the view as a user sees it and writes a screenshot of the screen to
    the file named by TEVALON_SCREENSHOT. Run with --gtest_also_run_disabled_tests. */
TEST (FourGraphView, DISABLED_Screenshot)
{
    ShownStreams streams; // outlives the window and the view it owns
    juce::DocumentWindow window ("Tevalon", juce::Colour (0xffd3d3d3), juce::DocumentWindow::allButtons, true);
    auto* view = new FourGraphEditors (streams.parts());
    // The window takes ownership of the view. Passing false keeps the window from fitting itself
    // to the view, whose size follows from the bounds set next.
    window.setContentOwned (view, false);
    window.setBounds (10, 10, 1200, 700);
    window.setVisible (true);

    const char* inputs[] = {"Line In 1/2", "Mic", "USB Audio CODEC", "Loopback"};
    const char* outputs[] = {"Speakers", "Headphones", "USB Audio CODEC", "HDMI Output 1"};
    for (int stream = 1; stream <= 4; ++stream)
    {
        view->showInputDevice (stream, inputs[stream - 1]);
        view->showOutputDevice (stream, outputs[stream - 1]);
        auto& graph = view->graphOfStream (stream);
        // As a running stereo device would prepare it.
        graph.processor().setPlayConfigDetails (2, 2, 48000.0, 512);
        graph.processor().prepareToPlay (48000.0, 512);
        PluginSpec spec;
        // The long name shows how a box copes with text wider than usual.
        spec.name = stream == 3 ? "A plug-in with a rather long name indeed" : "Compressor " + juce::String (stream);
        spec.midiIn = stream == 2;
        graph.placeInstance (std::make_unique<FakePlugin> (spec), {}, {0.5, 0.5});
        const auto effect = graph.engine().getLastNodeId();
        for (int channel : {0, 1})
        {
            graph.connect ({{audioInputNode, channel}, {effect, channel}});
            // Stream 4 crosses its outputs, channel 0 to 1 and 1 to 0, so the picture includes
            // lines that intersect.
            graph.connect ({{effect, channel}, {audioOutputNode, stream == 4 ? 1 - channel : channel}});
        }
        if (stream == 1)
            graph.findNode (effect)->setProperty ("sendAmount", 0.6);
    }
    // Lets the window appear and pending graph changes arrive before the panels are refreshed.
    pumpMessages (300);
    for (int stream = 1; stream <= 4; ++stream)
        view->graphEditor (stream).graphPanel->refreshFromGraph();

    // The real pointer, over the first column's effect, so that its tip shows.
    auto* box = view->graphEditor (1).graphPanel->getNodeComponents()[2];
    // The pointer tool works in screen coordinates.
    const auto onBox = box->localPointToGlobal (juce::Point<int> (50, 30));
    juce::ChildProcess pointer;
    // Its result isn't checked: without the tool the screenshot is still taken, only the pointer
    // stays where it was.
    pointer.start (juce::StringArray{"xdotool", "mousemove", juce::String (onBox.x), juce::String (onBox.y)});
    pointer.waitForProcessToFinish (10000);
    // Gives the tip time to appear before the screen is captured.
    pumpMessages (400);
    const auto path = juce::SystemStats::getEnvironmentVariable ("TEVALON_SCREENSHOT", "/tmp/tevalon-four-graphs.png");
    juce::ChildProcess grab;
    // Captures the whole screen through an external tool, so the test stops here if that tool
    // can't be started.
    ASSERT_TRUE (grab.start (juce::StringArray{"import", "-window", "root", path}));
    grab.waitForProcessToFinish (20000);
    // Tests only that a file exists at the path; judging the picture is left to whoever looks at
    // it.
    EXPECT_TRUE (juce::File (path).existsAsFile());
}
} // namespace
} // namespace tevalon::test
