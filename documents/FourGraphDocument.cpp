/*
 * Stores several streams' graphs as children of one root element and loads them back, pairing
 * child and stream by position. The free functions do the XML and file work on an array of graph
 * pointers; the document class fills that array from graphOfStream and hands it to them from the
 * framework's load and save callbacks. After a load or save succeeds, the streams the file holds
 * are marked saved. Before streams are replaced, their changed flags are folded into the
 * document's own, so that the framework asks one question for the lot.
 */
#include "FourGraphDocument.h"

#include "GraphFiles.h"

namespace tevalon
{
namespace fourgraphs
{
bool isFourGraphElement (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase (documentTag);
}

std::unique_ptr<juce::XmlElement> toXml (const Graphs& graphs)
{
    auto element = std::make_unique<juce::XmlElement> (documentTag);
    for (auto* graph : graphs)
    {
        jassert (graph != nullptr);
        element->addChildElement (graph->toXml().release());
    }
    return element;
}

juce::Result save (const juce::File& file, const Graphs& graphs)
{
    return graphfiles::writeDocument (*toXml (graphs), file);
}

int numGraphsIn (const juce::XmlElement& element)
{
    // Picks the children with the same call and limit as load, so the count matches the streams
    // that load went through.
    return (int) graphreader::childGraphs (element, numStreams).size();
}

juce::Result load (const juce::File& file, const Graphs& graphs, Reports* reports)
{
    return load (graphreader::readFile (file), graphs, reports);
}

juce::Result load (const graphreader::Reading& reading, const Graphs& graphs, Reports* reports)
{
    // A null element is tested first because the tag check dereferences it. Nothing has been
    // changed yet at this point, so a refused file leaves the streams as they were.
    if (reading.element == nullptr || ! isFourGraphElement (*reading.element))
        return juce::Result::fail (reading.refusal (notAFourGraphMessage));

    const auto children = graphreader::childGraphs (*reading.element, numStreams);
    // A file with two children replaces streams 1 and 2 (indices 0 and 1) and never reaches
    // indices 2 and 3.
    for (size_t stream = 0; stream < children.size(); ++stream)
        if (auto* graph = graphs[stream])
            graph->fromXml (*children[stream], reports != nullptr ? &(*reports)[stream] : nullptr);
    return juce::Result::ok();
}
} // namespace fourgraphs

//==============================================================================
FourGraphDocument::FourGraphDocument()
    : juce::FileBasedDocument (graphfiles::fileExtension, graphfiles::fileWildcard, graphfiles::openDialogTitle,
                               graphfiles::saveDialogTitle)
{
}

fourgraphs::Graphs FourGraphDocument::allGraphs()
{
    // Streams count from 1 and the array from 0, so stream 4 goes to index 3. graphOfStream
    // returns a reference, so no entry stays null, as toXml requires.
    fourgraphs::Graphs graphs{};
    for (int stream = 1; stream <= fourgraphs::numStreams; ++stream)
        graphs[(size_t) stream - 1] = &graphOfStream (stream);
    return graphs;
}

juce::String FourGraphDocument::getDocumentTitle()
{
    return graphfiles::documentTitle (getFile());
}

juce::Result FourGraphDocument::loadDocument (const juce::File& file)
{
    const auto reading = graphreader::readFile (file);
    auto result = fourgraphs::load (reading, allGraphs());
    // load fails when there is no element, so success also guarantees that reading.element can be
    // dereferenced.
    if (result.wasOk())
        markStreamsSaved (fourgraphs::numGraphsIn (*reading.element));
    return result;
}

juce::Result FourGraphDocument::saveDocument (const juce::File& file)
{
    auto result = fourgraphs::save (file, allGraphs());
    if (result.wasOk())
        markStreamsSaved (fourgraphs::numStreams);
    return result;
}

void FourGraphDocument::markStreamsSaved (int numStreamsInFile)
{
    // What the file holds is saved; a stream the file had no graph for keeps its edits.
    for (int stream = 1; stream <= numStreamsInFile; ++stream)
        graphOfStream (stream).markSaved();
}

bool FourGraphDocument::hasUnsavedStreams()
{
    for (auto* graph : allGraphs())
        if (graph->hasChangedSinceSaved())
            return true;
    return false;
}

bool FourGraphDocument::saveIfNeededBeforeReplacing()
{
    // The streams' edits are this document's changes: the framework's question (save /
    // discard / cancel) goes by the document's flag.
    setChangedFlag (hasChangedSinceSaved() || hasUnsavedStreams());
    // savedOk also stands for a discard and for a document without changes; a cancel or a failed
    // write gives another result and keeps the streams.
    return saveIfNeededAndUserAgrees() == savedOk;
}

juce::Result FourGraphDocument::openFile (const juce::File& file)
{
    if (! saveIfNeededBeforeReplacing())
        return juce::Result::fail (cancelledMessage);
    return loadFrom (file, true);
}

juce::Result FourGraphDocument::openChosenFile()
{
    if (! saveIfNeededBeforeReplacing())
        return juce::Result::fail (cancelledMessage);
    return loadFromUserSpecifiedFile (true);
}

juce::File FourGraphDocument::getLastDocumentOpened()
{
    return recentFiles.mostRecent();
}

void FourGraphDocument::setLastDocumentOpened (const juce::File& file)
{
    recentFiles.add (file);
}

void FourGraphDocument::keepRecentFilesIn (juce::PropertiesFile* settings)
{
    recentFiles.use (settings);
    for (int stream = 1; stream <= fourgraphs::numStreams; ++stream)
        graphOfStream (stream).keepRecentFilesIn (settings);
}
} // namespace tevalon
