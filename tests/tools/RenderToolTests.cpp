// tevalon-render end to end: the built binary on small WAV files the tests write.
#include "RenderToolSupport.h"

namespace tevalon::test
{
// Runs the command-line renderer on files made for the occasion and judges it by its exit code,
// its printed text and the WAV it leaves behind. The file-based tests build a fresh TempFolder,
// write the input and a graph into it, hand the paths to runTool and read out.wav back, so they
// share no files and need no order among themselves. Samples are compared through maxDifference,
// whose last argument is the gain expected between input and output. Exit code 0 covers renders
// that only warned, 1 a file or graph that failed, 2 a bad command line. The last test calls the
// argument parser directly and touches no audio.
TEST (RenderTool, IdentityGraphPassesTheInputThroughExactly)
{
    // The cases vary how the length divides into blocks: 1000 frames in blocks of 256 leave 232
    // for the last, 700 in the default 512 leave 188, 1000 in 100 divide evenly, and 333 in 1 make
    // every block a single frame. They also use both spellings of an option, with a space and with
    // an equals sign.
    const struct
    {
        int channels, frames;
        double rate;
        juce::StringArray options;
    } cases[] = {
        {2, 1000, 48000.0, {"--block", "256"}}, // the last block is a partial one
        {2, 700, 44100.0, {}},
        {2, 1000, 96000.0, {"--double", "--block=100"}},
        {1, 333, 22050.0, {"--block", "1"}},
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" ") + " channels " + juce::String (c.channels));
        TempFolder temp;
        const auto input = testSignal (c.channels, c.frames);
        writeWav (temp.file ("in.wav"), input, c.rate);

        // identityGraph writes graph.filtergraph into the folder while this list is being built,
        // so the graph exists before the tool starts.
        juce::StringArray arguments{identityGraph (temp).getFullPathName(), temp.path ("in.wav"),
                                    temp.path ("out.wav")};
        arguments.addArray (c.options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;

        const auto output = readWav (temp.file ("out.wav"));
        EXPECT_EQ (output.sampleRate, c.rate);
        // The file format does not follow the processing precision: the --double case must give
        // 32-bit float too.
        EXPECT_EQ (output.bitsPerSample, 32);
        EXPECT_TRUE (output.isFloat);
        EXPECT_EQ (output.samples.getNumChannels(), c.channels);
        EXPECT_EQ (output.samples.getNumSamples(), c.frames);
        // Zero tolerance is meant: a graph that only passes samples on has no arithmetic that
        // could round them, and a float file stores them as they are.
        EXPECT_EQ (maxDifference (output.samples, input, 1.0f), 0.0f);
        // The exact listing also catches a temporary output left beside out.wav.
        EXPECT_EQ (temp.fileNames(), juce::StringArray ({"graph.filtergraph", "in.wav", "out.wav"}));
    }
}

TEST (RenderTool, ConnectionVolumeAndTwoOutputNodesShapeTheOutput)
{
    const auto input = testSignal (2, 1200);

    {
        SCOPED_TRACE ("volume 0.25");
        TempFolder temp;
        writeWav (temp.file ("in.wav"), input, 48000.0);
        const auto run =
            runTool ({identityGraph (temp, 0.25f).getFullPathName(), temp.path ("in.wav"), temp.path ("out.wav")});
        EXPECT_EQ (run.exitCode, 0) << run.output;
        // 0.25 is a power of two, so the scaling changes only a float's exponent and the result
        // can be compared exactly. A volume such as 0.1 would round and need a tolerance.
        EXPECT_EQ (maxDifference (readWav (temp.file ("out.wav")).samples, input, 0.25f), 0.0f);
    }
    {
        SCOPED_TRACE ("two output nodes add up");
        TempFolder temp;
        writeWav (temp.file ("in.wav"), input, 48000.0);
        GraphBuilder builder;
        builder.connectStereo (2);
        // addOutputNode returns the new node's id, so the same input now feeds two output nodes.
        // Each sample x arrives twice and x + x is exactly 2x, hence the gain of 2.0 with no
        // tolerance below.
        builder.connectStereo (builder.addOutputNode());
        const auto graph = saveGraph (builder, temp.file ("graph.filtergraph"));

        for (auto* precision : {"", "--double"})
        {
            juce::StringArray arguments{graph.getFullPathName(), temp.path ("in.wav"), temp.path ("out.wav")};
            // The empty entry means a run at the default precision; it must add nothing to the
            // command line, not an empty argument.
            if (*precision != 0)
                arguments.add (precision);
            const auto run = runTool (arguments);
            // Both passes write the same out.wav, and a failed render keeps an existing output.
            // Without this check a failing --double run could go unnoticed, because the comparison
            // would read the first pass's file.
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (maxDifference (readWav (temp.file ("out.wav")).samples, input, 2.0f), 0.0f);
        }
    }
}

