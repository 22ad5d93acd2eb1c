/*
 * Turns the program's arguments into a Request, or into an answer and an exit code that end the
 * run before the framework starts. answerBeforeStart() drives it: parse() looks each argument up
 * in the options table and checks its value, then the help, the version and the display are dealt
 * with in that order. The help text is built from the same table, but a new option also needs its
 * branch in take().
 */
#include "CommandLine.h"

#include "TevalonVersion.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace tevalon::commandline
{
const std::array<OptionEntry, 4> options{{
    {headlessOption, "", "play the streams from the settings, with no window and no X display"},
    {oscPortOption, "N", "take OSC control messages on UDP port N (1 to 65535)"},
    {versionOption, "", "print the version and exit"},
    {helpOption, "", "show this text and exit"},
}};

namespace
{
constexpr const char* programName = "Tevalon";
// The option column of the help text; ManPage.cmake reads an option as two or more spaces
// of indent, its name and value, two or more spaces, and its text.
constexpr int optionColumnWidth = 18;

// The pointer leads into the constant table and stays valid for the whole run. Names must match
// exactly, case included.
const OptionEntry* findOption (const juce::String& name)
{
    for (const auto& entry : options)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

juce::Result refuse (const juce::String& problem)
{
    return juce::Result::fail (problem + " (see --help)");
}

std::optional<int> portNumber (const juce::String& text)
{
    // Digits only, so signs and spaces are refused; at most five of them, so getIntValue() cannot
    // overflow. "70000" gets past this line and fails the range below, while "000080" fails here
    // for its length.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 5)
        return std::nullopt;
    const int port = text.getIntValue();
    if (port < lowestPort || port > highestPort)
        return std::nullopt;
    return port;
}

// Relies on parse() having checked the value. Flags add up over the arguments, and of several
// ports the last one counts.
void take (const OptionEntry& option, const juce::String& value, Request& request)
{
    const juce::String name (option.name);
    if (name == helpOption)
        request.showHelp = true;
    else if (name == versionOption)
        request.showVersion = true;
    else if (name == headlessOption)
        request.headless = true;
    else if (name == oscPortOption)
        request.oscPort = portNumber (value);
}

void printLine (std::FILE* stream, const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stream);
}
} // namespace

juce::Result parse (const juce::StringArray& arguments, Request& request)
{
    // Clears what an earlier call left. After a refusal the request still holds the options taken
    // before the refused one.
    request = {};
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // "--osc-port=9000" gives the name "--osc-port"; an argument without "=" is its own name
        // in full.
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto* option = findOption (name);
        if (option == nullptr)
            return refuse ("unknown option '" + argument + "'");

        const bool takesValue = juce::String (option->valueName).isNotEmpty();
        const bool inlineValue = argument.containsChar ('=');
        if (! takesValue && inlineValue)
            return refuse (name + " takes no value");

        juce::String value;
        if (takesValue)
        {
            if (inlineValue)
                value = argument.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return refuse (name + " needs a value");
        }
        if (name == oscPortOption && ! portNumber (value).has_value())
            return refuse (name + " wants a port from " + juce::String (lowestPort) + " to " +
                           juce::String (highestPort) + ", not '" + value + "'");
        take (*option, value, request);
    }
    return juce::Result::ok();
}

juce::String helpText()
{
    juce::String text;
    text << "Usage: " << programName << " [--headless] [--osc-port N]\n\n"
         << "Hosts audio plug-ins in four independent streams, each with its own audio device\n"
         << "set-up and its own graph of plug-ins. The window shows the four graphs; with\n"
         << "--headless the streams play from the settings without a window.\n\n";
    for (const auto& option : options)
    {
        juce::String spec (option.name);
        if (juce::String (option.valueName).isNotEmpty())
            spec << " " << option.valueName;
        // "--osc-port N" has 12 characters and is padded to 18. A longer entry is not cut, and the
        // two spaces after it still part it from its text, as the man page's reader needs.
        text << "  " << spec.paddedRight (' ', optionColumnWidth) << "  " << option.text << "\n";
    }
    return text;
}

juce::String versionText()
{
    return juce::String (programName) + " " + projectVersion;
}

juce::String displayProblem()
{
    const juce::String advice = "; start with --headless to play the streams without a window";
    const auto* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "no X display (DISPLAY is not set)" + advice;
    // The framework would go on without a display and fail at the first window: look first.
    auto* display = XOpenDisplay (name);
    if (display == nullptr)
        return "cannot open the X display '" + juce::String (name) + "'" + advice;
    // The connection was only a probe; an empty string tells the caller that a window can open.
    XCloseDisplay (display);
    return {};
}

std::optional<int> answerBeforeStart (const juce::StringArray& arguments, Request& request)
{
    // Parsing covers all arguments first, so a bad one wins over --help even when it comes later.
    if (const auto parsed = parse (arguments, request); parsed.failed())
    {
        printLine (stderr, juce::String (programName) + ": " + parsed.getErrorMessage());
        return exitBadArguments;
    }
    if (request.showHelp)
    {
        // The text already ends in a newline, so printLine() would add a blank line.
        std::fputs (helpText().toRawUTF8(), stdout);
        return exitOk;
    }
    if (request.showVersion)
    {
        printLine (stdout, versionText());
        return exitOk;
    }
    // Checked last, so that help, version and headless starts need no display.
    if (! request.headless)
        if (const auto problem = displayProblem(); problem.isNotEmpty())
        {
            printLine (stderr, juce::String (programName) + ": " + problem);
            return exitNoDisplay;
        }
    return std::nullopt;
}
} // namespace tevalon::commandline
