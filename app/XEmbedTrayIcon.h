#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tevalon
{
/** A tray icon for the trays that embed windows (the freedesktop system tray over XEmbed), on
    an X connection of its own. The icon window is made unmapped and carries `_XEMBED_INFO`
    with the mapped flag: the tray reparents it, sizes it and maps it, and the icon is painted
    at whatever size the tray gives it. When a tray takes the screen's tray selection (at start
    or after another one went away), the icon asks it to dock again. Without the framework's
    headers, whose names clash with Xlib's macros.

    The owner watches connectionFd() in its message loop and calls dispatchEvents() when the
    descriptor is readable and after each other call here: Xlib may have read events into its
    queue while it waited for a reply, and those would not wake the loop. Made, used and
    destroyed on one thread. */
class XEmbedTrayIcon
{
public:
    /** The picture for a window of width × height pixels: ARGB, row by row. */
    using Painter = std::function<std::vector<std::uint32_t> (int width, int height)>;

    /** Opens a connection to the display (without a name, the program's display). */
    XEmbedTrayIcon (const char* displayName, Painter painter);
    ~XEmbedTrayIcon();

    /** False when the display could not be opened; then nothing here does anything. */
    bool isConnected() const;
    int connectionFd() const;

    /** Whether a tray owns the screen's tray selection now. */
    bool trayAvailable();

    /** Makes the icon window (once) and asks the tray, if there is one, to dock it; from now on
        every new tray is asked too. */
    void show();

    /** Takes the icon out of the tray (the window goes) and stops offering it to new trays. */
    void hide();

    /** Whether a tray holds the icon: the icon window is no longer a child of the root and the
        tray has mapped it. */
    bool isDocked();

    /** The icon window, or 0 before show(). A tray that went away takes the window with it:
        the next tray gets a new one. */
    unsigned long windowId() const;

    /** Handles the events that arrived: the tray's embedding, sizes, exposures, presses, and
        trays that come and go. */
    void dispatchEvents();

    /** A mouse button pressed on the icon. */
    std::function<void()> onPress;
    /** The tray that held the icon went away. */
    std::function<void()> onTrayLost;

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
} // namespace tevalon