TEST (RenderTool, TailAddsSilenceAfterTheInput)
{
    TempFolder temp;
    const auto input = testSignal (2, 500);
    writeWav (temp.file ("in.wav"), input, 48000.0);

    const auto run = runTool (
        {identityGraph (temp).getFullPathName(), temp.path ("in.wav"), temp.path ("out.wav"), "--tail", "0.01"});
    EXPECT_EQ (run.exitCode, 0) << run.output;

    const auto output = readWav (temp.file ("out.wav"));
    // 0.01 s at 48000 Hz is 480 frames. This is an assertion that stops the test, because the loop
    // below reads frames 500 to 979 and would run past a shorter buffer.
    ASSERT_EQ (output.samples.getNumSamples(), 500 + 480);
    EXPECT_EQ (maxDifference (output.samples, input, 1.0f), 0.0f);
    // The last argument of getMagnitude is a length, not an end position: 480 frames starting at
    // frame 500.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (output.samples.getMagnitude (c, 500, 480), 0.0f);
}

TEST (RenderTool, MonoInputAgainstAStereoStreamGraphNamesTheDroppedConnection)
{
    TempFolder temp;
    const auto input = testSignal (1, 800);
    writeWav (temp.file ("mono.wav"), input, 44100.0);

    // Stream 1 halves, stream 2 passes through: the output shows which stream was picked.
    std::array<GraphBuilder, 4> streams;
    streams[0].connectStereo (2, 0.5f);
    streams[1].connectStereo (2, 1.0f);
    const auto file = temp.file ("four.filtergraph");
    // The position in the list is the stream number less one, so --stream 2 must pick streams[1].
    ASSERT_TRUE (fourgraphs::save (file, {streams[0].document.get(), streams[1].document.get(),
                                          streams[2].document.get(), streams[3].document.get()})
                     .wasOk());

    const auto run = runTool ({file.getFullPathName(), temp.path ("mono.wav"), temp.path ("out.wav"), "--stream", "2"});
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Channels count from 0, so channel 1 is the right-hand half of the stereo connection, which a
    // mono input cannot feed. Comparing the whole trimmed text, not a part of it, also rules out
    // further warnings.
    EXPECT_EQ (run.output.trim(),
               "tevalon-render: warning: CONNECTION from node 1 channel 1 to node 2 channel 1 was dropped: "
               "node 1 (\"Audio Input\") has no output channel 1 (it has 1)");

    const auto output = readWav (temp.file ("out.wav"));
    ASSERT_EQ (output.samples.getNumChannels(), 1);
    EXPECT_EQ (output.samples.getNumSamples(), 800);
    // Gain 1 identifies stream 2; had stream 1 been rendered, the output would be half the input.
    EXPECT_EQ (maxDifference (output.samples, input, 1.0f), 0.0f);
}

