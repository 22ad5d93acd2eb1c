#include "GraphFiles.h"

#include "app/AppSettings.h"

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

juce::RecentlyOpenedFilesList recentFiles()
{
    juce::RecentlyOpenedFilesList list;
    if (auto* settings = getAppSettings().getUserSettings())
        list.restoreFromString (settings->getValue (recentFilesKey));
    return list;
}

juce::File mostRecentFile()
{
    return recentFiles().getFile (0);
}

void addRecentFile (const juce::File& file)
{
    auto list = recentFiles();
    list.addFile (file);
    if (auto* settings = getAppSettings().getUserSettings())
        settings->setValue (recentFilesKey, list.toString());
}
} // namespace tevalon::graphfiles
