/*
 * Notices edits to the stream graphs and writes changed ones to the settings file after a short
 * delay. Change callbacks and a polling timer both feed noteEdit(), which marks the stream and
 * stamps the time; the same timer later decides when storeEditedGraphs() runs. A graph's XML text
 * is compared with the text last taken as stored, so an edit that was reversed causes no new
 * value.
 */
#include "GraphAutosave.h"

#include "AudioStreams.h"

namespace tevalon
{
namespace
{
juce::String textOf (const juce::XmlElement& element)
{
    // Used only for comparison; the settings receive the element itself.
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

GraphAutosave::GraphAutosave (const fourgraphs::Graphs& streamGraphs, juce::PropertiesFile& settings)
    : graphs (streamGraphs), settingsFile (settings)
{
    // What the graphs hold now counts as stored: making and loading them was no edit, so
    // their change messages still on the way go out before this object listens.
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        takeAsStored (stream);
        graphOfStream (stream).addChangeListener (this);
    }
    startTimer (pollMs);
}

void GraphAutosave::takeAsStored (int stream)
{
    auto& graph = graphOfStream (stream);
    const auto index = (size_t) stream - 1;
    // This baseline is the graph as it stands in memory, which can differ from the settings' copy;
    // nothing is written here.
    storedText[index] = textOf (*graphXml (stream));
    movesSeen[index] = graph.getNodeMoveCount();
    // Change messages still on the way are part of what is now stored.
    const juce::ScopedValueSetter<bool> notEdits (loading[index], true);
    graph.dispatchPendingMessages();
    edited[index] = false;
}

void GraphAutosave::setLoading (int stream, bool isLoading)
{
    const auto index = (size_t) stream - 1;
    if (loading[index] == isLoading)
        return;
    if (isLoading)
    {
        loading[index] = true;
        edited[index] = false;
        return;
    }
    // The loading flag must still be set here, so that messages from the load reach noteEdit() and
    // are dropped.
    takeAsStored (stream);
    loading[index] = false;
}

GraphAutosave::~GraphAutosave()
{
    stopTimer();
    for (int stream = 1; stream <= numStreams; ++stream)
        graphOfStream (stream).removeChangeListener (this);
}

std::unique_ptr<juce::XmlElement> GraphAutosave::graphXml (int stream)
{
    // Saving may itself make plug-ins report changes (an LV2 plug-in that is not playing is
    // prepared and released to take its values); those are no edits.
    auto& graph = graphOfStream (stream);
    auto element = graph.toXml();
    // Called for its side effect: it clears the reports so the next poll does not take them for an
    // edit.
    graph.takeProcessorStateChanges();
    return element;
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
        if (loading[(size_t) stream - 1])
            continue;
        const auto element = graphXml (stream);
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
        // The mark is cleared even when the text turns out unchanged.
        if (! std::exchange (edited[(size_t) stream - 1], false))
            continue;

        const auto element = graphXml (stream);
        if (const auto text = textOf (*element); text != storedText[(size_t) stream - 1])
            storeGraph (stream, *element, text);
    }
    settingsFile.saveIfNeeded();
}

void GraphAutosave::noteEdit (size_t streamIndex)
{
    if (loading[streamIndex])
        return;
    edited[streamIndex] = true;
    lastEdit = juce::Time::getMillisecondCounter();
    // Only the first edit of a batch sets the deadline's start; later ones move lastEdit alone.
    if (! std::exchange (unstoredEdits, true))
        firstUnstoredEdit = lastEdit;
}

void GraphAutosave::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    for (int stream = 1; stream <= numStreams; ++stream)
        if (source == &graphOfStream (stream))
            noteEdit ((size_t) stream - 1);
}

void GraphAutosave::timerCallback()
{
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        auto& graph = graphOfStream (stream);
        const auto moves = graph.getNodeMoveCount();
        const bool moved = moves != std::exchange (movesSeen[(size_t) stream - 1], moves);
        // The call stands first so that a move cannot short-circuit it and leave the report to
        // count as a new edit next poll.
        if (graph.takeProcessorStateChanges() || moved)
            noteEdit ((size_t) stream - 1);
    }

    if (! unstoredEdits)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    // With edits at 0, 300, 600 and 900 ms the pause never reaches 500, so the second test stores
    // at about 1000. Unsigned subtraction keeps both differences right when the millisecond
    // counter wraps.
    if (now - lastEdit >= (juce::uint32) quietMs || now - firstUnstoredEdit >= (juce::uint32) longestDelayMs)
        storeEditedGraphs();
}
} // namespace tevalon
