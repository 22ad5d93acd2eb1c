// What the user does on a line and a box that the history, the gain editor and bypass add:
// one undo step per gesture, the line's menu and gain editor, the gain label, and the box's
// "Bypass" item, each read back from the saved file.
#include "EditorFixtures.h"

#include "editor/ConnectionGainEditor.h"

namespace tevalon::test
{
namespace
{
/** Right-clicks the wire's middle and picks the n-th item of the line's menu. */
juce::Point<float> chooseFromLineMenu (LineHarness& harness, SyntheticMouse& mouse, int item)
{
    const auto middle = pointOnLine (harness, harness.wireLine(), 0.5f);
    // The chooser is set up before the click, so it is in place when the menu opens. Items count
    // from 1: 1 is the gain item and 2 deletes the connection.
    MenuChooser chooser (item);
    mouse.press (middle, juce::ModifierKeys::rightButtonModifier);
    mouse.release (middle);
    EXPECT_TRUE (chooser.menuWasShown());
    // The clicked point goes back to the caller, which can compare it with the place where the
    // gain editor opens.
    return middle;
}

// The return type has to stay void, because the framework's ASSERT macros leave the function with
// a plain return.
void typeInto (juce::Component& window, const juce::String& text)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    // Keys go in through the window's peer, which hands them to the component with the keyboard
    // focus. The target must therefore be in editing mode before the call.
    for (auto character : text)
        peer->handleKeyPress (juce::KeyPress (character, {}, character));
    // Return commits the text; until then the field only holds an edit in progress.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
}
} // namespace

//==============================================================================
TEST (LineMenu, OffersGainAndDelete)
{
    const auto menu = ConnectorComponent::createMenu();
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().text);
    // The ellipsis lies outside ASCII, so its bytes must pass through fromUTF8. A String made
    // directly from a char pointer expects ASCII.
    const juce::StringArray expected{juce::String::fromUTF8 ("Gain\xe2\x80\xa6"), juce::String ("Delete connection")};
    EXPECT_EQ (texts, expected);
}

TEST (LineMenu, DeleteConnectionIsOneUndoStep)
{
    LineHarness harness;
    SyntheticMouse mouse (harness);
    chooseFromLineMenu (harness, mouse, 2);
    harness.deliverChanges();

    EXPECT_FALSE (harness.graph.engine().isConnected (harness.wire));
    EXPECT_EQ (harness.line (harness.wire), nullptr);
    // undoName gives the step that the next undo would take back, so it tells which gesture was
    // recorded last.
    EXPECT_EQ (harness.graph.undoName(), "disconnect");

    harness.graph.undo();
    harness.deliverChanges();
    EXPECT_TRUE (harness.graph.engine().isConnected (harness.wire));
    // The line is looked up again by its connection, because the component from before the
    // deletion is gone.
    EXPECT_NE (harness.line (harness.wire), nullptr);
}

TEST (GainEditor, OpensAtThePointerAndADragIsOneStepThatReachesTheFile)
{
    LineHarness harness;
    SyntheticMouse mouse (harness);
    const auto clicked = chooseFromLineMenu (harness, mouse, 1);

    auto* editor = harness.panel.getGainEditor();
    ASSERT_NE (editor, nullptr);
    // The empty point is the editor's own top left corner, so that corner is what must lie within
    // 2 pixels of the click.
    EXPECT_LT (harness.pointOf (*editor, {}).getDistanceFrom (clicked), 2.0f) << "at the pointer";
    auto& slider = editor->getSlider();
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);
    EXPECT_EQ (harness.wireLine().getGainText(), "") << "no label at 0 dB";

    // Drag the thumb from 0 dB towards the left in steps: the gain follows at every step.
    const float y = (float) slider.getHeight() / 2.0f;
    // Both ends of the drag come from the slider's own mapping of values to pixels, so the test
    // does not depend on the slider's width or range.
    const auto from = harness.pointOf (slider, {(float) slider.getPositionOfValue (0.0), y});
    const auto to = harness.pointOf (slider, {(float) slider.getPositionOfValue (-30.0), y});
    mouse.press (from);
    mouse.dragTo ((from + to) / 2.0f);
    // The gain is read between two moves of the same press. A value still at 1.0 would mean that
    // the graph hears of the change only on release.
    const float halfway = harness.graph.connectionGain (harness.wire);
    EXPECT_LT (halfway, 1.0f) << "applied while dragging";
    mouse.dragTo (to);
    mouse.release (to);
    harness.deliverChanges();

    const float gain = harness.graph.connectionGain (harness.wire);
    EXPECT_LT (gain, halfway);
    EXPECT_NEAR (gain, gaintext::gainFromDb (slider.getValue()), 1.0e-6f);
    // The mouse lands on a pixel, so the value only comes near -30. The neighbouring checks
    // therefore compare with the value the slider really took.
    EXPECT_NEAR (slider.getValue(), -30.0, 3.0);
    EXPECT_EQ (harness.wireLine().getGainText(), gaintext::describe (slider.getValue()));
    // The label begins with the true minus sign, three bytes in UTF-8, and not with the ASCII
    // hyphen a user types.
    EXPECT_TRUE (harness.wireLine().getGainText().startsWith (juce::String::fromUTF8 ("\xe2\x88\x92")));
    EXPECT_NEAR (harness.savedVolume (harness.wire), gain, 1.0e-6);

    // One drag, one step: undoing it restores unity and the step before is the connection.
    EXPECT_EQ (harness.graph.undoName(), "connection gain");
    harness.graph.undo();
    harness.deliverChanges();
    EXPECT_EQ (harness.graph.connectionGain (harness.wire), 1.0f);
    EXPECT_EQ (harness.wireLine().getGainText(), "");
    // The slider reference from before the undo is still in use, so the editor must stay open
    // through the undo and the refresh.
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0) << "the open editor follows the undo";
    EXPECT_EQ (harness.graph.undoName(), "connect");
}

