// tevalon-render: renders a saved graph over an audio file, headless.
#include "documents/OfflineRenderer.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace
{
constexpr const char* programName = "tevalon-render";

/** Names in a graph file are anyone's text: control characters in them could move the
    cursor or rewrite the terminal, so each becomes a question mark. */
juce::String printable (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool isControl = c < 0x20 || (c >= 0x7f && c < 0xa0);
        result += isControl ? (juce::juce_wchar) '?' : c;
    }
    return result;
}

void printLine (const juce::String& text)
{
    std::fprintf (stderr, "%s: %s\n", programName, printable (text).toRawUTF8());
}

/** The signal that asked the render to stop, or 0. */
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal (int signal)
{
    stopSignal = signal;
}

/** SIGINT, SIGTERM, SIGHUP (a closed terminal, a dropped remote session) and SIGPIPE (a closed
    pipe on the other end of stderr) end the render at the next block, which removes the
    temporary output; a second one of a kind ends the program at once. */
void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset (&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction (signal, &action, nullptr);
}

/** A bar on stderr that redraws in place; only shown on a terminal. */
class ProgressBar
{
public:
    void show (double progress)
    {
        const int percent = juce::jlimit (0, 100, (int) (progress * 100.0));
        if (percent == lastPercent)
            return;
        lastPercent = percent;

        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf (stderr, "\r%s: [%s%s] %3d%%", programName, juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", width - filled).toRawUTF8(), percent);
        std::fflush (stderr);
        visible = true;
    }

    void finish()
    {
        if (visible)
            std::fputc ('\n', stderr);
        visible = false;
    }

private:
    int lastPercent = -1;
    bool visible = false;
};

int run (const juce::StringArray& arguments)
{
    tevalon::RenderArguments parsed;
    if (auto result = tevalon::parseRenderArguments (arguments, parsed); result.failed())
    {
        printLine (result.getErrorMessage() + " (see --help)");
        return 2;
    }
    if (parsed.wantsHelp)
    {
        std::fputs (tevalon::renderUsage().toRawUTF8(), stdout);
        return 0;
    }

    ProgressBar bar;
    tevalon::OfflineRenderer renderer;
    renderer.onWarning = [&bar] (const juce::String& message)
    {
        bar.finish();
        printLine ("warning: " + message);
    };
    if (isatty (fileno (stderr)))
        renderer.onProgress = [&bar] (double progress) { bar.show (progress); };
    renderer.shouldStop = [] { return stopSignal != 0; };

    const auto result = renderer.render (parsed.request);
    bar.finish();
    if (result.failed())
    {
        printLine (result.getErrorMessage());
        // The shell's convention for a program ended by a signal.
        return stopSignal != 0 ? 128 + (int) stopSignal : 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The graph and its documents live on a message thread, which this one becomes.
    juce::ScopedJuceInitialiser_GUI juce;
    catchStopSignals();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return run (arguments);
}
