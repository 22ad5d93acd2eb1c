#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace tevalon
{
/** The program's command line: one table of options, which gives the parser, the --help text
    and, through the help text, the man page (cmake/ManPage.cmake). Everything here runs before
    the framework starts (no display, no audio server), so that --help and --version work on a
    machine without either. */
namespace commandline
{
/** One option: its name, the name of its value (empty: it takes none) and what it does. */
struct OptionEntry
{
    const char* name;
    const char* valueName;
    const char* text;
};

inline constexpr const char* helpOption = "--help";
inline constexpr const char* versionOption = "--version";
inline constexpr const char* headlessOption = "--headless";
inline constexpr const char* oscPortOption = "--osc-port";

extern const std::array<OptionEntry, 4> options;

inline constexpr int lowestPort = 1, highestPort = 65535;

/** What the command line asks for. */
struct Request
{
    bool showHelp = false;
    bool showVersion = false;
    bool headless = false;
    /** The UDP port the OSC control listens on, when given (lowestPort to highestPort). */
    std::optional<int> oscPort;
};

/** Reads the arguments (without the program's name): "--osc-port N" and "--osc-port=N" both
    work. Fails with one line naming the argument it refuses. */
juce::Result parse (const juce::StringArray& arguments, Request& request);

/** The --help text: the usage line, what the program does, and the options, one a line. */
juce::String helpText();

/** The --version text: "Tevalon 1.2.0". */
juce::String versionText();

/** Exit codes of the command line's own answers. */
inline constexpr int exitOk = 0, exitNoDisplay = 1, exitBadArguments = 2;

/** Why a windowed start cannot show its window, in one line that names --headless; empty when
    the X display named by DISPLAY opens. */
juce::String displayProblem();

/** What the program does before the framework starts: prints the help, the version, a refused
    argument or a missing display and returns the exit code; nothing when the program is to
    start (with `request` filled in). `arguments` without the program's name. */
std::optional<int> answerBeforeStart (const juce::StringArray& arguments, Request& request);
} // namespace commandline
} // namespace tevalon