TEST (GainEditor, ATypedValueInDbIsOneStepAndLabelsTheLineMiddle)
{
    LineHarness harness;
    SyntheticMouse mouse (harness);
    chooseFromLineMenu (harness, mouse, 1);
    auto* editor = harness.panel.getGainEditor();
    ASSERT_NE (editor, nullptr);

    // The text field is the slider's text box; a click makes it editable.
    juce::Label* textBox = nullptr;
    // The slider offers no accessor for its text box, so it is found among the children as the one
    // that is a Label.
    for (auto* child : editor->getSlider().getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);
    const auto inBox = harness.centreOf (*textBox);
    mouse.press (inBox);
    mouse.release (inBox);
    ASSERT_NE (textBox->getCurrentTextEditor(), nullptr);
    // With everything selected, the typed text replaces the old value and is not inserted into it.
    textBox->getCurrentTextEditor()->selectAll();
    typeInto (harness, "-6");
    harness.deliverChanges();

    // -6 dB is 10 to the power of -0.3, about 0.501. The typed ASCII hyphen is accepted although
    // the label shows the true minus sign.
    EXPECT_NEAR (harness.graph.connectionGain (harness.wire), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    // The literal is split because a hex escape takes in every hex digit that follows. Unsplit,
    // the 6 of "6.0" would become part of the last escape.
    EXPECT_EQ (harness.wireLine().getGainText(), juce::String::fromUTF8 ("\xe2\x88\x92"
                                                                         "6.0 dB"));
    EXPECT_EQ (harness.graph.undoName(), "connection gain");

    // The label sits at the middle of the curve, inside the line's component.
    const auto& line = harness.wireLine();
    // The area is in the line's own coordinates. It must fit the local bounds, since drawing
    // outside them is clipped; the conversion below then allows a comparison with the curve in
    // window coordinates.
    const auto area = line.gainTextArea();
    EXPECT_TRUE (line.getLocalBounds().toFloat().contains (area));
    const auto middle = harness.getLocalPoint (&line, area.getCentre());
    EXPECT_LT (middle.getDistanceFrom (pointOnLine (harness, line, 0.5f)), 1.0f);

    harness.graph.undo();
    // The graph takes the old gain back within undo() itself, so no message has to be delivered
    // before this check.
    EXPECT_EQ (harness.graph.connectionGain (harness.wire), 1.0f);
}

struct GainTextCase
{
    // The value in decibels, which may lie below the -100 that counts as silence.
    double db;
    const char* text;
};

class GainText : public ::testing::TestWithParam<GainTextCase>
{
};

TEST_P (GainText, ReadsAsUsersWriteIt)
{
    const auto& c = GetParam();
    EXPECT_EQ (gaintext::describe (c.db), juce::String::fromUTF8 (c.text));
    // The text is read back to within 0.05, half of its last decimal: 3.25 is shown as +3.3.
    // Values below the floor cannot return, so -140 becomes "inf" with a minus sign and reads as
    // -100.
    EXPECT_NEAR (gaintext::parse (juce::String::fromUTF8 (c.text)), c.db <= -100.0 ? -100.0 : c.db, 0.05);
}

// The cases cover a negative value, a rounded positive one with its plus sign, zero without a
// sign, the floor itself and a value beneath it.
INSTANTIATE_TEST_SUITE_P (Table, GainText,
                          ::testing::Values (GainTextCase{-6.0, "\xe2\x88\x92"
                                                                "6.0 dB"},
                                             GainTextCase{3.25, "+3.3 dB"}, GainTextCase{0.0, "0.0 dB"},
                                             GainTextCase{-100.0, "\xe2\x88\x92"
                                                                  "inf dB"},
                                             GainTextCase{-140.0, "\xe2\x88\x92"
                                                                  "inf dB"}));

TEST (GainText, SilenceAndTheEndsOfTheRange)
{
    // The floor is exact silence. The plain formula would give 10 to the power of -5, a small gain
    // that still lets the signal through.
    EXPECT_EQ (gaintext::gainFromDb (-100.0), 0.0f);
    // The logarithm of zero has no finite value, so a silent gain maps to the floor of the range.
    EXPECT_EQ (gaintext::dbFromGain (0.0f), -100.0);
    // A gain of 100 would be +40 dB and is held at the upper end, 12. The typed "+40" below meets
    // the same limit.
    EXPECT_EQ (gaintext::dbFromGain (100.0f), 12.0);
    EXPECT_NEAR (gaintext::gainFromDb (gaintext::dbFromGain (0.5f)), 0.5f, 1.0e-6f);
    // Text without a number reads as silence, not as 0 dB.
    EXPECT_EQ (gaintext::parse ("loud"), -100.0);
    EXPECT_EQ (gaintext::parse ("+40"), 12.0);
}

//==============================================================================
TEST (BoxBypass, TheMenuItemTogglesTicksDimsAndReachesTheFileAndTheEngine)
{
    LineHarness harness;
    SyntheticMouse mouse (harness);
    auto rightClickBypass = [&]
    {
        // Bypass is the fifth item of the box's menu, so adding or removing an item above it
        // changes this number.
        MenuChooser chooser (5);
        const auto onBox = harness.centreOf (harness.box (harness.effect));
        mouse.press (onBox, juce::ModifierKeys::rightButtonModifier);
        mouse.release (onBox);
        EXPECT_TRUE (chooser.menuWasShown());
        harness.deliverChanges();
    };

    rightClickBypass();
    // One click has to reach three places: the document, the node that the engine runs, and the
    // box on the screen.
    EXPECT_TRUE (harness.graph.isBypassed (harness.effect));
    EXPECT_TRUE (harness.graph.findNode (harness.effect)->isBypassed()) << "the audio thread's flag";
    EXPECT_TRUE (harness.box (harness.effect).showsBypassed());
    auto filters = harness.savedXml();
    ASSERT_NE (filters, nullptr);
    // A missing attribute reads as an empty string, so this also shows that no filter but the
    // effect is marked. The node id is cast because the file holds it as an int.
    for (auto* filter : filters->getChildWithTagNameIterator ("FILTER"))
        EXPECT_EQ (filter->getStringAttribute ("bypass"),
                   filter->getIntAttribute ("uid") == (int) harness.effect ? "1" : "");

    const auto menu = FilterComponent::createMenu (true);
    juce::PopupMenu::MenuItemIterator it (menu);
    bool ticked = false;
    // The item is found by its id and not by its position. If it were absent, the flag would stay
    // false and the check below would fail.
    while (it.next())
        if (it.getItem().itemID == FilterComponent::toggleBypass)
            ticked = it.getItem().isTicked && it.getItem().text == "Bypass";
    EXPECT_TRUE (ticked);

    rightClickBypass();
    EXPECT_FALSE (harness.graph.isBypassed (harness.effect));
    EXPECT_FALSE (harness.box (harness.effect).showsBypassed());
    filters = harness.savedXml();
    // Switching bypass off removes the attribute; it is not written as "0".
    for (auto* filter : filters->getChildWithTagNameIterator ("FILTER"))
        EXPECT_FALSE (filter->hasAttribute ("bypass"));

    // Each toggle is a step of its own, so undoing the second one brings back the bypass set by
    // the first.
    harness.graph.undo();
    harness.deliverChanges();
    EXPECT_TRUE (harness.box (harness.effect).showsBypassed()) << "the box follows an undo";
}

//==============================================================================
TEST (GestureSteps, AMoveDragIsOneStep)
{
    LineHarness harness;
    const auto start = harness.graph.nodePosition (harness.effect);
    SyntheticMouse mouse (harness);
    const auto from = harness.centreOf (harness.box (harness.effect));
    mouse.drag (from, from + juce::Point<float> (90.0f, -40.0f));
    EXPECT_NE (harness.graph.nodePosition (harness.effect), start);
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved());

    EXPECT_EQ (harness.graph.undoName(), "move");
    harness.graph.undo();
    harness.deliverChanges();
    EXPECT_EQ (harness.graph.nodePosition (harness.effect), start);
    // The box's bounds are in panel coordinates and the drag's start is in window coordinates,
    // hence the conversion before the two centres are compared.
    EXPECT_EQ (harness.box (harness.effect).getBounds().getCentre().toFloat(),
               harness.getLocalPoint (&harness.panel, from));
    EXPECT_FALSE (harness.graph.hasChangedSinceSaved()) << "back at the saved state";
    // The drag left one step, so a single undo uncovers the connection made earlier. That step can
    // still be undone although the document counts as saved.
    EXPECT_EQ (harness.graph.undoName(), "connect");
}

