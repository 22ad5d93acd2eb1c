#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tevalon
{
/** What the offline render tool is asked to do. */
struct RenderRequest
{
    juce::File graphFile, inputFile, outputFile;
    int stream = 1;
    bool streamGiven = false;
    int blockSize = 512;
    bool doublePrecision = false;
    double tailSeconds = 0.0;
};

/** The tool's command line, read. */
struct RenderArguments
{
    RenderRequest request;
    bool wantsHelp = false;
};

/** Reads the arguments after the program name; fails with a one-line message. */
juce::Result parseRenderArguments (const juce::StringArray& arguments, RenderArguments& result);

/** The tool's usage text. */
juce::String renderUsage();

/** Renders a saved graph over an audio file, headless, through the same graph document,
    plug-in formats, engine and player as a stream of the program: the graph's input and
    output channel counts are the input file's, it is prepared at the file's sample rate,
    and it runs block by block as a device's player runs it. The output is a 32-bit float
    WAV file that appears only once it is complete. A node whose plug-in runs in a process of
    its own renders through its child, offline as the rest; a child that crashes or stops
    responding fails the render, naming its node. */
class OfflineRenderer
{
public:
    /** Told what a graph lost while it was read (plug-ins not created, connections dropped). */
    std::function<void (const juce::String& message)> onWarning;

    /** Told the share of the frames rendered so far, from 0 to 1, after every block. */
    std::function<void (double progress)> onProgress;

    /** Asked before every block; once it says yes, the render ends as failed. */
    std::function<bool()> shouldStop;

    /** Fails with a one-line message, leaving no output file behind and an existing one as
        it was; running out of memory is such a failure too. */
    juce::Result render (const RenderRequest& request);

private:
    juce::Result renderOrThrow (const RenderRequest& request);
    bool stopRequested() const;
    void warn (const juce::String& message) const;
};
} // namespace tevalon
