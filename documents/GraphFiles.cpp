/*
 * Writes graph documents in one fixed text format, derives their titles and keeps the recent-files
 * list as a string under one key of a settings file.
 */
#include "GraphFiles.h"

namespace tevalon::graphfiles
{
juce::Result writeDocument (const juce::XmlElement& documentElement, const juce::File& file)
{
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.dtd = {};
    format.addDefaultHeader = true;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";

    if (documentElement.writeTo (file, format))
        return juce::Result::ok();
    return juce::Result::fail (writeFailedMessage);
}

juce::String documentTitle (const juce::File& documentFile)
{
    if (documentFile != juce::File() && documentFile.existsAsFile())
        return documentFile.getFileNameWithoutExtension();
    return "Unnamed";
}

juce::RecentlyOpenedFilesList recentFiles (const juce::PropertiesFile& settings)
{
    juce::RecentlyOpenedFilesList list;
    list.restoreFromString (settings.getValue (recentFilesKey));
    return list;
}

juce::File RecentFilesStore::mostRecent() const
{
    if (settingsFile == nullptr)
        return {};
    return recentFiles (*settingsFile).getFile (0);
}

void RecentFilesStore::add (const juce::File& file)
{
    if (settingsFile == nullptr)
        return;
    // The list is read afresh, changed and written back on each call instead of being held here,
    // so several stores sharing one settings file do not overwrite each other's entries. Without
    // the re-read, the last store to write would drop what the others had added.
    auto list = recentFiles (*settingsFile);
    list.addFile (file);
    settingsFile->setValue (recentFilesKey, list.toString());
}
} // namespace tevalon::graphfiles
