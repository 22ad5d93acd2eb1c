/*
 * Shows four stream editors as equal columns and tells which stream a component, a point or the
 * pointer belongs to. Streams are numbered from 1 outside and stored from 0 inside, with indexOf
 * as the bridge for the calls that take a stream number; 0 from streamOfComponent means none.
 * Clicks in a column arrive through the mouse listeners set up in the constructor and are
 * remembered in lastClickedStream, which activeStream falls back on when the pointer is over no
 * column.
 */
#include "FourGraphEditors.h"

#include "TevalonVersion.h"

namespace tevalon
{
namespace
{
constexpr juce::uint32 labelTextColour = 0xffffffff;
constexpr juce::uint32 versionColour = 0xffd3d3d3;

constexpr int labelInset = 5;
constexpr int labelWidth = 150;
constexpr int labelHeight = 20;
constexpr int outputLabelFromBottom = 30;
} // namespace

FourGraphEditors::FourGraphEditors (const Streams& streams)
{
    for (size_t i = 0; i < graphEditors.size(); ++i)
    {
        const auto& parts = streams[i];
        jassert (parts.graph != nullptr && parts.meter != nullptr && parts.devices != nullptr);
        graphEditors[i] = std::make_unique<GraphDocumentComponent> (*parts.graph, *parts.meter, *parts.devices);
        addAndMakeVisible (graphEditors[i].get());
        // Sees every click in the column, to know which stream was clicked last.
        graphEditors[i]->addMouseListener (this, true);
    }

    // The labels lie above the editors.
    for (auto& label : inputLabels)
        label = makeLabel();
    for (auto& label : outputLabels)
        label = makeLabel();
}

FourGraphEditors::~FourGraphEditors()
{
    for (auto& label : outputLabels)
        label.reset();
    for (auto& label : inputLabels)
        label.reset();
    for (auto& editor : graphEditors)
    {
        editor->removeMouseListener (this);
        editor.reset();
    }
}

std::unique_ptr<juce::Label> FourGraphEditors::makeLabel()
{
    auto label = std::make_unique<juce::Label>();
    label->setColour (juce::Label::textColourId, juce::Colour (labelTextColour));
    addAndMakeVisible (label.get());
    return label;
}

size_t FourGraphEditors::indexOf (int stream)
{
    jassert (stream >= 1 && stream <= numStreams);
    // The assertion stops only debug builds; elsewhere an out-of-range number is clamped, so 0
    // gives index 0 and 7 gives index 3, and the array access stays in bounds.
    return (size_t) juce::jlimit (1, numStreams, stream) - 1;
}

GraphDocumentComponent& FourGraphEditors::graphEditor (int stream) const
{
    return *graphEditors[indexOf (stream)];
}

juce::Label& FourGraphEditors::inputLabel (int stream) const
{
    return *inputLabels[indexOf (stream)];
}

juce::Label& FourGraphEditors::outputLabel (int stream) const
{
    return *outputLabels[indexOf (stream)];
}

FilterGraph& FourGraphEditors::graphOfStream (int stream)
{
    return graphEditor (stream).graph;
}

void FourGraphEditors::showInputDevice (int stream, const juce::String& deviceName)
{
    inputLabel (stream).setText ("IN: " + deviceName, juce::dontSendNotification);
}

void FourGraphEditors::showOutputDevice (int stream, const juce::String& deviceName)
{
    outputLabel (stream).setText ("OUT: " + deviceName, juce::dontSendNotification);
}

GraphDocumentComponent* FourGraphEditors::editorAt (juce::Point<int> pointInMainWindow) const
{
    // Measured against the column bounds alone, so a label or other component lying on top makes
    // no difference. A point in a gap between columns or outside them gives null.
    const auto local = getLocalPoint (getTopLevelComponent(), pointInMainWindow);
    for (auto& editor : graphEditors)
        if (editor->getBounds().contains (local))
            return editor.get();
    return nullptr;
}

int FourGraphEditors::streamOfComponent (const juce::Component* component) const
{
    // isParentOf looks through all levels of nesting, so a pin deep inside a column counts. Null
    // matches no column and gives 0, which lets activeStream pass on the result of findComponentAt
    // unchecked.
    for (size_t i = 0; i < graphEditors.size(); ++i)
        if (component == graphEditors[i].get() || graphEditors[i]->isParentOf (component))
            return (int) i + 1;
    return 0;
}

int FourGraphEditors::activeStream() const
{
    // What lies under the pointer, so that a menu or a plug-in window above a column does
    // not count as the column.
    auto& desktop = juce::Desktop::getInstance();
    const auto pointer = desktop.getMainMouseSource().getScreenPosition().roundToInt();
    if (const int stream = streamOfComponent (desktop.findComponentAt (pointer)); stream > 0)
        return stream;
    return lastClickedStream;
}

void FourGraphEditors::mouseDown (const juce::MouseEvent& e)
{
    // eventComponent is the component that was clicked, often a nested child. A click that belongs
    // to no column, such as one on this view itself, leaves the previous choice.
    if (const int stream = streamOfComponent (e.eventComponent); stream > 0)
        lastClickedStream = stream;
}

//==============================================================================
void FourGraphEditors::paint (juce::Graphics& g)
{
    // Lies beneath the first column's editor, which covers it while laid out as usual.
    g.setFont (juce::Font (10.0f));
    g.setColour (juce::Colour (versionColour));
    g.drawText (juce::String ("v") + projectVersion, juce::Rectangle<int> (5, getHeight() - 15, 100, 15),
                juce::Justification::centred, true);
}

void FourGraphEditors::resized()
{
    const double w = getWidth();
    const int h = getHeight();
    // With a width of 1002 the columns are 250 wide and start at 0, 250, 501 and 751, so pixel 500
    // lies between the second and third and pixel 1001 is left over at the right.
    const int columnWidth = (int) (w * 0.25);

    for (size_t i = 0; i < graphEditors.size(); ++i)
    {
        // Each column's left edge is truncated on its own, which may leave one-pixel gaps.
        const double share = 0.25 * (double) i;
        graphEditors[i]->setBounds ((int) (w * share), 0, columnWidth, h);
        inputLabels[i]->setBounds ((int) (w * share + labelInset), labelInset, labelWidth, labelHeight);
        outputLabels[i]->setBounds ((int) (w * share + labelInset), h - outputLabelFromBottom, labelWidth, labelHeight);
    }
}
} // namespace tevalon