TEST (RenderTool, ARealPluginInTheGraphIsCreatedThroughTheProgramsFormats)
{
    // x42's balance plug-in (Debian's x42-plugins, which scripts/install-deps.sh --test
    // installs) passes stereo through unchanged at its default settings.
    const juce::File bundle ("/usr/lib/lv2/balance.lv2");
    // A missing plug-in fails the test here with a clear reason. Otherwise the tool would merely
    // warn about the filter and render without it.
    ASSERT_TRUE (bundle.isDirectory()) << "x42-plugins is not installed";

    TempFolder temp;
    const auto input = testSignal (2, 1000);
    writeWav (temp.file ("in.wav"), input, 48000.0);
    // Node 3 sits between input and output on both channels, with no direct connection around it,
    // so sound can reach the output only through the plug-in. For LV2 the file attribute holds the
    // plug-in's URI, not a path.
    temp.file ("lv2.filtergraph").replaceWithText (R"(<FILTERGRAPH>
              <FILTER uid="1"><PLUGIN name="Audio Input" format="Internal"/></FILTER>
              <FILTER uid="2"><PLUGIN name="Audio Output" format="Internal"/></FILTER>
              <FILTER uid="3"><PLUGIN name="Balance" format="LV2" file="http://gareus.org/oss/lv2/balance"/></FILTER>
              <CONNECTION srcFilter="1" srcChannel="0" dstFilter="3" dstChannel="0"/>
              <CONNECTION srcFilter="1" srcChannel="1" dstFilter="3" dstChannel="1"/>
              <CONNECTION srcFilter="3" srcChannel="0" dstFilter="2" dstChannel="0"/>
              <CONNECTION srcFilter="3" srcChannel="1" dstFilter="2" dstChannel="1"/>
            </FILTERGRAPH>)");

    const auto run = runTool ({temp.path ("lv2.filtergraph"), temp.path ("in.wav"), temp.path ("out.wav")});
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The exit code stays 0 when a filter cannot be created, so only empty output shows that the
    // plug-in was really loaded.
    EXPECT_TRUE (run.output.isEmpty()) << run.output;
    // The plug-in does arithmetic of its own, so this comparison allows a small rounding error.
    EXPECT_LT (maxDifference (readWav (temp.file ("out.wav")).samples, input, 1.0f), 1.0e-6f);
}

TEST (RenderTool, FiltersThatCannotBeCreatedAreNamedAndTheRestRenders)
{
    TempFolder temp;
    const auto input = testSignal (2, 300);
    writeWav (temp.file ("in.wav"), input, 48000.0);

    GraphBuilder builder;
    builder.connectStereo (2);
    auto xml = builder.document->toXml();
    auto missing = juce::parseXML (
        R"(<FILTER uid="7" x="0.5" y="0.5"><PLUGIN name="Gone Reverb" format="VST3" file="/no/such/Gone.vst3"/><STATE>0.</STATE></FILTER>)");
    // The parent element takes ownership of the child, hence release(); keeping it in the
    // unique_ptr as well would delete it twice.
    xml->addChildElement (missing.release());
    // Only srcFilter is set. The absent attributes read as 0, which is why the expected warning
    // speaks of channel 0 and node 0.
    xml->createNewChildElement ("CONNECTION")->setAttribute ("srcFilter", 7);
    const auto graph = temp.file ("graph.filtergraph");
    ASSERT_TRUE (xml->writeTo (graph));

    const auto run = runTool ({graph.getFullPathName(), temp.path ("in.wav"), temp.path ("out.wav")});
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The text after the colon is the reason for the failure and is left open, so the test looks
    // for the part before it.
    EXPECT_TRUE (run.output.contains ("warning: FILTER uid \"7\" (\"Gone Reverb\", format \"VST3\") was not created: "))
        << run.output;
    EXPECT_TRUE (run.output.contains (
        "warning: CONNECTION from node 7 channel 0 to node 0 channel 0 was dropped: there is no node 7"))
        << run.output;
    EXPECT_EQ (maxDifference (readWav (temp.file ("out.wav")).samples, input, 1.0f), 0.0f);
}

