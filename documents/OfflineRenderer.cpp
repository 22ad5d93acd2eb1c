#include "OfflineRenderer.h"

#include "FilterGraph.h"
#include "FourGraphDocument.h"
#include "GraphReader.h"
#include "OfflineDevice.h"
#include "PluginFormats.h"
#include "RenderInput.h"
#include "isolation/IsolatedPluginInstance.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace tevalon
{
namespace
{
// These limits are applied while the command line is read. The renderer uses a request's fields as
// they are, so code that fills a RenderRequest itself has to keep within them.
constexpr int maxBlockSize = 65536;
constexpr double maxTailSeconds = 86400.0;

/** A whole number made of digits only, within [low, high]. */
bool parseWholeNumber (const juce::String& text, int low, int high, int& result)
{
    // Nine digits at most keep the value inside an int (999999999 fits, ten digits might not).
    // Digits only means that "+5", "-1" and "5.0" are refused, while "007" is read as 7.
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return false;
    result = text.getIntValue();
    // The result is already overwritten when the range check fails, so callers must not use it
    // after a false.
    return result >= low && result <= high;
}

bool parseSeconds (const juce::String& text, double& result)
{
    const auto utf8 = text.toStdString();
    // strtod skips leading white space by itself, so it is refused here to keep the whole text
    // strict.
    if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
        return false;
    char* end = nullptr;
    result = std::strtod (utf8.c_str(), &end);
    // The end pointer must reach the end of the text, so "1.5" passes and "1.5s" does not. strtod
    // also accepts "inf" and "nan", which isfinite turns away before the range is compared.
    return end == utf8.c_str() + utf8.size() && std::isfinite (result) && result >= 0.0 && result <= maxTailSeconds;
}

juce::String describeChannel (int channel)
{
    return channel == midiChannel ? "MIDI" : "channel " + juce::String (channel);
}

juce::String describeFilter (const juce::String& uid, const juce::String& pluginName, const juce::String& formatName)
{
    auto text = "FILTER uid \"" + uid + "\"";
    if (pluginName.isNotEmpty() || formatName.isNotEmpty())
        text << " (\"" << pluginName << "\", format \"" << formatName << "\")";
    return text;
}

juce::String describeSkippedFilter (const GraphLoadReport::SkippedFilter& skipped)
{
    return describeFilter (skipped.uid, skipped.pluginName, skipped.formatName) + " was not created: " + skipped.reason;
}

juce::String describeDroppedConnection (const GraphLoadReport::DroppedConnection& dropped)
{
    const auto& c = dropped.connection;
    return "CONNECTION from node " + juce::String (c.source.nodeId) + " " + describeChannel (c.source.channelIndex) +
           " to node " + juce::String (c.destination.nodeId) + " " + describeChannel (c.destination.channelIndex) +
           " was dropped: " + dropped.reason;
}

juce::Result fail (const juce::String& message)
{
    return juce::Result::fail (message);
}

juce::String whyNotAFile (const juce::File& file)
{
    // An empty answer means the file can be tried. Folders are tested first because existsAsFile
    // is false for them too, which would report an existing folder as missing.
    if (file.isDirectory())
        return "it is a folder";
    if (! file.existsAsFile())
        return "no such file";
    return {};
}
} // namespace

//==============================================================================
juce::String renderUsage()
{
    // The defaults named here repeat RenderRequest's initial values (stream 1, block 512, tail 0),
    // and the range 1 to 4 repeats fourgraphs::numStreams. Change them together.
    return "Usage: tevalon-render GRAPH INPUT.wav OUTPUT.wav [--stream N] [--block FRAMES] [--double] [--tail "
           "SECONDS]\n"
           "\n"
           "Renders a saved graph (a single-graph or a four-graph .filtergraph file) over an audio\n"
           "file and writes a 32-bit float WAV file with the input's sample rate and channels.\n"
           "\n"
           "  --stream N        the stream (1 to 4) whose graph a four-graph file gives (default 1)\n"
           "  --block FRAMES    the block size the graph is run with (default 512)\n"
           "  --double          render with the double-precision sequence\n"
           "  --tail SECONDS    seconds of silence fed after the input (default 0)\n"
           "  --help            show this text\n";
}

juce::Result parseRenderArguments (const juce::StringArray& arguments, RenderArguments& result)
{
    // Starts from the defaults, so nothing of an earlier parse stays in a reused result.
    result = {};
    auto& request = result.request;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        if (argument == "-h" || argument == "--help")
        {
            // Parsing goes on after a help request, so a bad option elsewhere on the line still
            // fails.
            result.wantsHelp = true;
            continue;
        }
        // Options and files may be mixed in any order. A lone "-" counts as a file argument, not
        // as an option.
        if (! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const bool hasInlineValue = argument.containsChar ('=');
        // Takes the value from "--block=256" or from the next argument in "--block 256". The
        // second form advances i, so the loop does not see the value again as a file. "--block="
        // gives an empty value, which the number parsers refuse.
        auto takeValue = [&] (juce::String& value)
        {
            if (hasInlineValue)
                value = argument.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return false;
            return true;
        };

        juce::String value;
        if (name == "--double")
        {
            if (hasInlineValue)
                return fail ("option --double takes no value");
            request.doublePrecision = true;
        }
        else if (name == "--stream" || name == "--block" || name == "--tail")
        {
            if (! takeValue (value))
                return fail ("option " + name + " needs a value");

            if (name == "--stream")
            {
                if (! parseWholeNumber (value, 1, fourgraphs::numStreams, request.stream))
                    return fail ("--stream must be 1, 2, 3 or 4, not '" + value + "'");
                request.streamGiven = true;
            }
            else if (name == "--block")
            {
                if (! parseWholeNumber (value, 1, maxBlockSize, request.blockSize))
                    return fail ("--block must be a whole number of frames from 1 to " + juce::String (maxBlockSize) +
                                 ", not '" + value + "'");
            }
            else if (! parseSeconds (value, request.tailSeconds))
            {
                return fail ("--tail must be a number of seconds from 0 to " + juce::String ((int) maxTailSeconds) +
                             ", not '" + value + "'");
            }
        }
        else
        {
            return fail ("unknown option '" + name + "'");
        }
    }

    // Help needs no files, so this comes before they are counted; the request's three files stay
    // unset then.
    if (result.wantsHelp)
        return juce::Result::ok();
    if (positional.size() != 3)
        return fail ("expected GRAPH INPUT.wav OUTPUT.wav, got " + juce::String (positional.size()) + " file argument" +
                     (positional.size() == 1 ? "" : "s"));

    // A relative path is resolved against the working directory, while getChildFile takes an
    // absolute one as it is.
    auto toFile = [] (const juce::String& path)
    { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };
    request.graphFile = toFile (positional[0]);
    request.inputFile = toFile (positional[1]);
    request.outputFile = toFile (positional[2]);
    return juce::Result::ok();
}

//==============================================================================
void OfflineRenderer::warn (const juce::String& message) const
{
    if (onWarning != nullptr)
        onWarning (message);
}

namespace
{
/** Loads the requested graph into the document the way the program would load that file,
    and tells the renderer's caller what the graph lost on the way. */
juce::Result loadRequestedGraph (FilterGraph& document, const RenderRequest& request,
                                 const std::function<void (const juce::String&)>& warn)
{
    // The file is read once and the same reading goes to whichever loader is chosen. Without an
    // element the tag is empty and matches neither kind of graph.
    const auto reading = graphreader::readFile (request.graphFile);
    const auto tag = reading.element != nullptr ? reading.element->getTagName() : juce::String();
    const bool isFourGraphFile = tag.equalsIgnoreCase (fourgraphs::documentTag);

    GraphLoadReport report;
    juce::Result result = juce::Result::ok();

    if (isFourGraphFile || (request.streamGiven && ! tag.equalsIgnoreCase ("FILTERGRAPH")))
    {
        // Asking for a stream means expecting a four-graph file, so a file that is no graph
        // at all is reported with the four-graph document's message.
        fourgraphs::Graphs graphs{};
        // Streams count from 1 and slots from 0, so stream 3 uses slot 2. The other slots stay
        // null, as only one graph is wanted.
        graphs[(size_t) request.stream - 1] = &document;
        fourgraphs::Reports reports;
        result = fourgraphs::load (reading, graphs, &reports);
        report = reports[(size_t) request.stream - 1];

        // The result is tested first so that the element is not touched after a failed load. A
        // file with two graphs and a request for stream 3 gets this warning and still renders.
        if (result.wasOk() && fourgraphs::numGraphsIn (*reading.element) < request.stream)
            warn ("the four-graph file holds no graph for stream " + juce::String (request.stream) +
                  "; rendering a new graph, whose input and output are not connected");
    }
    else
    {
        if (request.streamGiven)
            warn ("--stream " + juce::String (request.stream) + " is ignored: the graph file holds a single graph");
        result = document.loadGraphElement (reading, &report);
    }

    // Losses are told before the result is returned, so they reach the caller even when the load
    // failed.
    for (auto& skipped : report.skippedFilters)
        warn (describeSkippedFilter (skipped));
    for (auto& dropped : report.droppedConnections)
        warn (describeDroppedConnection (dropped));
    return result;
}
} // namespace

namespace
{
/** Lets the WAV writer own a stream while the renderer keeps the file's own: the writer
    deletes its stream without a word about errors, and a full disk may show only when the
    last buffered bytes are flushed. Remembers every failed write and how far the file should
    reach, so that a short file is seen even when no call reported it. */
class CheckedOutput : public juce::OutputStream
{
public:
    explicit CheckedOutput (juce::FileOutputStream& f) : file (f) {}

    void flush() override { file.flush(); }
    bool setPosition (juce::int64 newPosition) override { return file.setPosition (newPosition); }
    juce::int64 getPosition() override { return file.getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        const bool ok = file.write (data, numBytes);
        // Once set, the flag stays set: a later write that succeeds does not hide an earlier
        // failure.
        failed = failed || ! ok;
        // The furthest position is kept, not a sum of bytes, because a WAV writer goes back to
        // rewrite its header. After 1000 bytes, rewriting the first 80 leaves the position at 80
        // and the expected size at 1000.
        expectedSize = juce::jmax (expectedSize, file.getPosition());
        return ok;
    }

    /** Flushes to the disk; fails unless every byte written is there. */
    juce::Result finish (const juce::File& written)
    {
        // The stream buffers its bytes, so its status and the size on disk mean something only
        // after this flush.
        file.flush();
        if (file.getStatus().failed())
            return file.getStatus();
        if (failed || written.getSize() != expectedSize)
            return juce::Result::fail ("the disk took only part of it");
        return juce::Result::ok();
    }

private:
    juce::FileOutputStream& file;
    juce::int64 expectedSize = 0;
    bool failed = false;
};
} // namespace

namespace
{
/** The graph's nodes whose plug-in runs in a process of its own. A child that crashes or stops
    answering leaves its node passing its input on, as a bypass does: right for a stream, which
    must keep playing, but a wrong result for a render, which therefore fails instead. */
class IsolatedNodes
{
public:
    explicit IsolatedNodes (const FilterGraph& document)
    {
        for (auto& node : document.engine().getNodes())
            if (auto* instance = dynamic_cast<IsolatedPluginInstance*> (node->getProcessor()))
                nodes.push_back ({node->nodeId, instance});
    }

    /** After a block: why the render cannot go on, or nothing while every child serves its node. */
    juce::String failureInBlockAt (juce::int64 frame) const
    {
        for (auto& node : nodes)
            if (const auto outcome = node.instance->getOutcome(); outcome != ChildOutcome::running)
                return describe (node) + " " + describe (outcome) + " in its own process, in the block at frame " +
                       juce::String (frame) + "; no output file written";
        return {};
    }

private:
    struct Isolated
    {
        FilterGraph::NodeId nodeId;
        IsolatedPluginInstance* instance;
    };

    static juce::String describe (const Isolated& node)
    {
        juce::PluginDescription description;
        node.instance->fillInPluginDescription (description);
        return describeFilter (juce::String (node.nodeId), description.name, description.pluginFormatName);
    }

    static juce::String describe (ChildOutcome outcome)
    {
        return outcome == ChildOutcome::notResponding ? "stopped responding" : "crashed";
    }

    std::vector<Isolated> nodes;
};
} // namespace

juce::Result OfflineRenderer::render (const RenderRequest& request)
{
    try
    {
        // Only running out of memory becomes a result here; other exceptions pass through to the
        // caller.
        return renderOrThrow (request);
    }
    catch (const std::bad_alloc&)
    {
        // Everything made so far, the temporary output too, is gone by now.
        return fail ("out of memory");
    }
}

bool OfflineRenderer::stopRequested() const
{
    return shouldStop != nullptr && shouldStop();
}

juce::Result OfflineRenderer::renderOrThrow (const RenderRequest& request)
{
    const auto inputPath = request.inputFile.getFullPathName();
    const auto graphPath = request.graphFile.getFullPathName();
    const auto outputPath = request.outputFile.getFullPathName();

    if (auto problem = whyNotAFile (request.inputFile); problem.isNotEmpty())
        return fail ("cannot read input file " + inputPath + ": " + problem);

    RenderInput input;
    if (auto opened = input.open (request.inputFile); opened.failed())
        return fail ("cannot read input file " + inputPath + ": " + opened.getErrorMessage());

    if (auto problem = whyNotAFile (request.graphFile); problem.isNotEmpty())
        return fail ("cannot read graph file " + graphPath + ": " + problem);
    if (request.outputFile.isDirectory())
        return fail ("cannot write output file " + outputPath + ": it is a folder");

    const int numChannels = input.getNumChannels();
    const double sampleRate = input.getSampleRate();
    const int blockSize = request.blockSize;

    // The graph plays before its file is read, as a stream's graph does when the program
    // restores it, so that its I/O nodes already have the file's channel counts. It renders
    // offline, so plug-ins that work differently then (finer, slower) do so from the start.
    juce::AudioPluginFormatManager pluginFormats;
    addPluginFormats (pluginFormats);
    FilterGraph document (pluginFormats);
    document.onCreationFailure = nullptr;
    document.processor().setNonRealtime (true);

    OfflineDevice device (numChannels, sampleRate, blockSize);
    juce::AudioProcessorPlayer player (request.doublePrecision);
    player.setProcessor (&document.processor());
    player.audioDeviceAboutToStart (&device);
    const auto stopPlayer = [&player]
    {
        player.audioDeviceStopped();
        player.setProcessor (nullptr);
    };

    if (auto loaded = loadRequestedGraph (document, request, [this] (auto& m) { warn (m); }); loaded.failed())
    {
        stopPlayer();
        return fail (graphPath + ": " + loaded.getErrorMessage());
    }

    // Written beside the output and renamed at the end, so no partial file is ever seen there;
    // on any failure the temporary goes with this scope.
    juce::TemporaryFile temporary (request.outputFile, juce::TemporaryFile::useHiddenFile);
    auto file = std::make_unique<juce::FileOutputStream> (temporary.getFile());
    if (file->failedToOpen())
    {
        stopPlayer();
        return fail ("cannot write output file " + outputPath + ": " + file->getStatus().getErrorMessage());
    }

    auto checked = std::make_unique<CheckedOutput> (*file);
    auto* output = checked.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (checked.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));
    if (writer == nullptr)
    {
        stopPlayer();
        return fail ("cannot write output file " + outputPath + ": the WAV writer refused the format");
    }
    checked.release(); // the writer owns it now

    juce::int64 tailLeft = std::llround (request.tailSeconds * sampleRate);
    const juce::int64 expectedFrames = input.getExpectedFrames() + tailLeft;
    juce::AudioBuffer<float> inputBlock (numChannels, blockSize), outputBlock (numChannels, blockSize);
    juce::int64 framesWritten = 0;
    bool writeFailed = false;
    const IsolatedNodes isolatedNodes (document);
    juce::String nodeFailure;

    for (;;)
    {
        if (stopRequested())
            break;

        // Every block is a whole device block, the last one too, as a device would deliver
        // it; the tail's silence starts right after the last frame the file holds.
        const int fromFile = input.readNext (inputBlock, blockSize);
        const int fromTail = (int) juce::jmin (tailLeft, (juce::int64) (blockSize - fromFile));
        const int framesToKeep = fromFile + fromTail;
        if (framesToKeep == 0)
            break;
        tailLeft -= fromTail;

        player.audioDeviceIOCallbackWithContext (inputBlock.getArrayOfReadPointers(), numChannels,
                                                 outputBlock.getArrayOfWritePointers(), numChannels, blockSize, {});
        if ((nodeFailure = isolatedNodes.failureInBlockAt (framesWritten)).isNotEmpty())
            break;

        if ((writeFailed = ! writer->writeFromAudioSampleBuffer (outputBlock, 0, framesToKeep)))
            break;
        framesWritten += framesToKeep;

        if (onProgress != nullptr)
            onProgress (
                juce::jmin (1.0, (double) framesWritten / (double) juce::jmax ((juce::int64) 1, expectedFrames)));
    }
    stopPlayer();

    if (nodeFailure.isNotEmpty())
        return fail (nodeFailure);
    if (stopRequested())
        return fail ("stopped before the end; no output file written");

    writer.reset(); // writes the header
    auto written = output->finish (temporary.getFile());
    if (writeFailed && written.wasOk())
        written = juce::Result::fail ("the disk took only part of it");
    file.reset();
    if (written.failed())
        return fail ("cannot write output file " + outputPath + ": " + written.getErrorMessage());
    if (! temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot write output file " + outputPath);
    return juce::Result::ok();
}
} // namespace tevalon
