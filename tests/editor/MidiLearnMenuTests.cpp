// MIDI learn from the editor: "Learn MIDI…" and "Forget MIDI" in a line's and a box's menu,
// chosen with the mouse, and the tags that show what is bound or waiting for its controller.
#include "EditorFixtures.h"

namespace tevalon::test
{
namespace
{
/** The line harness, choosing from menus with the mouse. */
struct LearnHarness : LineHarness
{
    /** Right-clicks at a point of the window and picks the n-th selectable item. */
    bool choose (juce::Point<float> at, int item)
    {
        const bool shown = chooseFromMenuAt (*this, at, item);
        deliverChanges();
        return shown;
    }
};
} // namespace

TEST (MidiLearnMenus, ALinesGainIsLearntAndForgottenFromItsMenuAndItsTagFollows)
{
    LearnHarness harness;
    const auto target = ControlTarget::gainOf (harness.wire);
    const auto onLine = pointOnLine (harness, harness.wireLine(), 0.5f);
    EXPECT_EQ (harness.wireLine().getMidiTag(), "");

    // "Gain…", "Delete connection", "Learn MIDI…".
    ASSERT_TRUE (harness.choose (onLine, 3));
    EXPECT_EQ (harness.graph.getMidiLearnTarget(), target);
    EXPECT_EQ (harness.wireLine().getMidiTag(), "MIDI?");

    harness.graph.bindMidi (target, 1, 7);
    harness.deliverChanges();
    EXPECT_EQ (harness.wireLine().getMidiTag(), "CC 7");

    // Now also "Forget MIDI".
    ASSERT_TRUE (harness.choose (onLine, 4));
    EXPECT_FALSE (harness.graph.midiBindingOf (target).has_value());
    EXPECT_EQ (harness.wireLine().getMidiTag(), "");
}

TEST (MidiLearnMenus, ABoxLearnsItsBypassAndItsSendAmountAsTwoItemsAndTagsBoth)
{
    LearnHarness harness;
    const auto onBox = harness.centreOf (harness.box (harness.effect));
    const auto bypass = ControlTarget::bypassOf (harness.effect);
    const auto send = ControlTarget::sendAmountOf (harness.effect);

    // Delete, Disconnect, Show plugin UI, Show all parameters, Bypass, then the two learns.
    ASSERT_TRUE (harness.choose (onBox, 6));
    EXPECT_EQ (harness.graph.getMidiLearnTarget(), bypass);
    harness.graph.bindMidi (bypass, 1, 7);
    // Bound, the bypass has "Forget MIDI (bypass)" after its learn: the send's learn moves down.
    ASSERT_TRUE (harness.choose (onBox, 8));
    EXPECT_EQ (harness.graph.getMidiLearnTarget(), send);
    harness.graph.bindMidi (send, 2, 8);
    harness.deliverChanges();
    EXPECT_EQ (harness.box (harness.effect).getMidiTag(), "CC 7, CC 8");

    // With both bound, each learn is followed by its forget.
    ASSERT_TRUE (harness.choose (onBox, 7));
    EXPECT_FALSE (harness.graph.midiBindingOf (bypass).has_value());
    EXPECT_TRUE (harness.graph.midiBindingOf (send).has_value());
    EXPECT_EQ (harness.box (harness.effect).getMidiTag(), "CC 8");
}
} // namespace tevalon::test
