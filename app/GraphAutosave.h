#pragma once

#include "documents/FourGraphDocument.h"

#include <array>

namespace tevalon
{
/** Keeps the four graphs in the settings file while the program runs, so that a program that
    is killed loses at most the last two seconds of edits.

    An edit is a change message of a stream's graph document, a move of one of its nodes, or
    a parameter, program or state change that one of its plug-ins reports. Once the edits
    pause for quietMs, and at the latest longestDelayMs after the first one not yet written,
    every edited graph whose text differs from the one last stored is stored under its key
    and the settings file is written at once. The framework writes the file to a temporary file beside
    it, flushes it to disk and renames it over the old one, so a kill during the write leaves
    the previous file whole. A graph nobody edited is never written: one that lost a plug-in
    at start-up keeps its stored form until the user changes it. */
class GraphAutosave : private juce::Timer, private juce::ChangeListener
{
public:
    // The two seconds promised leave a second for what the deadline does not count: a
    // move is noticed up to pollMs late, the timer runs late on a busy message thread,
    // and the write flushes the file to disk.
    static constexpr int quietMs = 500;
    static constexpr int longestDelayMs = 1000;
    static constexpr int pollMs = 100;

    /** The four graphs (none null) and the settings file must outlive this object. */
    GraphAutosave (const fourgraphs::Graphs& streamGraphs, juce::PropertiesFile& settings);
    ~GraphAutosave() override;

    /** While a stream's stored graph is still being loaded, nothing of the stream is stored,
        so that a quit or a kill meanwhile leaves its stored graph as it was; once loaded, what
        the graph holds counts as stored. */
    void setLoading (int stream, bool isLoading);

    /** Stores every graph under its key, edited or not (the program's quit does this), but
        for those still loading. */
    void storeAllGraphs();

    /** Stores the edited graphs that changed since they were last stored and writes the file. */
    void storeEditedGraphs();

private:
    static constexpr int numStreams = fourgraphs::numStreams;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void noteEdit (size_t streamIndex);
    void takeAsStored (int stream);
    FilterGraph& graphOfStream (int stream) const { return *graphs[(size_t) stream - 1]; }
    std::unique_ptr<juce::XmlElement> graphXml (int stream);
    void storeGraph (int stream, const juce::XmlElement& graphElement, const juce::String& text);

    const fourgraphs::Graphs graphs;
    juce::PropertiesFile& settingsFile;
    std::array<juce::String, numStreams> storedText;
    std::array<bool, numStreams> edited{}, loading{};
    std::array<juce::uint64, numStreams> movesSeen{};
    bool unstoredEdits = false;
    juce::uint32 firstUnstoredEdit = 0, lastEdit = 0;

    JUCE_DECLARE_NON_COPYABLE (GraphAutosave)
};
} // namespace tevalon
