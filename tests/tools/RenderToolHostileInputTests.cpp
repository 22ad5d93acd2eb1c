// tevalon-render against what a hostile or unlucky user gives it: WAV headers that lie,
// names that would drive the terminal, a full disk, and a stop signal in the middle.
#include "RenderToolSupport.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built render tool as a child process on damaged or awkward input and checks its exit
// code, its exact output and what is left in the folder. Helpers build the input bytes, start a
// child that can be signalled and mount a tiny disk; the tests share one pattern: prepare a
// scratch folder, run the tool, then compare. Failing runs must report in one line, leave no
// temporary file and keep an earlier output as it was. Declaration order matters in the tests,
// since a running child or a mounted disk has to go before the scratch folder around it is
// deleted.
extern char** environ;

namespace tevalon::test
{
namespace
{
/** A PCM WAV file's bytes with whatever header values a test wants, true or not. */
juce::MemoryBlock wavBytes (int channels, int rate, int bits, int framesHeld, juce::uint32 declaredDataBytes)
{
    // Whole bytes even for odd sample sizes: two channels of 12 bits give 2 * 12 / 8 = 3.
    const int bytesPerFrame = channels * bits / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size follows the frames really written, so declaredDataBytes alone carries the lie.
    // Five stereo frames at 16 bits give 36 + 20 = 56, the file's 64 bytes less the first 8.
    out.writeInt (36 + framesHeld * bytesPerFrame);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * bytesPerFrame);
    out.writeShort ((short) bytesPerFrame);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    // The cast keeps the bit pattern, so 0xfffffff0 reaches the file unchanged as an unsigned
    // size.
    out.writeInt ((int) declaredDataBytes);
    for (int i = 0; i < framesHeld * bytesPerFrame; ++i)
        out.writeByte ((char) (i * 7 + 1));
    return out.getMemoryBlock();
}

/** An AIFF header (no sound data) whose sample size makes a frame larger than the buffer
    the framework's reader copies through: found by fuzzing, it used to spin forever. */
juce::MemoryBlock aiffWithHugeFrames()
{
    const unsigned char bytes[] = {0x46, 0x4f, 0x52, 0x4d, 0x00, 0x00, 0x00, 0x92, 0x41, 0x49, 0x46, 0x46,
                                   0x43, 0x4f, 0x4d, 0x4d, 0x00, 0x00, 0x00, 0x12, 0x00, 0x02, 0x3f, 0x00,
                                   0x00, 0xe7, 0xf8, 0xec, 0x40, 0x0e, 0xac, 0x44, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x53, 0x53, 0x4e, 0x53, 0x4e, 0x44, 0xe5, 0xea, 0xef};
    return juce::MemoryBlock (bytes, sizeof (bytes));
}

/** The tool started as a child of its own, so that a test can signal it. */
struct SignalledRun
{
    // Starts the tool directly, with no shell between, so pid is the tool's own: a signal sent to
    // it reaches the render, and wait() reports the render's status. The constructor returns while
    // the tool is still running.
    explicit SignalledRun (const juce::StringArray& arguments, const juce::File& errorFile)
    {
        std::vector<std::string> words{TEVALON_RENDER_BINARY};
        for (auto& a : arguments)
            words.push_back (a.toStdString());
        // Filled only once words is complete, because these pointers lead into its strings and a
        // growing vector would move them.
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard error goes to a file rather than a pipe, so nobody has to read while the child
        // runs, and the text is still there after it ends.
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // On failure the value of pid can't be relied on; -1 makes wait() and the destructor leave
        // it alone.
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    /** The exit code, or 128 + the signal that ended it. */
    int wait()
    {
        // Blocks until the child ends. A normal exit with code 143 and a death by SIGTERM (15)
        // both give 143, so a caller who must tell them apart needs other evidence, such as the
        // error text.
        int status = 0;
        if (pid <= 0 || waitpid (pid, &status, 0) != pid)
            return -1;
        // Once reaped, the number may be given to another process; forgetting it keeps the
        // destructor from killing that one. A second call returns -1.
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    // Covers a test that leaves early through a failed ASSERT, which would otherwise leave the
    // render running.
    ~SignalledRun()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            // Reaps the killed child, so that no zombie stays behind.
            wait();
        }
    }