TEST (GestureSteps, AfterSavingADragThatChangesNothingAndAnUndoTheDocumentDiffersFromItsFile)
{
    // The file holds the effect and its line; moving the box away and back marks the
    // document without a step; undoing the line then leaves a document unlike its file.
    LineHarness harness;
    const auto file = juce::File::createTempFile (".filtergraph");
    // With the three flags false the save neither warns about overwriting, asks for a file nor
    // shows an error message, so no dialog can hold up the run.
    ASSERT_EQ (harness.graph.saveAs (file, false, false, false), FilterGraph::savedOk);
    EXPECT_FALSE (harness.graph.hasChangedSinceSaved());

    SyntheticMouse mouse (harness);
    const auto start = harness.centreOf (harness.box (harness.effect));
    mouse.press (start);
    mouse.dragTo (start + juce::Point<float> (30.0f, 30.0f));
    // The drag ends exactly where it began, so there is no move to undo and "connect" stays the
    // latest step.
    mouse.dragTo (start);
    mouse.release (start);
    EXPECT_EQ (harness.graph.undoName(), "connect");

    harness.graph.undo();
    EXPECT_FALSE (harness.graph.engine().isConnected (harness.wire));
    EXPECT_TRUE (harness.graph.hasChangedSinceSaved()) << "the file still holds the line";
    // The redo matters because the saved state must be recognised again when the history returns
    // to it, not only when a new save is made.
    harness.graph.redo();
    EXPECT_FALSE (harness.graph.hasChangedSinceSaved()) << "back at what the file holds";
    file.deleteFile();
}

