// Kept apart from the framework's headers: Xlib's macros (None, Bool, Status) clash with them.
#include "XEmbedTrayIcon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tevalon
{
namespace
{
constexpr long requestDockOpcode = 0;

// The XEmbed messages an icon hears or sends, and the flag it sets.
constexpr long embeddedNotify = 0;
constexpr long focusIn = 4;
constexpr long focusNext = 6;
constexpr long focusPrevious = 7;
constexpr long focusFirst = 1;
constexpr long focusLast = 2;
constexpr unsigned long xembedVersion = 0;
constexpr unsigned long xembedMappedFlag = 1;

/** The size the icon window has until a tray gives it one, and the least it asks for: trays
    built on GTK's socket (trayer) lay an icon out at the minimum of its size hints, and one
    pixel wide where it has none. */
constexpr int initialIconSize = 22;

/** Where one colour channel sits in a pixel of a true-colour visual. */
struct Channel
{
    explicit Channel (unsigned long mask)
    {
        if (mask == 0)
            return;
        while ((mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        while ((mask & 1) != 0)
        {
            mask >>= 1;
            ++bits;
        }
    }

    unsigned long place (std::uint32_t value8) const
    {
        const unsigned long scaled = bits >= 8 ? (unsigned long) value8 << (bits - 8) : value8 >> (8 - bits);
        return scaled << shift;
    }

    int shift = 0, bits = 0;
};
} // namespace

struct XEmbedTrayIcon::Connection
{
    Connection (const char* displayName, Painter p) : display (XOpenDisplay (displayName)), painter (std::move (p))
    {
        if (display == nullptr)
            return;

        screen = DefaultScreen (display);
        root = RootWindow (display, screen);
        const auto selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string (screen);
        traySelection = XInternAtom (display, selectionName.c_str(), False);
        trayOpcode = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
        managerAtom = XInternAtom (display, "MANAGER", False);
        xembedAtom = XInternAtom (display, "_XEMBED", False);
        xembedInfoAtom = XInternAtom (display, "_XEMBED_INFO", False);

        // A new tray announces itself with a client message to the root window's structure
        // listeners.
        XSelectInput (display, root, StructureNotifyMask);
        XFlush (display);
    }

    ~Connection()
    {
        if (display == nullptr)
            return;
        destroyIconWindow();
        XCloseDisplay (display);
    }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    //==============================================================================
    /** The tray's selection owner, watched from now on so that its end is heard. */
    Window findTray()
    {
        // Held between the question and the watch, so that a tray ending in between cannot
        // leave a watch on a window that is gone.
        XGrabServer (display);
        const Window owner = XGetSelectionOwner (display, traySelection);
        if (owner != None)
            XSelectInput (display, owner, StructureNotifyMask);
        XUngrabServer (display);
        XFlush (display);
        return owner;
    }

    void createIconWindow()
    {
        XSetWindowAttributes attributes{};
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask;
        // Never mapped here: the tray maps it once it is embedded, as _XEMBED_INFO asks.
        icon = XCreateWindow (display, root, 0, 0, initialIconSize, initialIconSize, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWEventMask, &attributes);
        width = height = initialIconSize;

        const unsigned long info[] = {xembedVersion, xembedMappedFlag};
        XChangeProperty (display, icon, xembedInfoAtom, xembedInfoAtom, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (info), 2);

        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize;
            hints->min_width = hints->min_height = initialIconSize;
            XSetWMNormalHints (display, icon, hints);
            XFree (hints);
        }

        // Named and classed like the program, so that a tray's icon list and a user's tools
        // tell whose icon it is.
        XStoreName (display, icon, "Tevalon");
        XClassHint classHint{};
        std::string className = "Tevalon";
        classHint.res_name = className.data();
        classHint.res_class = className.data();
        XSetClassHint (display, icon, &classHint);
        const long pid = (long) getpid();
        XChangeProperty (display, icon, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&pid), 1);

        gc = XCreateGC (display, icon, 0, nullptr);
    }

    void destroyIconWindow()
    {
        if (icon == None)
            return;
        XFreeGC (display, gc);
        XDestroyWindow (display, icon);
        XFlush (display);
        icon = None;
        gc = nullptr;
    }

    /** The 32-bit client message both protocols use: a time, an opcode, a detail. */
    void sendClientMessage (Window to, Atom type, long opcode, long detail)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = opcode;
        event.xclient.data.l[2] = detail;
        XSendEvent (display, to, False, NoEventMask, &event);
        XFlush (display);
    }

    void requestDock() { sendClientMessage (tray, trayOpcode, requestDockOpcode, (long) icon); }

    /** Asks the tray there is now, if any, to take the icon. */
    void dockWithCurrentTray()
    {
        tray = findTray();
        if (tray == None)
            return;
        if (icon == None)
            createIconWindow();
        requestDock();
    }

    bool isDocked()
    {
        if (icon == None)
            return false;
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int numChildren = 0;
        if (XQueryTree (display, icon, &rootReturn, &parent, &children, &numChildren) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        XWindowAttributes attributes{};
        return parent != root && XGetWindowAttributes (display, icon, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    //==============================================================================
    void paint()
    {
        if (icon == None || width <= 0 || height <= 0 || ! painter)
            return;
        const auto argb = painter (width, height);
        if (argb.size() != (size_t) width * (size_t) height)
            return;

        Visual* visual = DefaultVisual (display, screen);
        const int depth = DefaultDepth (display, screen);
        XImage* image = XCreateImage (display, visual, (unsigned int) depth, ZPixmap, 0, nullptr, (unsigned int) width,
                                      (unsigned int) height, 32, 0);
        if (image == nullptr)
            return;
        image->data = static_cast<char*> (std::malloc ((size_t) image->bytes_per_line * (size_t) height));
        if (image->data == nullptr)
        {
            XDestroyImage (image);
            return;
        }

        const Channel red (visual->red_mask), green (visual->green_mask), blue (visual->blue_mask);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const std::uint32_t pixel = argb[(size_t) y * (size_t) width + (size_t) x];
                XPutPixel (image, x, y,
                           red.place ((pixel >> 16) & 0xff) | green.place ((pixel >> 8) & 0xff) |
                               blue.place (pixel & 0xff));
            }
        XPutImage (display, icon, gc, image, 0, 0, 0, 0, (unsigned int) width, (unsigned int) height);
        XDestroyImage (image); // frees the pixels too
        XFlush (display);
    }

    void sendXEmbed (long message, long detail = 0)
    {
        if (embedder != None)
            sendClientMessage (embedder, xembedAtom, message, detail);
    }

    void handleXEmbed (const XClientMessageEvent& message)
    {
        switch (message.data.l[1])
        {
            case embeddedNotify: embedder = (Window) message.data.l[3]; break;
            case focusIn:
                // Nothing in the icon takes keys: focus that the embedder moves in by Tab
                // passes straight through to its next or previous neighbour.
                if (message.data.l[2] == focusFirst)
                    sendXEmbed (focusNext);
                else if (message.data.l[2] == focusLast)
                    sendXEmbed (focusPrevious);
                break;
            default: break; // activation, focus out and modality change nothing here
        }
    }

    /** The tray that held (or was asked to hold) the icon has ended. */
    void trayEnded (const std::function<void()>& onTrayLost)
    {
        // The tray's end hands its embedded windows back to the root, mapped: the window goes
        // with the tray, and a later tray gets a fresh one.
        tray = None;
        embedder = None;
        destroyIconWindow();
        if (wanted)
            dockWithCurrentTray();
        if (onTrayLost)
            onTrayLost();
    }

    void handle (const XEvent& event, XEmbedTrayIcon& owner)
    {
        switch (event.type)
        {
            case ClientMessage:
                if (event.xclient.window == root && event.xclient.message_type == managerAtom &&
                    (Atom) event.xclient.data.l[1] == traySelection)
                {
                    // A new tray: asked at once if the icon is not held by another one.
                    if (wanted && ! isDocked())
                        dockWithCurrentTray();
                    else
                        tray = findTray();
                }
                else if (event.xclient.window == icon && event.xclient.message_type == xembedAtom)
                {
                    handleXEmbed (event.xclient);
                }
                break;

            case DestroyNotify:
                if (tray != None && event.xdestroywindow.window == tray)
                    trayEnded (owner.onTrayLost);
                break;

            case ConfigureNotify:
                if (event.xconfigure.window == icon &&
                    (event.xconfigure.width != width || event.xconfigure.height != height))
                {
                    width = event.xconfigure.width;
                    height = event.xconfigure.height;
                    paint();
                }
                break;

            case Expose:
                if (event.xexpose.window == icon && event.xexpose.count == 0)
                    paint();
                break;

            case ButtonPress:
                if (event.xbutton.window == icon && owner.onPress)
                    owner.onPress();
                break;

            default: break;
        }
    }

    Display* const display;
    Painter painter;
    int screen = 0;
    Window root = None;
    Atom traySelection = None, trayOpcode = None, managerAtom = None, xembedAtom = None, xembedInfoAtom = None;

    Window icon = None;
    GC gc = nullptr;
    int width = 0, height = 0;
    Window tray = None;     // the selection owner the icon was offered to
    Window embedder = None; // the window the tray embedded the icon in
    bool wanted = false;
};

//==============================================================================
XEmbedTrayIcon::XEmbedTrayIcon (const char* displayName, Painter painter)
    : x (std::make_unique<Connection> (displayName, std::move (painter)))
{
}

XEmbedTrayIcon::~XEmbedTrayIcon() = default;

bool XEmbedTrayIcon::isConnected() const
{
    return x->display != nullptr;
}

int XEmbedTrayIcon::connectionFd() const
{
    return isConnected() ? ConnectionNumber (x->display) : -1;
}

bool XEmbedTrayIcon::trayAvailable()
{
    return isConnected() && XGetSelectionOwner (x->display, x->traySelection) != None;
}

void XEmbedTrayIcon::show()
{
    if (! isConnected())
        return;
    x->wanted = true;
    if (x->icon == None)
        x->createIconWindow();
    if (! x->isDocked())
        x->dockWithCurrentTray();
}

void XEmbedTrayIcon::hide()
{
    if (! isConnected())
        return;
    x->wanted = false;
    x->embedder = None;
    x->destroyIconWindow();
}

bool XEmbedTrayIcon::isDocked()
{
    return isConnected() && x->isDocked();
}

unsigned long XEmbedTrayIcon::windowId() const
{
    return x->icon;
}

void XEmbedTrayIcon::dispatchEvents()
{
    if (! isConnected())
        return;
    while (XPending (x->display) > 0)
    {
        XEvent event{};
        XNextEvent (x->display, &event);
        x->handle (event, *this);
    }
}
} // namespace tevalon
