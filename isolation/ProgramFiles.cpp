#include "ProgramFiles.h"

namespace tevalon
{
juce::File runningExecutableFile()
{
    // The framework's own answer is the name the program was started by, taken relative to
    // the current folder: wrong whenever the program was found through PATH.
    const auto link = juce::File ("/proc/self/exe").getLinkedTarget();
    if (link.existsAsFile())
        return link;
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::File findHelperProgram (const juce::File& programFile, const char* name)
{
    const auto besideProgram = programFile.getSiblingFile (name);
    const auto installed =
        programFile.getParentDirectory().getSiblingFile (TEVALON_SCANNER_INSTALL_FOLDER).getChildFile (name);
    for (const auto& candidate : {besideProgram, installed})
        if (candidate.existsAsFile())
            return candidate;
    return besideProgram;
}
} // namespace tevalon
