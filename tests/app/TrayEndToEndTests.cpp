// Minimising the program's window on a desktop of its own: an X server with openbox as the
// window manager and, as the case may be, a real panel with a tray (trayer, tint2,
// xfce4-panel), a session bus, and a StatusNotifierWatcher of the test's own. The program uses
// the native title bar, so its minimise is the window manager's; clicks are synthesized at the
// place the icon really has on the screen.
#include "ProgramTestSupport.h"

#include "app/DesktopTray.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>

#ifndef TEVALON_SNI_WATCHER
#error "TEVALON_SNI_WATCHER must name the test's StatusNotifierWatcher script"
#endif

namespace tevalon::test
{
namespace
{
constexpr int screenWidth = 1280, screenHeight = 1024;
constexpr int startMs = 20000; // a desktop's programs on a busy machine
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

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

/** Sets an environment variable, or removes it, while the object lives. */
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment (const char* variableName)
        : name (variableName),
          hadValue (std::getenv (variableName) != nullptr),
          previous (hadValue ? std::getenv (variableName) : "")
    {
    }
    ~ScopedEnvironment()
    {
        if (hadValue)
            setenv (name, previous.toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    void set (const juce::String& value) { setenv (name, value.toRawUTF8(), 1); }
    void remove() { unsetenv (name); }

private:
    const char* const name;
    const bool hadValue;
    const juce::String previous;
};

bool busNameHasOwner (const juce::String& name)
{
    return runTool ({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name})
        .contains ("true");
}

enum class Panel
{
    none,
    trayer,
    tint2,
    xfce
};

/** An X server on a free display with openbox, a panel if asked, and a session bus of its
    own if asked; the display is this process's DISPLAY (so the program and the tools use it)
    while the object lives, and so is the bus, for the programs started while it is offered. */
class Desktop
{
public:
    Desktop (Panel panelToRun, bool withBus)
        : display (freeDisplay()),
          panel (panelToRun),
          previousDisplay (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}))
    {
        // This process's own windows stay on the display it started with: the framework opens
        // its connection now, before DISPLAY changes, not later on a server that goes away.
        juce::ignoreUnused (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
        internWindowManagerAtoms();
        // No program of the test's desktop reaches a bus of the machine's by chance.
        busVariable.remove();
        // -noreset: a server resets when its last client leaves, as each probe below does, and
        // openbox connecting during that reset finds no display.
        server = std::make_unique<BackgroundProgram> (juce::StringArray{
            "Xvfb", display, "-screen", "0", juce::String (screenWidth) + "x" + juce::String (screenHeight) + "x24",
            "-nolisten", "tcp", "-noreset"});
        setenv ("DISPLAY", display.toRawUTF8(), 1);
        // xprop prints to its standard output only once it reached the server.
        if (! pumpUntil ([] { return runTool ({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).isNotEmpty(); }, startMs))
            return;

        if (withBus && ! startBus())
            return;

        windowManager = std::make_unique<BackgroundProgram> (
            juce::StringArray{"sh", "-c", "exec openbox > '" + logFile ("openbox").getFullPathName() + "' 2>&1"});
        if (! pumpUntil (
                [] {
                    return runTool ({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains ("window id");
                },
                startMs))
            return;

        ready = panel == Panel::none || startPanel();
    }

    ~Desktop()
    {
        panelProgram.reset();
        windowManager.reset();
        if (busPid > 0)
            ::kill (busPid, SIGTERM);
        setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
        server.reset();
        // A killed server leaves its socket and lock behind.
        juce::File ("/tmp/.X11-unix/X" + display.substring (1)).deleteFile();
        juce::File ("/tmp/.X" + display.substring (1) + "-lock").deleteFile();
    }

    /** Programs started from now on find the desktop's session bus, or no bus at all. */
    void offerBusToPrograms (bool offer)
    {
        if (offer && busAddress.isNotEmpty())
            busVariable.set (busAddress);
        else
            busVariable.remove();
    }

    /** Ends the panel the way a crash would. */
    void killPanel()
    {
        if (panelProgram != nullptr)
            panelProgram->process.kill();
    }

    /** Starts the panel anew, as a user would after a crash. */
    bool restartPanel()
    {
        killPanel();
        pumpUntil ([this] { return ! desktopHasSystemTray (display.toRawUTF8()); }, startMs);
        return startPanel();
    }

    /** Where the start stopped, for a failure message. */
    juce::String describe() const
    {
        return display + (server && server->process.isRunning() ? " server" : " no server") +
               (windowManager && windowManager->process.isRunning() ? ", window manager" : ", no window manager") +
               (panelProgram && panelProgram->process.isRunning() ? ", panel" : ", no panel") +
               (busAddress.isNotEmpty() ? ", bus" : ", no bus") +
               "; openbox said: " + logFile ("openbox").loadFileAsString() +
               "; the panel said: " + logFile ("panel").loadFileAsString();
    }

    bool ready = false;
    const juce::String display;
    const Panel panel;

private:
    static juce::String freeDisplay()
    {
        for (int number = 150; number < 250; ++number)
            if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() &&
                ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                return ":" + juce::String (number);
        return ":249";
    }

    juce::File logFile (const char* name) const { return folder.folder.getChildFile (juce::String (name) + ".log"); }
    juce::String configHome() const { return folder.folder.getChildFile ("config").getFullPathName(); }

    /** A bus of its own; what it starts on demand (xfce4-panel's settings store) keeps its
        settings in the test's folder. */
    bool startBus()
    {
        const auto output = runTool ({"env", "XDG_CONFIG_HOME=" + configHome(), "dbus-launch", "--sh-syntax"});
        for (auto& line : juce::StringArray::fromLines (output))
        {
            if (line.startsWith ("DBUS_SESSION_BUS_ADDRESS="))
                busAddress =
                    line.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (";", false, false).unquoted();
            if (line.startsWith ("DBUS_SESSION_BUS_PID="))
                busPid = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        }
        offerBusToPrograms (true);
        return busAddress.isNotEmpty();
    }

    bool startPanel()
    {
        const auto log = logFile ("panel").getFullPathName();
        const juce::String command = panel == Panel::trayer  ? "trayer --edge top --align right --widthtype pixel "
                                                               "--width 120 --heighttype pixel --height 24 "
                                                               "--SetDockType true"
                                     : panel == Panel::tint2 ? "tint2"
                                                             : "xfce4-panel";
        panelProgram = std::make_unique<BackgroundProgram> (juce::StringArray{
            "sh", "-c", "XDG_CONFIG_HOME='" + configHome() + "' exec " + command + " > '" + log + "' 2>&1"});
        return pumpUntil (
            [this] {
                return desktopHasSystemTray (display.toRawUTF8()) &&
                       (panel != Panel::xfce || busNameHasOwner (watcherName));
            },
            startMs);
    }

    TemporaryFolder folder;
    ScopedEnvironment busVariable{"DBUS_SESSION_BUS_ADDRESS"};
    const juce::String previousDisplay;
    std::unique_ptr<BackgroundProgram> server, windowManager, panelProgram;
    juce::String busAddress;
    int busPid = 0;
};

//==============================================================================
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

/** A rectangle on the screen, in its absolute coordinates. */
struct Place
{
    int x = 0, y = 0, width = 0, height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool atLeast (int side) const { return width >= side && height >= side; }
    bool onScreen() const { return x >= 0 && y >= 0 && x + width <= screenWidth && y + height <= screenHeight; }
    juce::String describe() const
    {
        return juce::String (width) + " x " + juce::String (height) + " at " + juce::String (x) + ", " +
               juce::String (y);
    }
};

Place placeOf (const juce::String& windowId)
{
    Place place;
    for (auto& line : juce::StringArray::fromLines (runTool ({"xwininfo", "-id", windowId})))
    {
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
        if (line.contains ("Absolute upper-left X:"))
            place.x = value;
        if (line.contains ("Absolute upper-left Y:"))
            place.y = value;
        if (line.trim().startsWith ("Width:"))
            place.width = value;
        if (line.trim().startsWith ("Height:"))
            place.height = value;
    }
    return place;
}

/** The windows of a program (by its class, as xwininfo prints it) that another window holds
    and that are no bigger than a tray icon: the program's icons in a tray. */
juce::StringArray trayIconsOf (const juce::String& windowClass)
{
    constexpr int largestIcon = 64;
    const auto lines = juce::StringArray::fromLines (runTool ({"xwininfo", "-root", "-tree"}));
    auto indentOf = [] (const juce::String& line) { return line.length() - line.trimStart().length(); };
    int topLevelIndent = std::numeric_limits<int>::max();
    for (auto& line : lines)
        if (line.trimStart().startsWith ("0x"))
            topLevelIndent = std::min (topLevelIndent, indentOf (line));

    juce::StringArray found;
    for (auto& line : lines)
    {
        if (! line.trimStart().startsWith ("0x") || indentOf (line) <= topLevelIndent || ! line.contains (windowClass))
            continue;
        // "  22x22+0+0  +1233+1" after the class.
        const auto geometry = line.fromLastOccurrenceOf (")", false, false).trim();
        const int width = geometry.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        const int height = geometry.fromFirstOccurrenceOf ("x", false, false).getIntValue();
        if (width <= largestIcon && height <= largestIcon)
            found.add (line.trim().upToFirstOccurrenceOf (" ", false, false));
    }
    return found;
}

const juce::String tevalonClass = "(\"Tevalon\" \"Tevalon\")";
const juce::String controlClass = "(\"yad\" \"Yad\")";

/** The place of a program's one tray icon, once a tray shows it; empty otherwise. */
Place shownTrayIcon (const juce::String& windowClass)
{
    const auto icons = trayIconsOf (windowClass);
    if (icons.size() != 1 || ! isViewable (icons[0]))
        return {};
    return placeOf (icons[0]);
}

juce::Image screenshot()
{
    TemporaryFolder folder;
    const auto file = folder.folder.getChildFile ("screen.png");
    runTool ({"import", "-window", "root", file.getFullPathName()});
    return juce::ImageFileFormat::loadFrom (file);
}

bool isIconBlue (juce::Colour colour)
{
    return colour.getBlue() > 200 && colour.getRed() < 60 && colour.getGreen() < 60;
}

/** Where the screen shows the icon's blue, outside the program's window: the program's icon
    wherever a panel draws it. */
Place blueOnScreen (const juce::Image& screen, const Place& window = {})
{
    auto inWindow = [&] (int x, int y)
    { return x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height; };
    int left = screen.getWidth(), top = screen.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < screen.getHeight(); ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
            if (isIconBlue (screen.getPixelAt (x, y)) && ! inWindow (x, y))
            {
                left = std::min (left, x);
                top = std::min (top, y);
                right = std::max (right, x);
                bottom = std::max (bottom, y);
            }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

/** Whether the screen shows the icon's picture there: blue with white letters. */
bool showsIconPicture (const juce::Image& screen, const Place& place)
{
    int blue = 0, white = 0;
    for (int y = place.y; y < place.y + place.height; ++y)
        for (int x = place.x; x < place.x + place.width; ++x)
        {
            const auto colour = screen.getPixelAt (x, y);
            blue += isIconBlue (colour) ? 1 : 0;
            white += colour.getRed() > 200 && colour.getGreen() > 200 && colour.getBlue() > 200 ? 1 : 0;
        }
    return blue * 2 >= place.width * place.height && white >= 5;
}

void clickAt (const Place& place)
{
    runTool ({"xdotool", "mousemove", juce::String (place.x + place.width / 2),
              juce::String (place.y + place.height / 2), "click", "1"});
}

/** The program started on a desktop of its own. */
struct ProgramOnDesktop
{
    ProgramOnDesktop (Panel panel, bool withBus) : desktop (panel, withBus) {}

    bool start()
    {
        if (desktop.ready)
            program = std::make_unique<TevalonProcess> (home.folder);
        return program != nullptr && program->waitForWindow();
    }

    bool hiddenToTray()
    {
        const auto window = program->windowId();
        return ! isViewable (window) && windowManagerState (window) == "Withdrawn";
    }
    bool shownNormally()
    {
        const auto window = program->windowId();
        return isViewable (window) && windowManagerState (window) == "Normal";
    }
    bool minimised() { return windowManagerState (program->windowId()) == "Iconic"; }

    Desktop desktop;
    TemporaryFolder home;
    std::unique_ptr<TevalonProcess> program;
};

//==============================================================================
struct TrayCase
{
    const char* name;
    Panel panel;
    bool programOnBus; // xfce4-panel is also a StatusNotifierWatcher: the program prefers it
};

const TrayCase trayCases[] = {
    {"trayer", Panel::trayer, false},
    {"tint2", Panel::tint2, false},
    {"xfce4-panel's tray", Panel::xfce, false},
    {"xfce4-panel's status notifier items", Panel::xfce, true},
};

TEST (DesktopMinimise,
      EachPanelShowsTheIconWhereAClickBringsTheWindowBackANewPanelTakesItAndAPanelsEndBringsTheWindowBack)
{
    for (const auto& trayCase : trayCases)
    {
        SCOPED_TRACE (trayCase.name);
        ProgramOnDesktop scene (trayCase.panel, trayCase.panel == Panel::xfce);
        ASSERT_TRUE (scene.desktop.ready) << scene.desktop.describe();

        // An ordinary tray client docks first: the panel is fit to show icons.
        BackgroundProgram control ({"yad", "--notification", "--image=dialog-information", "--text=control"});
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                const auto place = shownTrayIcon (controlClass);
                return place.atLeast (16) && place.onScreen();
            },
            startMs))
            << "the control icon: " << shownTrayIcon (controlClass).describe();

        scene.desktop.offerBusToPrograms (trayCase.programOnBus);
        ASSERT_TRUE (scene.start()) << scene.desktop.describe();
        const auto window = scene.program->windowId();
        EXPECT_TRUE (trayIconsOf (tevalonClass).isEmpty()) << "no icon before the first minimise";

        runTool ({"xdotool", "windowminimize", window});
        ASSERT_TRUE (pumpUntil ([&] { return scene.hiddenToTray(); }, 8000)) << windowManagerState (window);

        // Found where the panel really put it: the embedded window from the X tree, or the
        // panel's own drawing of the item from the screen.
        Place icon;
        const bool shown = pumpUntil (
            [&]
            {
                icon = trayCase.programOnBus ? blueOnScreen (screenshot()) : shownTrayIcon (tevalonClass);
                return icon.atLeast (16) && icon.onScreen();
            },
            8000);
        ASSERT_TRUE (shown) << "the icon: " << icon.describe();
        EXPECT_TRUE (showsIconPicture (screenshot(), icon)) << "painted at the size it was given: " << icon.describe();
        if (trayCase.programOnBus)
        {
            EXPECT_TRUE (trayIconsOf (tevalonClass).isEmpty()) << "one icon: the item alone";
        }

        // Held by the panel, the icon keeps the window hidden past the program's wait for a tray.
        pumpUntil ([] { return false; }, 2500);
        EXPECT_TRUE (scene.hiddenToTray());

        clickAt (icon);
        EXPECT_TRUE (pumpUntil ([&] { return scene.shownNormally(); }, 5000)) << windowManagerState (window);
        EXPECT_TRUE (showsIconPicture (screenshot(), icon)) << "the icon stays";

        // A panel started anew gets the icon without another minimise.
        ASSERT_TRUE (scene.desktop.restartPanel()) << scene.desktop.describe();
        const auto windowPlace = placeOf (window);
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                icon = trayCase.programOnBus ? blueOnScreen (screenshot(), windowPlace) : shownTrayIcon (tevalonClass);
                return icon.atLeast (16) && icon.onScreen();
            },
            8000))
            << "the icon in the new panel: " << icon.describe();