    // Above zero only while there is a child that has not been waited for.
    pid_t pid = -1;
};

/** A folder on a 1 MB memory file system, so that a render can fill it; none unless this
    process may mount one. */
struct FullDisk
{
    explicit FullDisk (const juce::File& where) : folder (where)
    {
        // The mount point has to exist before the mount.
        folder.createDirectory();
        const auto command = "mount -t tmpfs -o size=1m tmpfs '" + folder.getFullPathName() + "' 2>/dev/null";
        // The user check comes first, so without root the mount command is not even tried and
        // mounted stays false.
        mounted = geteuid() == 0 && std::system (command.toRawUTF8()) == 0;
    }

    ~FullDisk()
    {
        // Without this the scratch folder around the mount point could not be removed.
        if (mounted)
            std::system (("umount '" + folder.getFullPathName() + "'").toRawUTF8());
    }

    juce::File folder;
    bool mounted = false;
};

// Hidden files are included, so a leftover temporary file shows up in the comparison. Subfolders
// are listed but not entered.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    // Directory order is unspecified; the tests compare against lists in case-sensitive order.
    names.sort (false);
    return names;
}
} // namespace

TEST (RenderToolInput, AWavHeaderIsTrustedOnlyAsFarAsTheFileGoes)
{
    TempFolder temp;
    const auto graph = identityGraph (temp).getFullPathName();
    const auto in = temp.file ("in.wav");
    const auto out = temp.path ("out.wav");
    const auto inPath = in.getFullPathName();

    // The limits are tested on both sides: 256 channels pass and 257 fail, 8000 Hz passes and 7999
    // fails. The tail row expects 5 frames held plus 0.001 s * 8000 Hz = 8, so 13.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::StringArray options;
        int exitCode;
        juce::String message; // the one line on failure
        int framesOut;        // on success
    } rows[] = {
        {"claims 4 GB, holds 5 frames", wavBytes (2, 48000, 16, 5, 0xfffffff0u), {}, 0, {}, 5},
        {"claims 4 GB, holds 5 frames, with a tail",
         wavBytes (2, 8000, 16, 5, 0xfffffff0u),
         {"--tail", "0.001"},
         0,
         {},
         13},
        {"holds five and a half frames", wavBytes (2, 48000, 24, 5, 6 * 6), {}, 0, {}, 5},
        {"claims fewer frames than it holds", wavBytes (2, 48000, 16, 50, 20 * 4), {}, 0, {}, 20},
        {"2,000 channels",
         wavBytes (2000, 48000, 16, 1, 4000),
         {},
         1,
         "cannot read input file " + inPath + ": it has 2000 channels; at most 256 are supported",
         0},
        {"257 channels",
         wavBytes (257, 48000, 16, 1, 514),
         {},
         1,
         "cannot read input file " + inPath + ": it has 257 channels; at most 256 are supported",
         0},
        {"256 channels", wavBytes (256, 48000, 16, 3, 3 * 512), {}, 0, {}, 3},
        {"a rate of 7,999 Hz",
         wavBytes (1, 7999, 16, 4, 8),
         {},
         1,
         "cannot read input file " + inPath + ": its sample rate of 7999 Hz is outside the supported 8000 to 768000 Hz",
         0},
        {"a rate of 768,001 Hz",
         wavBytes (1, 768001, 16, 4, 8),
         {},
         1,
         "cannot read input file " + inPath +
             ": its sample rate of 768001 Hz is outside the supported 8000 to 768000 Hz",
         0},
        {"a sample size of 12 bits",
         wavBytes (2, 48000, 12, 4, 12),
         {},
         1,
         "cannot read input file " + inPath + ": its sample size of 12 bits is not one of 8, 16, 24 or 32",
         0},
        {"an AIFF frame larger than the reader's buffer",
         aiffWithHugeFrames(),
         {},
         1,
         "cannot read input file " + inPath + ": its sample size of 4294965484 bits is not one of 8, 16, 24 or 32",
         0},
        {"a rate of 8,000 Hz", wavBytes (1, 8000, 16, 4, 8), {}, 0, {}, 4},
        {"a rate of 768,000 Hz", wavBytes (1, 768000, 16, 4, 8), {}, 0, {}, 4},
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Removes the previous row's result, which could otherwise pass for this row's output or
        // break the check that a failure writes none.
        temp.file ("out.wav").deleteFile();
        ASSERT_TRUE (in.replaceWithData (row.bytes.getData(), row.bytes.getSize()));

        juce::StringArray arguments{graph, inPath, out};
        arguments.addArray (row.options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, row.exitCode) << run.output;
        if (row.exitCode == 0)
        {
            EXPECT_EQ (readWav (temp.file ("out.wav")).samples.getNumSamples(), row.framesOut);
        }
        else
        {
            // Output holds stdout and stderr together, so equality also rules out further lines.
            EXPECT_EQ (run.output, "tevalon-render: " + row.message + "\n");
            EXPECT_FALSE (temp.file ("out.wav").exists());
        }
    }
}