TEST (RenderTool, BadInputGivesOneLineAndLeavesNoOutput)
{
    TempFolder temp;
    writeWav (temp.file ("in.wav"), testSignal (2, 100), 48000.0);
    const auto graph = identityGraph (temp).getFullPathName();
    temp.file ("notes.txt").replaceWithText ("not audio");
    temp.file ("folder").createDirectory();
    const auto in = temp.path ("in.wav"), out = temp.path ("out.wav");

    // The same notes.txt appears with and without --stream and must give different messages:
    // naming a stream makes the tool expect a four-graph file.
    const struct
    {
        const char* what;
        juce::StringArray arguments;
        int exitCode;
        // Compared as the beginning of the line, so a message may stop before a reason whose
        // wording is not fixed, as in the case of the missing output folder.
        juce::String message;
    } cases[] = {
        {"missing input",
         {graph, temp.path ("none.wav"), out},
         1,
         "cannot read input file " + temp.path ("none.wav") + ": no such file"},
        {"input is a folder",
         {graph, temp.path ("folder"), out},
         1,
         "cannot read input file " + temp.path ("folder") + ": it is a folder"},
        {"input not audio",
         {graph, temp.path ("notes.txt"), out},
         1,
         "cannot read input file " + temp.path ("notes.txt") + ": not an audio file this tool reads"},
        {"missing graph",
         {temp.path ("none.filtergraph"), in, out},
         1,
         "cannot read graph file " + temp.path ("none.filtergraph") + ": no such file"},
        {"graph not a graph",
         {temp.path ("notes.txt"), in, out},
         1,
         temp.path ("notes.txt") + ": Not a valid filter graph file"},
        {"stream of no four-graph file",
         {temp.path ("notes.txt"), in, out, "--stream", "3"},
         1,
         temp.path ("notes.txt") + ": not a valid fourgraph"},
        {"output folder missing",
         {graph, in, temp.path ("no/out.wav")},
         1,
         "cannot write output file " + temp.path ("no/out.wav") + ": "},
        {"output is a folder",
         {graph, in, temp.path ("folder")},
         1,
         "cannot write output file " + temp.path ("folder") + ": it is a folder"},
        {"no arguments", {}, 2, "expected GRAPH INPUT.wav OUTPUT.wav, got 0 file arguments (see --help)"},
        {"too many files",
         {graph, in, out, out},
         2,
         "expected GRAPH INPUT.wav OUTPUT.wav, got 4 file arguments (see --help)"},
        {"unknown option", {graph, in, out, "--gain", "2"}, 2, "unknown option '--gain' (see --help)"},
        {"stream out of range",
         {graph, in, out, "--stream", "5"},
         2,
         "--stream must be 1, 2, 3 or 4, not '5' (see --help)"},
        {"block zero",
         {graph, in, out, "--block", "0"},
         2,
         "--block must be a whole number of frames from 1 to 65536, not '0' (see --help)"},
        {"negative tail",
         {graph, in, out, "--tail", "-1"},
         2,
         "--tail must be a number of seconds from 0 to 86400, not '-1' (see --help)"},
        {"value missing", {graph, in, out, "--block"}, 2, "option --block needs a value (see --help)"},
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken anew for each case, after the fixtures exist, so that a leftover is blamed on the
        // case that made it.
        const auto before = temp.fileNames();
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.startsWith ("tevalon-render: " + c.message)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (temp.fileNames(), before);
    }
}

TEST (RenderTool, AFourGraphFileWithoutTheStreamsGraphRendersANewGraphAndSaysSo)
{
    TempFolder temp;
    writeWav (temp.file ("in.wav"), testSignal (2, 100), 48000.0);
    temp.file ("empty.filtergraph").replaceWithText ("<FOURGRAPHS/>");

    // No --stream is given: the file is recognised as a four-graph file by its content, and stream
    // 1 is the default.
    const auto run = runTool ({temp.path ("empty.filtergraph"), temp.path ("in.wav"), temp.path ("out.wav")});
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.output.trim(),
               "tevalon-render: warning: the four-graph file holds no graph for stream 1; rendering a new graph, "
               "whose input and output are not connected");
    EXPECT_EQ (readWav (temp.file ("out.wav")).samples.getNumSamples(), 100);
}

