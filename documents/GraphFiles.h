#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace tevalon
{
/** What single-graph and four-graph documents share: their file settings, the text format
    they write, their titles and the recent-files list. */
namespace graphfiles
{
inline constexpr const char* fileExtension = ".filtergraph";
inline constexpr const char* fileWildcard = "*.filtergraph";
inline constexpr const char* openDialogTitle = "Load a filter graph";
inline constexpr const char* saveDialogTitle = "Save a filter graph";
inline constexpr const char* recentFilesKey = "recentFilterGraphFiles";
inline constexpr const char* writeFailedMessage = "Couldn't write to the file";

/** Writes a document element as UTF-8 with the default XML header, no DTD, lines wrapped at
    60 characters and CR LF line ends; fails with writeFailedMessage. */
juce::Result writeDocument (const juce::XmlElement& documentElement, const juce::File& file);

/** A document's title: its file's name without extension, or "Unnamed" when there is no
    file or it no longer exists. */
juce::String documentTitle (const juce::File& documentFile);

/** The recent-files list as a settings file holds it. */
juce::RecentlyOpenedFilesList recentFiles (const juce::PropertiesFile& settings);

/** Where a document keeps the recent-files list: the settings file its owner gives it, or
    none, and then no file is remembered (a document in a tool or a test). */
class RecentFilesStore
{
public:
    /** The file must outlive the document, or be replaced before it goes. */
    void use (juce::PropertiesFile* settings) noexcept { settingsFile = settings; }

    /** The most recent file of the list, or none. */
    juce::File mostRecent() const;

    /** Puts the file at the top of the list (an entry already there moves up; at most 10
        stay). */
    void add (const juce::File& file);

private:
    juce::PropertiesFile* settingsFile = nullptr;
};
} // namespace graphfiles
} // namespace tevalon