TEST (RenderToolInput, NamesFromTheGraphFileCannotSendControlCharactersToTheTerminal)
{
    TempFolder temp;
    writeWav (temp.file ("in.wav"), testSignal (2, 100), 48000.0);
    // Line ends come in as character references, C1 controls (8-bit escapes) as themselves.
    const auto csi = juce::String::charToString ((juce::juce_wchar) 0x9b);
    // The plugin file does not exist, which makes the tool print both names in a warning.
    temp.file ("graph.filtergraph")
        .replaceWithText ("<FILTERGRAPH><FILTER uid=\"7&#13;" + csi + "2J\"><PLUGIN name=\"Evil&#10;" + csi +
                          "31mRed&#9;\" format=\"VST3\" file=\"/no/such.vst3\"/></FILTER></FILTERGRAPH>");

    const auto run = runTool ({temp.path ("graph.filtergraph"), temp.path ("in.wav"), temp.path ("out.wav")});
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // One question mark stands for one control character: carriage return and 0x9b become the two
    // after the 7, and the tab becomes the one after Red. The harmless rest of the escape sequence
    // stays.
    EXPECT_TRUE (run.output.startsWith ("tevalon-render: warning: FILTER uid \"7??2J\" (\"Evil??31mRed?\", format"))
        << run.output;
    // The final line end is trimmed first, so a line feed found here would come from inside the
    // message.
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
    EXPECT_FALSE (run.output.containsChar ('\r'));
    EXPECT_FALSE (run.output.containsChar ((juce::juce_wchar) 0x9b));
}

TEST (RenderToolOutput, AFullDiskFailsInOneLineAndLeavesTheExistingOutputAsItWas)
{
    TempFolder temp;
    // Declared after temp and so destroyed before it: the disk is unmounted before the folder is
    // deleted.
    FullDisk disk (temp.file ("disk"));
    if (! disk.mounted)
        GTEST_SKIP() << "mounting a 1 MB file system needs root";

    constexpr int rate = 8000, inputFrames = 100;
    writeWav (temp.file ("in.wav"), testSignal (1, inputFrames), rate);
    GraphBuilder builder;
    const auto graph = saveGraph (builder, temp.file ("graph.filtergraph")).getFullPathName();
    const auto out = disk.folder.getChildFile ("out.wav");

    // The disk holds 256 pages, one of them the earlier output; the file system buffers
    // 16 kB before it writes, so the second row fails only when the file is flushed.
    const struct
    {
        const char* what;
        int outputBytes;
        bool fits;
    } rows[] = {
        {"twice the disk", 2 * 1024 * 1024, false},
        {"8 kB beyond the disk", 1024 * 1024 + 8192, false},
        {"2 kB beyond what is left", 255 * 4096 + 2048, false},
        {"a few pages less than the disk", 248 * 4096, true},
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ASSERT_TRUE (out.replaceWithText ("previous result"));
        // Turns a size into a tail, at 4 bytes per mono frame. For 248 * 4096 = 1015808 bytes that
        // is 253952 frames, less 100 of input, over 8000: 31.7315 s. A frame lasts 0.000125 s, so
        // the six decimals passed on lose nothing.
        const double tail = (double) (row.outputBytes / 4 - inputFrames) / rate;

        const auto run =
            runTool ({graph, temp.path ("in.wav"), out.getFullPathName(), "--tail", juce::String (tail, 6)});
        if (row.fits)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (readWav (out).samples.getNumSamples(), inputFrames + (int) std::llround (tail * rate));
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1);
            // Only the start is compared; the reason after the colon is left open.
            EXPECT_TRUE (
                run.output.startsWith ("tevalon-render: cannot write output file " + out.getFullPathName() + ": "))
                << run.output;
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
            EXPECT_EQ (out.loadFileAsString(), "previous result");
        }
        // Holds for both outcomes. A leftover file would also take space from the next row.
        EXPECT_EQ (namesIn (disk.folder), juce::StringArray ("out.wav"));
    }
}

