#pragma once

namespace tevalon
{
/** Whether the desktop has a system tray that would take an icon now: on X11, whether a tray
    host owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection. Without a display name, the
    display the program runs on. */
bool desktopHasSystemTray (const char* displayName = nullptr);

/** Tells the window manager that a top-level window (its native handle) is withdrawn, not
    minimised, so that it leaves its list of minimised windows; showing the window again
    brings it back in the normal state. */
void withdrawFromDesktop (void* nativeWindowHandle);
} // namespace tevalon
