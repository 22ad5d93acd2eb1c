#pragma once

namespace tevalon
{
/** Whether the desktop has a system tray that would take an icon now: on X11, whether a tray
    host owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection. Without a display name, the
    display the program runs on. */
bool desktopHasSystemTray (const char* displayName = nullptr);

/** Whether a tray icon's window (its native handle) has been taken in by a tray host: it is
    shown and no longer a top-level window of its own. */
bool isDockedInTray (void* nativeWindowHandle);

/** Tells the window manager that a top-level window (its native handle) is withdrawn, not
    minimised, so that it leaves its list of minimised windows; showing the window again
    brings it back in the normal state. */
void withdrawFromDesktop (void* nativeWindowHandle);
} // namespace tevalon
