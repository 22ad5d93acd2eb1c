#pragma once

#include "ProgramTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace tevalon::test
{
/** The program run with a home folder of its own and the given arguments, its standard
    output and error written to files in that folder. Without a display DISPLAY is unset;
    without an audio server JACK is pointed at a server that does not exist. */
class ProgramRun
{
public:
    struct Environment
    {
        bool display = false;
        bool audioServer = true;
    };

    ProgramRun (const juce::File& homeFolder, const juce::StringArray& arguments, Environment environment)
        : outFile (homeFolder.getNonexistentChildFile ("stdout", ".txt")),
          errFile (homeFolder.getNonexistentChildFile ("stderr", ".txt"))
    {
        // Everything the child needs is made before the fork, since this process has other
        // threads (the framework's, JACK's) that may hold the allocator's lock at the fork: the
        // child only moves its descriptors and becomes the program.
        std::vector<std::string> argumentStrings{TEVALON_PROGRAM};
        for (auto& argument : arguments)
            argumentStrings.push_back (argument.toStdString());
        std::vector<std::string> environmentStrings;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            const auto name = variable.substr (0, variable.find ('='));
            if (name != "HOME" && name != "JACK_NO_START_SERVER" && (environment.display || name != "DISPLAY") &&
                (environment.audioServer || name != "JACK_DEFAULT_SERVER"))
                environmentStrings.push_back (variable);
        }
        environmentStrings.push_back ("HOME=" + homeFolder.getFullPathName().toStdString());
        environmentStrings.push_back ("JACK_NO_START_SERVER=1");
        if (! environment.audioServer)
            environmentStrings.push_back ("JACK_DEFAULT_SERVER=tevalon-no-such-server");

        auto pointers = [] (std::vector<std::string>& strings)
        {
            std::vector<char*> result;
            for (auto& text : strings)
                result.push_back (text.data());
            result.push_back (nullptr);
            return result;
        };
        auto argv = pointers (argumentStrings);
        auto envp = pointers (environmentStrings);
        const int outFd =
            ::open (outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd =
            ::open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        pid = ::fork();
        if (pid == 0)
        {
            if (outFd < 0 || errFd < 0 || ::dup2 (outFd, STDOUT_FILENO) < 0 || ::dup2 (errFd, STDERR_FILENO) < 0)
                ::_exit (127);
            ::execve (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }
        ::close (outFd);
        ::close (errFd);
    }

    ~ProgramRun()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitForExit();
        }
    }

    juce::String output() const { return outFile.loadFileAsString(); }
    juce::String errors() const { return errFile.loadFileAsString(); }

    juce::StringArray outputLines() const
    {
        auto lines = juce::StringArray::fromLines (output());
        lines.removeEmptyStrings();
        return lines;
    }

    bool isRunning()
    {
        if (exited)
            return false;
        if (::waitpid (pid, &status, WNOHANG) == pid)
            exited = true;
        return ! exited;
    }

    bool waitForExit()
    {
        return pumpUntil ([this] { return ! isRunning(); }, 30000);
    }

    /** The exit code of a program that ended by itself; -1 for one killed by a signal. */
    int exitCode() const { return exited && WIFEXITED (status) ? WEXITSTATUS (status) : -1; }

    bool signal (int signalNumber) { return isRunning() && ::kill (pid, signalNumber) == 0; }

private:
    juce::File outFile, errFile;
    pid_t pid = -1;
    int status = 0;
    bool exited = false;
};
} // namespace tevalon::test