TEST (RenderTool, AFailedRenderKeepsAnExistingOutputFile)
{
    TempFolder temp;
    writeWav (temp.file ("in.wav"), testSignal (2, 100), 48000.0);
    temp.file ("out.wav").replaceWithText ("previous result");

    // The input WAV is passed as the graph on purpose: it exists but cannot be read as one, so the
    // render fails while the output path is valid.
    const auto failed = runTool ({temp.path ("in.wav"), temp.path ("in.wav"), temp.path ("out.wav")});
    EXPECT_EQ (failed.exitCode, 1);
    EXPECT_EQ (temp.file ("out.wav").loadFileAsString(), "previous result");

    // The same path must still be replaced by a render that succeeds.
    const auto replaced =
        runTool ({identityGraph (temp).getFullPathName(), temp.path ("in.wav"), temp.path ("out.wav")});
    EXPECT_EQ (replaced.exitCode, 0);
    EXPECT_EQ (readWav (temp.file ("out.wav")).samples.getNumSamples(), 100);
}

TEST (RenderTool, HelpGoesToStandardOutput)
{
    const auto run = runTool ({"--help"});
    // Help needs no files; an empty command line would end with 2.
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.startsWith ("Usage: tevalon-render GRAPH INPUT.wav OUTPUT.wav")) << run.output;
}

TEST (RenderArguments, OptionsAreReadInAnyOrderAndInBothForms)
{
    RenderArguments parsed;
    // Options stand before, between and after the files. The three file arguments keep their
    // meaning by their order among themselves: graph, input, output.
    ASSERT_TRUE (
        parseRenderArguments (
            {"--stream", "3", "g.filtergraph", "--double", "in.wav", "--tail=1.5", "out.wav", "--block=64"}, parsed)
            .wasOk());
    const auto& r = parsed.request;
    EXPECT_EQ (r.graphFile, juce::File::getCurrentWorkingDirectory().getChildFile ("g.filtergraph"));
    EXPECT_EQ (r.inputFile.getFileName(), "in.wav");
    EXPECT_EQ (r.outputFile.getFileName(), "out.wav");
    EXPECT_EQ (r.stream, 3);
    EXPECT_TRUE (r.streamGiven);
    EXPECT_TRUE (r.doublePrecision);
    EXPECT_EQ (r.tailSeconds, 1.5);
    EXPECT_EQ (r.blockSize, 64);

    // The same object is parsed into again, so this also checks that stream 3, tail 1.5 and block
    // 64 from the first call do not survive into a call that omits them.
    ASSERT_TRUE (parseRenderArguments ({"/a", "/b", "/c"}, parsed).wasOk());
    EXPECT_EQ (parsed.request.stream, 1);
    EXPECT_FALSE (parsed.request.streamGiven);
    EXPECT_EQ (parsed.request.blockSize, 512);
    EXPECT_EQ (parsed.request.tailSeconds, 0.0);
    EXPECT_FALSE (parsed.request.doublePrecision);

    // Numbers must be whole and plain: trailing letters, a leading space and a value beyond 32
    // bits are refused. "nan" needs care in the parser, since it compares false with both ends of
    // a range and slips through a test for too small or too large.
    for (auto bad :
         {juce::StringArray{"/a", "/b", "/c", "--block", "12x"},
          juce::StringArray{"/a", "/b", "/c", "--block", "99999999999"},
          juce::StringArray{"/a", "/b", "/c", "--tail", "nan"}, juce::StringArray{"/a", "/b", "/c", "--tail", "inf"},
          juce::StringArray{"/a", "/b", "/c", "--tail", " 1"}, juce::StringArray{"/a", "/b", "/c", "--double=yes"},
          juce::StringArray{"/a", "/b", "/c", "-x"}})
        EXPECT_TRUE (parseRenderArguments (bad, parsed).failed()) << bad.joinIntoString (" ");
}
} // namespace tevalon::test
