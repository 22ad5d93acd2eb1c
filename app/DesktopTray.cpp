// Kept apart from the framework's headers: Xlib's macros (None, Bool, Status) clash with them.
#include "DesktopTray.h"

#if defined(__linux__)
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#endif

namespace tevalon
{
#if defined(__linux__)
namespace
{
/** A display connection of its own: these are asked seldom (at a minimise), so the cost of
    opening one is no matter, and the framework's connection stays untouched. */
struct DisplayConnection
{
    explicit DisplayConnection (const char* name) : display (XOpenDisplay (name)) {}
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    DisplayConnection (const DisplayConnection&) = delete;
    DisplayConnection& operator= (const DisplayConnection&) = delete;

    Display* const display;
};

/** Whether the window manager keeps the window as a top-level window of its own, in the
    normal or minimised state. A reparenting window manager puts such a window in a frame, so
    "not a child of the root" alone would take it for an icon in the tray: the framework maps
    the icon window itself, and the window manager may take it in before the tray does. */
bool isManagedTopLevel (Display* display, Window window)
{
    const Atom wmState = XInternAtom (display, "WM_STATE", True);
    if (wmState == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long numItems = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, window, wmState, 0, 1, False, wmState, &type, &format, &numItems, &bytesAfter,
                            &data) != Success)
        return false;

    constexpr long normalState = 1, iconicState = 3;
    long state = 0; // withdrawn
    if (data != nullptr && format == 32 && numItems == 1)
        state = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return state == normalState || state == iconicState;
}
} // namespace

bool desktopHasSystemTray (const char* displayName)
{
    const DisplayConnection connection (displayName);
    if (connection.display == nullptr)
        return false;

    const auto selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (connection.display));
    const Atom selection = XInternAtom (connection.display, selectionName.c_str(), True);
    return selection != None && XGetSelectionOwner (connection.display, selection) != None;
}

bool isDockedInTray (void* nativeWindowHandle)
{
    const DisplayConnection connection (nullptr);
    if (connection.display == nullptr || nativeWindowHandle == nullptr)
        return false;

    const auto window = (Window) reinterpret_cast<std::uintptr_t> (nativeWindowHandle);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree (connection.display, window, &root, &parent, &children, &numChildren) == 0)
        return false;
    if (children != nullptr)
        XFree (children);

    XWindowAttributes attributes{};
    return parent != root && XGetWindowAttributes (connection.display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable && ! isManagedTopLevel (connection.display, window);
}

void withdrawFromDesktop (void* nativeWindowHandle)
{
    const DisplayConnection connection (nullptr);
    if (connection.display == nullptr || nativeWindowHandle == nullptr)
        return;

    // Unmapping alone leaves a minimised window minimised in the window manager's eyes; the
    // withdrawal also sends the notice that ends its management.
    const auto window = (Window) reinterpret_cast<std::uintptr_t> (nativeWindowHandle);
    XWithdrawWindow (connection.display, window, DefaultScreen (connection.display));
    XSync (connection.display, False);
}
#else
bool desktopHasSystemTray (const char*)
{
    return true;
}

bool isDockedInTray (void*)
{
    return true;
}

void withdrawFromDesktop (void*) {}
#endif
} // namespace tevalon
