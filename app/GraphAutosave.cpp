#include "GraphAutosave.h"

#include "AudioStreams.h"

namespace tevalon
{
namespace
{
juce::String textOf (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

GraphAutosave::GraphAutosave (FourGraphEditors& view, juce::PropertiesFile& settings)
    : graphs (view), settingsFile (settings)
{
    // What the graphs hold now counts as stored: making and loading them was no edit, so
    // their change messages still on the way go out before this object listens.
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        auto& graph = graphs.graphOfStream (stream);
        storedText[(size_t) stream - 1] = textOf (*graph.toXml());
        graph.processingGraph.takeProcessorStateChanges();
        graph.dispatchPendingMessages();
        graph.addChangeListener (this);
    }
    startTimer (pollMs);
}

GraphAutosave::~GraphAutosave()
{
    stopTimer();
    for (int stream = 1; stream <= numStreams; ++stream)
        graphs.graphOfStream (stream).removeChangeListener (this);
}

void GraphAutosave::storeGraph (int stream, const juce::XmlElement& graphElement, const juce::String& text)
{
    settingsFile.setValue (streams::graphKey (stream), &graphElement);
    storedText[(size_t) stream - 1] = text;
}

void GraphAutosave::storeAllGraphs()
{
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        const auto element = graphs.graphOfStream (stream).toXml();
        storeGraph (stream, *element, textOf (*element));
    }
    edited.fill (false);
    unstoredEdits = false;
}

void GraphAutosave::storeEditedGraphs()
{
    unstoredEdits = false;
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        if (! std::exchange (edited[(size_t) stream - 1], false))
            continue;

        const auto element = graphs.graphOfStream (stream).toXml();
        if (const auto text = textOf (*element); text != storedText[(size_t) stream - 1])
            storeGraph (stream, *element, text);
    }
    settingsFile.saveIfNeeded();
}

void GraphAutosave::noteEdit (size_t streamIndex)
{
    edited[streamIndex] = true;
    lastEdit = juce::Time::getMillisecondCounter();
    if (! std::exchange (unstoredEdits, true))
        firstUnstoredEdit = lastEdit;
}

void GraphAutosave::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    for (int stream = 1; stream <= numStreams; ++stream)
        if (source == &graphs.graphOfStream (stream))
            noteEdit ((size_t) stream - 1);
}

void GraphAutosave::timerCallback()
{
    for (int stream = 1; stream <= numStreams; ++stream)
        if (graphs.graphOfStream (stream).processingGraph.takeProcessorStateChanges())
            noteEdit ((size_t) stream - 1);

    if (! unstoredEdits)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastEdit >= (juce::uint32) quietMs || now - firstUnstoredEdit >= (juce::uint32) longestDelayMs)
        storeEditedGraphs();
}
} // namespace tevalon