TEST (RenderToolOutput, RunningOutOfMemoryEndsInOneLineNotAnAbort)
{
    TempFolder temp;
    writeWav (temp.file ("in.wav"), testSignal (2, 100), 48000.0);
    temp.file ("out.wav").replaceWithText ("previous result");
    // Four million empty elements: well-formed and shallow, but their tree needs some
    // 240 MB, more than the tool is allowed below.
    const auto graph = temp.file ("graph.filtergraph");
    {
        // The inner scope closes the stream, so the whole file is on disk before the tool opens
        // it.
        juce::FileOutputStream out (graph);
        out << "<FILTERGRAPH>" << juce::String::repeatedString ("<X/>", 4 * 1024 * 1024) << "</FILTERGRAPH>";
    }

    // The limit is in kilobytes of address space. It is set in the shell and survives exec, which
    // also makes the exit code the tool's own.
    const auto command = "ulimit -v 200000; exec '" TEVALON_RENDER_BINARY "' '" + graph.getFullPathName() + "' '" +
                         temp.path ("in.wav") + "' '" + temp.path ("out.wav") + "'";
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray{"/bin/sh", "-c", command},
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Reading comes before waiting, since a child blocked on a full pipe would not finish.
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (120000));

    EXPECT_EQ (process.getExitCode(), 1u);
    EXPECT_EQ (output, "tevalon-render: out of memory\n");
    EXPECT_EQ (temp.file ("out.wav").loadFileAsString(), "previous result");
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ({"graph.filtergraph", "in.wav", "out.wav"}));
}

TEST (RenderToolSignals, AStopSignalMidRenderRemovesTheTemporaryFileAndExitsNonzero)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
    {
        SCOPED_TRACE (strsignal (signal));
        // A fresh folder for each signal; run is declared later, so its child is gone before the
        // folder is deleted.
        TempFolder temp;
        writeWav (temp.file ("in.wav"), testSignal (1, 8000), 8000.0);
        GraphBuilder builder;
        const auto graph = saveGraph (builder, temp.file ("graph.filtergraph")).getFullPathName();
        temp.file ("out.wav").replaceWithText ("previous result");
        const auto errors = temp.file ("errors.txt");

        // A day of tail: far longer than the test waits.
        SignalledRun run ({graph, temp.path ("in.wav"), temp.path ("out.wav"), "--tail", "86400"}, errors);
        ASSERT_GT (run.pid, 0);

        // The render is under way once its hidden temporary file has grown.
        const auto started = juce::Time::getMillisecondCounter();
        auto temporaryGrew = [&]
        {
            for (auto& f : temp.folder.findChildFiles (juce::File::findFiles, false, ".*"))
                if (f.getFileName().startsWith (".out") && f.getSize() > 100000)
                    return true;
            return false;
        };
        // The unsigned subtraction stays right when the millisecond counter wraps. After 30
        // seconds the loop gives up and the assertion below fails.
        while (! temporaryGrew() && juce::Time::getMillisecondCounter() - started < 30000)
            juce::Thread::sleep (10);
        ASSERT_TRUE (temporaryGrew());

        kill (run.pid, signal);
        // Dying of the unhandled signal would give the same number; the message and the missing
        // temporary file show that the tool stopped in its own way.
        EXPECT_EQ (run.wait(), 128 + signal);
        EXPECT_EQ (errors.loadFileAsString(), "tevalon-render: stopped before the end; no output file written\n");
        EXPECT_EQ (namesIn (temp.folder), juce::StringArray ({"errors.txt", "graph.filtergraph", "in.wav", "out.wav"}));
        EXPECT_EQ (temp.file ("out.wav").loadFileAsString(), "previous result");
    }
}
} // namespace tevalon::test
