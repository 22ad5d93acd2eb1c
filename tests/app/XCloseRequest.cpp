// Kept apart from the framework's headers, which clash with Xlib's macros.
#include <X11/Xlib.h>

#include <initializer_list>

namespace tevalon::test
{
namespace
{
/** A connection held for the whole run: the server forgets its atoms when its last client
    leaves. */
Display* heldDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

void internWindowManagerAtoms()
{
    // The framework looks these up only if they exist, which a window manager sees to; on a
    // bare X server the program would otherwise never announce that it takes close requests.
    if (auto* display = heldDisplay())
    {
        for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
            XInternAtom (display, name, False);
        XFlush (display);
    }
}

bool sendCloseRequest (unsigned long windowId)
{
    Display* display = heldDisplay();
    if (display == nullptr)
        return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) windowId;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent (display, (Window) windowId, False, NoEventMask, &event);
    XFlush (display);
    return sent != 0;
}
bool sendButtonPress (unsigned long windowId)
{
    Display* display = heldDisplay();
    if (display == nullptr)
        return false;

    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = (Window) windowId;
    event.xbutton.root = DefaultRootWindow (display);
    event.xbutton.button = Button1;
    event.xbutton.x = event.xbutton.y = 5;
    event.xbutton.same_screen = True;
    const Status sent = XSendEvent (display, (Window) windowId, False, ButtonPressMask, &event);
    XFlush (display);
    return sent != 0;
}
} // namespace tevalon::test
