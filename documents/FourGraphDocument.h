#pragma once

#include "FilterGraph.h"

#include <array>

namespace tevalon
{
/** The graphs of all four streams as one file: a "FOURGRAPHS" document element holding each
    stream's "FILTERGRAPH" element in stream order. Works on whatever graphs it is given, so
    that the main window's four-graph view and headless tools share it. */
namespace fourgraphs
{
inline constexpr int numStreams = 4;
inline constexpr const char* documentTag = "FOURGRAPHS";
inline constexpr const char* notAFourGraphMessage = "not a valid fourgraph";

/** Stream 1 first; entries may be null where a caller has no graph for a stream. */
using Graphs = std::array<FilterGraph*, numStreams>;
using Reports = std::array<GraphLoadReport, numStreams>;

bool isFourGraphElement (const juce::XmlElement& element);

/** The "FOURGRAPHS" element of four graphs (none of them null). */
std::unique_ptr<juce::XmlElement> toXml (const Graphs& graphs);

/** Writes the four graphs in the graph files' text format. */
juce::Result save (const juce::File& file, const Graphs& graphs);

/** Reads a four-graph file: its first child element goes to stream 1's graph, the next to
    stream 2's, and so on; the children's tags are not looked at. A file with fewer children
    leaves the remaining streams' graphs as they are; a null graph skips its child. Fails
    with notAFourGraphMessage, touching no graph, when the file is not a four-graph file. */
juce::Result load (const juce::File& file, const Graphs& graphs, Reports* reports = nullptr);

/** The same for a file already read. */
juce::Result load (const graphreader::Reading& reading, const Graphs& graphs, Reports* reports = nullptr);

/** How many graphs a four-graph element carries for the streams (at most four); text
    between its children is not a graph. */
int numGraphsIn (const juce::XmlElement& element);
} // namespace fourgraphs

/** The four-graph document: the file side of the main window's four-graph view, which
    derives from this and supplies its streams' graphs. */
class FourGraphDocument : public juce::FileBasedDocument
{
public:
    FourGraphDocument();

    /** The graph of stream 1 to 4. */
    virtual FilterGraph& graphOfStream (int stream) = 0;

    /** Where this document and the four graphs it holds keep the recent-files list (none:
        nowhere); the settings file must outlive them. */
    void keepRecentFilesIn (juce::PropertiesFile* settings);

    /** Whether a stream holds an edit that no file holds (neither its own file nor this
        document's). */
    bool hasUnsavedStreams();

    /** Before all four streams are replaced: when a stream holds unsaved edits, asks whether
        to save them in this document's file, discard them or cancel. True when the streams
        may be replaced (saved, discarded, or nothing to lose). */
    bool saveIfNeededBeforeReplacing();

    /** Replaces the four streams by a four-graph file, asking first as above; a failed load
        says why in a message box. Fails with "cancelled" when the user keeps the streams. */
    juce::Result openFile (const juce::File& file);

    /** The same, with the file chosen by the user in the open dialog (asked after the
        question). */
    juce::Result openChosenFile();

    juce::String getDocumentTitle() override;
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;
    juce::File getLastDocumentOpened() override;
    void setLastDocumentOpened (const juce::File& file) override;

    static constexpr const char* cancelledMessage = "cancelled";

private:
    fourgraphs::Graphs allGraphs();
    void markStreamsSaved (int numStreamsInFile);

    graphfiles::RecentFilesStore recentFiles;
};
} // namespace tevalon
