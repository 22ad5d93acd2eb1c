#pragma once

#include "GraphDocumentComponent.h"
#include "documents/FourGraphDocument.h"

#include <array>
#include <memory>

namespace tevalon
{
/** The main window's content: the four streams' graph editors side by side, each column
    labelled with its stream's input and output device, and the four-graph document that the
    main window's file commands work on. */
class FourGraphEditors : public juce::Component, public FourGraphDocument
{
public:
    static constexpr int numStreams = fourgraphs::numStreams;

    /** What the view shows of one stream: its graph, the meter its player measures into, and
        its device. */
    struct StreamParts
    {
        FilterGraph* graph = nullptr;
        StreamMeter* meter = nullptr;
        juce::AudioDeviceManager* devices = nullptr;
    };
    using Streams = std::array<StreamParts, numStreams>;

    /** The parts of streams 1 to 4 (none null), which must outlive the view. */
    explicit FourGraphEditors (const Streams& streams);
    ~FourGraphEditors() override;

    /** The graph document component of stream 1 to 4. */
    GraphDocumentComponent& graphEditor (int stream) const;

    void showInputDevice (int stream, const juce::String& deviceName);
    void showOutputDevice (int stream, const juce::String& deviceName);

    juce::Label& inputLabel (int stream) const;
    juce::Label& outputLabel (int stream) const;

    /** The stream editor under a point given in the main window's coordinates, or none. */
    GraphDocumentComponent* editorAt (juce::Point<int> pointInMainWindow) const;

    /** The stream that undo and redo act on: the one whose column the pointer is over, or
        else the one last clicked (stream 1 before any click). */
    int activeStream() const;

    void mouseDown (const juce::MouseEvent& e) override;

    FilterGraph& graphOfStream (int stream) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    static size_t indexOf (int stream);
    int streamOfComponent (const juce::Component* component) const;
    std::unique_ptr<juce::Label> makeLabel();

    std::array<std::unique_ptr<GraphDocumentComponent>, numStreams> graphEditors;
    std::array<std::unique_ptr<juce::Label>, numStreams> inputLabels, outputLabels;
    int lastClickedStream = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FourGraphEditors)
};
} // namespace tevalon