TEST (GestureSteps, ASendAmountDragIsOneStep)
{
    LineHarness harness;
    auto& box = harness.box (harness.effect);
    SyntheticMouse mouse (harness);
    // With shift held, a drag on the box sets its send amount; without it, the same drag would
    // move the box.
    mouse.holdKeys (juce::ModifierKeys::shiftModifier);
    // Both points are in the box's own coordinates. Dragging left from x 70 to 25 lowers the
    // amount from its initial 1.0 to below a half.
    mouse.drag (harness.pointOf (box, {70.0f, 30.0f}), harness.pointOf (box, {25.0f, 30.0f}));
    EXPECT_LT (harness.graph.sendAmountOf (harness.effect), 0.5f);

    EXPECT_EQ (harness.graph.undoName(), "send amount");
    harness.graph.undo();
    harness.deliverChanges();
    EXPECT_EQ (harness.graph.sendAmountOf (harness.effect), 1.0f);
    EXPECT_EQ (box.getSendAmount(), 1.0f) << "the bar follows the undo";
    EXPECT_EQ (harness.graph.undoName(), "connect");
}

TEST (GestureSteps, ARerouteDragIsOneStepThatUndoesToTheOldLineAndGain)
{
    LineHarness harness;
    harness.graph.setConnectionGain (harness.wire, 0.5f);
    // The gain change is finished with the unity gain that the wire had before. It is then the
    // step that must be on top again once the re-route is undone.
    harness.graph.finishConnectionGain (harness.wire, 1.0f);
    harness.deliverChanges();

    SyntheticMouse mouse (harness);
    // A grab at 0.8 of the curve is nearer the destination, so that end comes loose and is dropped
    // on the effect's second input. The source stays where it was.
    mouse.drag (pointOnLine (harness, harness.wireLine(), 0.8f), harness.pinCentre (harness.effect, 1, true));
    harness.deliverChanges();
    const Connection moved{{audioInputNode, 0}, {harness.effect, 1}};
    ASSERT_TRUE (harness.graph.engine().isConnected (moved));

    EXPECT_EQ (harness.graph.undoName(), "re-route");
    harness.graph.undo();
    harness.deliverChanges();
    EXPECT_FALSE (harness.graph.engine().isConnected (moved));
    // The old line must return with its own gain of 0.5. Merely connecting the pins again would
    // not be enough, so the undo step has to carry the gain as well.
    EXPECT_EQ (harness.graph.connectionGain (harness.wire), 0.5f);
    EXPECT_NE (harness.line (harness.wire), nullptr);
    EXPECT_EQ (harness.graph.undoName(), "connection gain");
}
} // namespace tevalon::test
