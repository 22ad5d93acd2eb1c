// Minimising the program's window on a desktop of its own: an X server with openbox as the
// window manager, with or without trayer as the tray host, and the window manager's own
// minimise (the program uses the native title bar, so its minimise is the window manager's).
#include "ProgramTestSupport.h"

#include "app/DesktopTray.h"

#include <cstdint>
#include <cstdlib>

namespace tevalon::test
{
namespace
{
/** Starts a program in the background; it is stopped with the object. */
struct BackgroundProgram
{
    explicit BackgroundProgram (const juce::StringArray& arguments) { started = process.start (arguments, 0); }
    ~BackgroundProgram()
    {
        if (process.isRunning())
            process.kill();
    }

    juce::ChildProcess process;
    bool started = false;
};

/** An X server on a free display with openbox and, if asked, trayer; the display is this
    process's DISPLAY (so the program and the tools use it) while the object lives. */
class Desktop
{
public:
    explicit Desktop (bool withTray)
        : display (freeDisplay()), previousDisplay (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}))
    {
        // This process's own windows stay on the display it started with: the framework opens
        // its connection now, before DISPLAY changes, not later on a server that goes away.
        juce::ignoreUnused (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
        internWindowManagerAtoms();
        // -noreset: a server resets when its last client leaves, as each probe below does, and
        // openbox connecting during that reset finds no display.
        server = std::make_unique<BackgroundProgram> (
            juce::StringArray{"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
        constexpr int startMs = 20000; // on a busy machine
        setenv ("DISPLAY", display.toRawUTF8(), 1);
        // xprop prints to its standard output only once it reached the server.
        if (! pumpUntil ([] { return runTool ({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).isNotEmpty(); }, startMs))
            return;

        windowManager = std::make_unique<BackgroundProgram> (
            juce::StringArray{"sh", "-c", "exec openbox > '" + windowManagerLog.getFullPathName() + "' 2>&1"});
        if (! pumpUntil (
                [] {
                    return runTool ({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains ("window id");
                },
                startMs))
            return;

        if (withTray)
        {
            tray = std::make_unique<BackgroundProgram> (
                juce::StringArray{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                  "120", "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"});
            if (! pumpUntil ([this] { return desktopHasSystemTray (display.toRawUTF8()); }, startMs))
                return;
        }
        ready = true;
    }

    /** Where the start stopped, for a failure message. */
    juce::String describe() const
    {
        return display + (server && server->process.isRunning() ? " server" : " no server") +
               (windowManager && windowManager->process.isRunning() ? ", window manager" : ", no window manager") +
               (tray && tray->process.isRunning() ? ", tray" : ", no tray") +
               "; openbox said: " + windowManagerLog.loadFileAsString();
    }

    ~Desktop()
    {
        tray.reset();
        windowManager.reset();
        setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
        server.reset();
        // A killed server leaves its socket and lock behind.
        socketFile().deleteFile();
        juce::File ("/tmp/.X" + display.substring (1) + "-lock").deleteFile();
    }

    bool ready = false;
    const juce::String display;

private:
    static juce::String freeDisplay()
    {
        for (int number = 150; number < 250; ++number)
            if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() &&
                ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                return ":" + juce::String (number);
        return ":249";
    }

    juce::File socketFile() const { return juce::File ("/tmp/.X11-unix/X" + display.substring (1)); }

    const juce::String previousDisplay;
    TemporaryFolder logs;
    const juce::File windowManagerLog = logs.folder.getChildFile ("openbox.log");
    std::unique_ptr<BackgroundProgram> server, windowManager, tray;
};

/** "Normal", "Iconic" or "Withdrawn" (no state), as the window manager keeps it. */
juce::String windowManagerState (const juce::String& windowId)
{
    const auto text = runTool ({"xprop", "-id", windowId, "WM_STATE"});
    if (text.contains ("Iconic"))
        return "Iconic";
    if (text.contains ("Normal"))
        return "Normal";
    return "Withdrawn";
}

bool isViewable (const juce::String& windowId)
{
    return runTool ({"xwininfo", "-id", windowId}).contains ("IsViewable");
}

/** The program's windows that the tray host holds: its icon, once docked. */
juce::StringArray windowsInTray()
{
    juce::StringArray found;
    const auto tree = runTool ({"xwininfo", "-root", "-tree"});
    // trayer's panel is a window named "panel"; the docked icons are its descendants, and the
    // program's windows carry its class.
    bool insidePanel = false;
    int panelIndent = 0;
    for (auto& line : juce::StringArray::fromLines (tree))
    {
        const int indent = line.length() - line.trimStart().length();
        if (insidePanel && indent <= panelIndent)
            insidePanel = false;
        if (insidePanel && line.contains ("(\"Tevalon\" \"Tevalon\")"))
            found.add (line.trim().upToFirstOccurrenceOf (" ", false, false));
        if (line.contains ("\"panel\""))
        {
            insidePanel = true;
            panelIndent = indent;
        }
    }
    return found;
}

/** The program started on a desktop of its own. */
struct ProgramOnDesktop
{
    explicit ProgramOnDesktop (bool withTray) : desktop (withTray)
    {
        if (desktop.ready)
            program = std::make_unique<TevalonProcess> (home.folder);
    }

    bool windowShown() { return program != nullptr && program->waitForWindow(); }

    Desktop desktop;
    TemporaryFolder home;
    std::unique_ptr<TevalonProcess> program;
};

TEST (DesktopMinimise, WithATrayTheWindowGoesToTheTrayAndTheIconBringsItBack)
{
    ProgramOnDesktop scene (true);
    ASSERT_TRUE (scene.windowShown()) << "needs Xvfb, openbox and trayer: " << scene.desktop.describe();
    auto& program = *scene.program;
    const auto window = program.windowId();
    EXPECT_TRUE (windowsInTray().isEmpty()) << "no icon before the first minimise";

    auto hiddenWithIconInTray = [&]
    { return ! isViewable (window) && windowManagerState (window) == "Withdrawn" && windowsInTray().size() == 1; };
    auto minimised = [&] { return windowManagerState (window) == "Iconic"; };

    // The window manager's minimise: hidden with the icon in the tray or, where the tray host
    // does not take the icon in (trayer sometimes refuses it), back and minimised. Never hidden
    // without an icon for longer than the program waits for the tray (two tries of 1.5 s).
    for (int attempt = 0; attempt < 3 && ! hiddenWithIconInTray(); ++attempt)
    {
        runTool ({"xdotool", "windowminimize", window});
        if (pumpUntil (hiddenWithIconInTray, 8000))
            break;
        ASSERT_TRUE (minimised()) << windowManagerState (window) << (isViewable (window) ? " shown" : " hidden");
        runTool ({"xdotool", "windowactivate", window});
        ASSERT_TRUE (pumpUntil ([&] { return isViewable (window) && ! minimised(); }, 5000));
    }
    ASSERT_TRUE (hiddenWithIconInTray()) << "the tray took the icon in at none of three minimises";
    EXPECT_TRUE (program.isRunning());

    // The host may give the icon a width of one pixel. It maps the icon some time after it
    // took it in, and a click before that, or while it still lays out its panel, reaches no
    // icon; a user would click again, and so does this test, at most three times.
    const auto icon = windowsInTray()[0];
    EXPECT_TRUE (pumpUntil ([&] { return isViewable (icon); }, 5000)) << "the icon is shown";
    auto shownAgain = [&] { return isViewable (window) && windowManagerState (window) == "Normal"; };
    for (int click = 0; click < 3 && ! shownAgain(); ++click)
    {
        runTool ({"xdotool", "mousemove", "--window", icon, "0", "5", "click", "1"});
        pumpUntil (shownAgain, 3000);
    }
    EXPECT_TRUE (shownAgain()) << windowManagerState (window);
    EXPECT_EQ (windowsInTray().size(), 1) << "the icon stays";
}

TEST (DesktopMinimise, AWindowInTheWindowManagersFrameIsNoIconInTheTray)
{
    // What an icon window looks like when the window manager took it in before the tray:
    // shown, and a child of a frame rather than of the root.
    ProgramOnDesktop scene (false);
    ASSERT_TRUE (scene.windowShown()) << "needs Xvfb and openbox: " << scene.desktop.describe();
    const auto window = scene.program->windowId();
    ASSERT_EQ (windowManagerState (window), "Normal");

    EXPECT_FALSE (isDockedInTray (reinterpret_cast<void*> ((std::uintptr_t) window.getLargeIntValue())));
}

TEST (DesktopMinimise, WithoutATrayTheWindowIsMinimisedAsUsual)
{
    ProgramOnDesktop scene (false);
    ASSERT_TRUE (scene.windowShown()) << "needs Xvfb and openbox: " << scene.desktop.describe();
    const auto window = scene.program->windowId();

    runTool ({"xdotool", "windowminimize", window});
    ASSERT_TRUE (pumpUntil ([&] { return windowManagerState (window) == "Iconic"; }, 5000));
    // Given time to do otherwise, the program leaves it minimised, where the user finds it.
    pumpUntil ([] { return false; }, 1000);
    EXPECT_EQ (windowManagerState (window), "Iconic");

    runTool ({"xdotool", "windowactivate", window});
    EXPECT_TRUE (pumpUntil ([&] { return isViewable (window); }, 5000));
}
} // namespace
} // namespace tevalon::test