        // Hidden again, then the panel ends: the window does not stay out of reach.
        runTool ({"xdotool", "windowminimize", window});
        ASSERT_TRUE (pumpUntil ([&] { return scene.hiddenToTray(); }, 8000)) << windowManagerState (window);
        scene.desktop.killPanel();
        EXPECT_TRUE (pumpUntil ([&] { return scene.minimised(); }, 5000)) << windowManagerState (window);
        EXPECT_TRUE (scene.program->isRunning());
    }
}

//==============================================================================
/** The test's own StatusNotifierWatcher on the desktop's bus, with a host or without. */
struct TestWatcher
{
    explicit TestWatcher (bool withHost)
        : program (
              {"/usr/bin/python3", TEVALON_SNI_WATCHER, withHost ? "host" : "no-host", itemsFile.getFullPathName()})
    {
        running = pumpUntil ([] { return busNameHasOwner (watcherName); }, startMs);
    }

    juce::StringArray items() const
    {
        auto lines = juce::StringArray::fromLines (itemsFile.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    TemporaryFolder folder;
    const juce::File itemsFile = folder.folder.getChildFile ("items");
    BackgroundProgram program;
    bool running = false;
};

juce::String itemProperty (const juce::String& service, const juce::String& name)
{
    return runTool ({"gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                     "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
}

TEST (DesktopMinimise, AWatcherWithAHostHoldsTheItemItsActivateBringsTheWindowBackAndItsEndToo)
{
    ProgramOnDesktop scene (Panel::none, true);
    ASSERT_TRUE (scene.desktop.ready) << scene.desktop.describe();
    TestWatcher watcher (true);
    ASSERT_TRUE (watcher.running);
    ASSERT_TRUE (scene.start()) << scene.desktop.describe();
    const auto window = scene.program->windowId();

    runTool ({"xdotool", "windowminimize", window});
    ASSERT_TRUE (pumpUntil ([&] { return scene.hiddenToTray(); }, 8000)) << windowManagerState (window);
    ASSERT_TRUE (pumpUntil ([&] { return watcher.items().size() == 1; }, 5000)) << "the item registered";
    const auto service = watcher.items()[0];

    EXPECT_TRUE (itemProperty (service, "Title").contains ("'Tevalon'"));
    EXPECT_TRUE (itemProperty (service, "Status").contains ("'Active'"));
    EXPECT_TRUE (itemProperty (service, "Category").contains ("'ApplicationStatus'"));
    // The first picture starts with a blue pixel: alpha, red, green, blue in network order.
    const auto pixmaps = itemProperty (service, "IconPixmap");
    EXPECT_TRUE (pixmaps.contains ("(16, 16, [byte 0xff, 0x00, 0x00, 0xff,")) << pixmaps.substring (0, 80);
    EXPECT_TRUE (trayIconsOf (tevalonClass).isEmpty()) << "no embedded icon beside the item";

    pumpUntil ([] { return false; }, 2500);
    EXPECT_TRUE (scene.hiddenToTray()) << "held by the watcher's host";

    runTool ({"gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem", "--method",
              "org.kde.StatusNotifierItem.Activate", "0", "0"});
    EXPECT_TRUE (pumpUntil ([&] { return scene.shownNormally(); }, 5000)) << windowManagerState (window);

    runTool ({"xdotool", "windowminimize", window});
    ASSERT_TRUE (pumpUntil ([&] { return scene.hiddenToTray(); }, 8000)) << windowManagerState (window);
    watcher.program.process.kill();
    EXPECT_TRUE (pumpUntil ([&] { return scene.minimised(); }, 5000)) << windowManagerState (window);
}

TEST (DesktopMinimise, WhenNoTrayTakesTheIconTheWindowComesBackMinimised)
{
    // A watcher whose panel shows no items: the program is told nothing is there to hold it.
    ProgramOnDesktop scene (Panel::none, true);
    ASSERT_TRUE (scene.desktop.ready) << scene.desktop.describe();
    TestWatcher watcher (false);
    ASSERT_TRUE (watcher.running);
    ASSERT_TRUE (scene.start()) << scene.desktop.describe();
    const auto window = scene.program->windowId();

    runTool ({"xdotool", "windowminimize", window});
    ASSERT_TRUE (pumpUntil ([&] { return scene.hiddenToTray(); }, 8000)) << windowManagerState (window);
    EXPECT_TRUE (pumpUntil ([&] { return scene.minimised(); }, 5000)) << windowManagerState (window);
    EXPECT_EQ (watcher.items().size(), 1) << "it was offered";
}

TEST (DesktopMinimise, AWindowInTheWindowManagersFrameIsNoIconInTheTray)
{
    // What an icon window looks like when the window manager took it in before the tray:
    // shown, and a child of a frame rather than of the root.
    ProgramOnDesktop scene (Panel::none, false);
    ASSERT_TRUE (scene.start()) << "needs Xvfb and openbox: " << scene.desktop.describe();
    const auto window = scene.program->windowId();
    ASSERT_EQ (windowManagerState (window), "Normal");

    EXPECT_FALSE (isDockedInTray (reinterpret_cast<void*> ((std::uintptr_t) window.getLargeIntValue())));
}

TEST (DesktopMinimise, WithoutATrayTheWindowIsMinimisedAsUsual)
{
    ProgramOnDesktop scene (Panel::none, false);
    ASSERT_TRUE (scene.start()) << "needs Xvfb and openbox: " << scene.desktop.describe();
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
