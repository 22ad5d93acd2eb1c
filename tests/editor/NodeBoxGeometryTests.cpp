// The node boxes' sizes, pin positions, pin tooltips and placement on the panel.
#include "EditorFixtures.h"

#include <cmath>

namespace tevalon::test
{
namespace
{
/** The box title's width of a text, rounded up as the box measures it. */
int titleWidth (const juce::String& text)
{
    // Font and rounding have to agree with the box's own, since the expected widths are built on
    // this measure; a text 40.2 pixels wide counts as 41.
    return (int) std::ceil (juce::Font (13.0f, juce::Font::bold).getStringWidthFloat (text));
}

/** A name whose title is exactly this many pixels wide. */
juce::String nameOfWidth (int pixels)
{
    // Runs roughly from wide to narrow, which lets the filling loop below take the first character
    // that fits as the widest.
    const juce::String characters ("WMHNmwabcdeghknopqsuvxyzfrtjil.,:;'|! ");
    // The fixed seed yields the same names on each run with the same font.
    juce::Random random (42);
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        juce::String name;
        // Random characters bring the name to within 12 pixels of the goal, for 300 pixels to at
        // least 288; the last few are then filled with care.
        while (titleWidth (name) < pixels - 12)
            name << characters[random.nextInt (characters.length())];

        // Fill up with the widest character that still fits.
        for (bool added = true; added && titleWidth (name) < pixels;)
        {
            // Stays false if even the narrowest character is too wide for the gap, which ends the
            // filling and leaves this attempt short.
            added = false;
            for (auto c : characters)
                if (titleWidth (name + juce::String::charToString (c)) <= pixels)
                {
                    name << juce::String::charToString (c);
                    added = true;
                    // Starts over from the widest character, as the remaining gap has changed.
                    break;
                }
        }
        if (titleWidth (name) == pixels && ! name.endsWithChar (' '))
            return name;
    }
    // Records the failure without leaving the function; GoogleTest's fatal form cannot be used
    // where a value is returned.
    ADD_FAILURE() << "no name of width " << pixels;
    return {};
}

struct BoxSizeCase
{
    const char* what;
    int titlePixels; // 0: the short name "Gain"
    std::vector<int> inputs, outputs;
    bool midiIn;
    int width, height;
};

class BoxSize : public ::testing::TestWithParam<BoxSizeCase>
{
};

// The width follows from the larger of two needs, room for the pins and room for the title; a
// title too long for one line makes the box higher instead.
TEST_P (BoxSize, FollowsSlotsAndTitle)
{
    const auto& c = GetParam();
    EditorHarness harness;
    PluginSpec spec;
    spec.name = c.titlePixels == 0 ? juce::String ("Gain") : nameOfWidth (c.titlePixels);
    spec.inputBuses = c.inputs;
    spec.outputBuses = c.outputs;
    spec.midiIn = c.midiIn;
    const auto id = harness.graph.add (spec, {0.5, 0.5});
    harness.deliverChanges();

    auto& box = harness.box (id);
    EXPECT_EQ (box.getWidth(), c.width) << c.what;
    EXPECT_EQ (box.getHeight(), c.height) << c.what;
    // The name stays whole even where the drawn title wraps.
    EXPECT_EQ (box.getName(), spec.name);
}

// The side with more slots counts: eight channels fit 20 * (8 + 1) = 180, and MIDI as a ninth slot
// makes 200. Two slots would need less than the minimum of 100. A title adds 16 pixels, so 250
// gives 266; beyond 300 the width stays at 316 and the height goes from 60 to 100.
INSTANTIATE_TEST_SUITE_P (Table, BoxSize,
                          ::testing::Values (BoxSizeCase{"short stereo name", 0, {2}, {2}, false, 100, 60},
                                             BoxSizeCase{"eight channels each way", 0, {8}, {8}, false, 180, 60},
                                             BoxSizeCase{"MIDI counts as a slot", 0, {8}, {2}, true, 200, 60},
                                             BoxSizeCase{"250-pixel title", 250, {2}, {2}, false, 266, 60},
                                             BoxSizeCase{
                                                 "300-pixel title still one line", 300, {2}, {2}, false, 316, 60},
                                             BoxSizeCase{"301-pixel title wraps", 301, {2}, {2}, false, 316, 100},
                                             BoxSizeCase{"400-pixel title", 400, {2}, {2}, false, 316, 100}));

//==============================================================================
struct PinLayoutCase
{
    const char* what;
    std::vector<int> inputs, outputs;
    bool midiIn, midiOut;
    std::vector<int> inputCentres, outputCentres; // x of every pin, MIDI last
    // One entry for each input pin, the MIDI pin included.
    std::vector<int> inputBusIndices;
};

class PinLayout : public ::testing::TestWithParam<PinLayoutCase>
{
};

TEST_P (PinLayout, SpreadsPinsOverTheWidth)
{
    const auto& c = GetParam();
    EditorHarness harness;
    PluginSpec spec;
    spec.inputBuses = c.inputs;
    spec.outputBuses = c.outputs;
    spec.midiIn = c.midiIn;
    spec.midiOut = c.midiOut;
    const auto id = harness.graph.add (spec, {0.5, 0.5});
    harness.deliverChanges();

    auto& box = harness.box (id);
    // The x values in the table hold for this width alone.
    ASSERT_EQ (box.getWidth(), 100) << c.what;

    std::vector<int> inputCentres, outputCentres, inputBuses;
    // Centres are collected in the order of the box's pins, so the comparison below checks that
    // order as well, with MIDI at the end.
    for (auto* pin : box.getPins())
    {
        const auto centre = pin->getBounds().getCentre();
        EXPECT_EQ (pin->getWidth(), 16);
        EXPECT_EQ (pin->getHeight(), 16);
        // Half a pin's height from the edge, so inputs lie flush with the top and outputs with the
        // bottom.
        EXPECT_EQ (centre.y, pin->isInputPin() ? 8 : box.getHeight() - 8) << c.what;
        (pin->isInputPin() ? inputCentres : outputCentres).push_back (centre.x);
        if (pin->isInputPin())
            inputBuses.push_back (pin->getBusIndex());

        // The centre that lines use is in the panel's coordinates.
        EXPECT_EQ (box.pinCentre (pin->getChannelIndex(), pin->isInputPin()), (box.getPosition() + centre).toFloat());
    }
    EXPECT_EQ (inputCentres, c.inputCentres) << c.what;
    EXPECT_EQ (outputCentres, c.outputCentres) << c.what;
    EXPECT_EQ (inputBuses, c.inputBusIndices) << c.what;
}

// A side is divided into one step more than it has slots: two pins on 100 pixels stand at 33 and
// 67. A change of bus adds half a step, so {2, 2} has steps of 100 / 5.5 = 18.2 and pins at 1, 2,
// 3.5 and 4.5 steps: 18, 36, 64, 82. The MIDI pin follows at a plain step and reports bus 0.
INSTANTIATE_TEST_SUITE_P (
    Table, PinLayout,
    ::testing::Values (
        PinLayoutCase{"stereo effect", {2}, {2}, false, false, {33, 67}, {33, 67}, {0, 0}},
        PinLayoutCase{"MIDI takes the last input slot", {2}, {2}, true, false, {25, 50, 75}, {33, 67}, {0, 0, 0}},
        PinLayoutCase{"MIDI output slot", {2}, {2}, false, true, {33, 67}, {25, 50, 75}, {0, 0}},
        PinLayoutCase{"half a step between buses", {2, 2}, {1}, false, false, {18, 36, 64, 82}, {50}, {0, 0, 1, 1}},
        PinLayoutCase{"MIDI after two buses", {1, 1}, {}, true, false, {22, 56, 78}, {}, {0, 1, 0}}));

// Neither an input channel 5 nor a MIDI output exists on this box; asking for them is allowed and
// gives (0, 0).
TEST (PinLayout, BoxWithoutPinForAChannelGivesTheOrigin)
{
    EditorHarness harness;
    const auto id = harness.graph.add ({}, {0.5, 0.5});
    harness.deliverChanges();

    EXPECT_EQ (harness.box (id).pinCentre (5, true), juce::Point<float>());
    EXPECT_EQ (harness.box (id).pinCentre (midiChannel, false), juce::Point<float>());
}

TEST (PinLayout, PinsOfAnotherBusAreTurnedInHue)
{
    EditorHarness harness;
    PluginSpec spec;
    // Two buses of one channel each, then MIDI, make the pins 0, 1 and 2 that are sampled below.
    spec.inputBuses = {1, 1};
    spec.midiIn = true;
    const auto id = harness.graph.add (spec, {0.5, 0.5});
    harness.deliverChanges();

    auto& box = harness.box (id);
    const auto image = box.createComponentSnapshot (box.getLocalBounds());
    auto colourOfPin = [&] (int index)
    {
        const auto* pin = box.getPins()[index];
        // The lower half of an input pin is its filled bar.
        return image.getPixelAt (pin->getBounds().getCentreX(), pin->getY() + 12);
    };

    const auto green = juce::Colour (0xff008000);
    EXPECT_EQ (colourOfPin (0), green);
    // The first bus keeps the plain green; the second is turned by 0.2 of the colour circle.
    EXPECT_EQ (colourOfPin (1), green.withRotatedHue (0.2f));
    EXPECT_EQ (colourOfPin (2), juce::Colour (0xffff0000)) << "the MIDI pin";
}

//==============================================================================
struct PinTipCase
{
    int channel;
    bool isInput;
    const char* tip;
};

class PinTooltip : public ::testing::TestWithParam<PinTipCase>
{
};

TEST_P (PinTooltip, DescribesTheChannel)
{
    const auto& c = GetParam();
    PreparedGraph graph;
    PluginSpec spec;
    spec.midiIn = spec.midiOut = true;
    const auto id = graph.add (spec, {0.5, 0.5});

    // Built without a box, since the tip comes from the graph, the node's id and the channel.
    PinComponent pin (graph, id, c.channel, c.isInput);
    EXPECT_EQ (pin.getTooltip(), c.tip);
    EXPECT_EQ (pin.getEndpoint(), (NodeChannel{id, c.channel}));
}

// Channels 0 and 1 have the names L and R. Channel 2 is described by its bus and a number counted
// from one, hence 3.
INSTANTIATE_TEST_SUITE_P (Table, PinTooltip,
                          ::testing::Values (PinTipCase{0, true, "Input: L"}, PinTipCase{1, true, "Input: R"},
                                             PinTipCase{1, false, "Output: R"}, PinTipCase{2, true, "Main Input: 3"},
                                             PinTipCase{2, false, "Main Output: 3"},
                                             PinTipCase{midiChannel, true, "MIDI Input"},
                                             PinTipCase{midiChannel, false, "MIDI Output"}));

TEST (PinTooltip, EmptyWithoutTheNode)
{
    PreparedGraph graph;
    // No node has the id 99; the pin must cope with that, giving an empty tip.
    PinComponent pin (graph, 99, 0, true);
    EXPECT_TRUE (pin.getTooltip().isEmpty());
}

//==============================================================================
TEST (NodeBoxPlacement, CentreFollowsTheRelativePositionAcrossResizes)
{
    EditorHarness harness (600, 400);
    // With its centre in the corner, most of this box lies outside the panel, and it is not pushed
    // back in.
    const auto atOrigin = harness.graph.add ({}, {0.0, 0.0});
    const auto inside = harness.graph.add ({}, {0.25, 0.5});
    harness.deliverChanges();

    EXPECT_EQ (harness.box (atOrigin).getBounds().getCentre(), juce::Point<int> (0, 0));
    EXPECT_EQ (harness.box (inside).getBounds().getCentre(), juce::Point<int> (150, 200));

    // Moved to the origin, so that the later comparison is about size alone.
    const auto sizeBefore = harness.box (inside).getBounds().withZeroOrigin();
    // The relative position stays and the pixels follow: 0.25 * 800 = 200 and 0.5 * 300 = 150.
    harness.setSize (800, 300);
    EXPECT_EQ (harness.box (inside).getBounds().getCentre(), juce::Point<int> (200, 150));
    EXPECT_EQ (harness.box (inside).getBounds().withZeroOrigin(), sizeBefore);
}

TEST (NodeBoxHitTest, StripsAroundTheBodyPassTheMouseExceptAtPins)
{
    EditorHarness harness;
    const auto id = harness.graph.add ({}, {0.5, 0.5});
    harness.deliverChanges();
    auto& box = harness.box (id);
    ASSERT_EQ (box.getWidth(), 100);

    struct Probe
    {
        int x, y;
        bool hits;
    };
    // The probes come in pairs around the edges of the body: x 3 and 93 hit while 2 and 94 miss,
    // and y 43 hits while 44 misses. (33, 10) and (67, 50) lie in the strips but on pins, so they
    // hit; (10, 10) is in the same strip beside the pins and misses.
    for (auto [x, y, hits] : {Probe{50, 30, true}, Probe{3, 30, true}, Probe{2, 30, false}, Probe{93, 30, true},
                              Probe{94, 30, false}, Probe{50, 15, false}, Probe{50, 44, false}, Probe{50, 43, true},
                              Probe{33, 10, true}, Probe{67, 50, true}, Probe{10, 10, false}})
        EXPECT_EQ (box.hitTest (x, y), hits) << x << ", " << y;
}
} // namespace
} // namespace tevalon::test
