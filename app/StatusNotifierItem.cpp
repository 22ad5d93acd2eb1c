/*
 * Puts a tray item on the session bus through sd-bus and keeps it registered with whichever
 * watcher is running. The constructor connects and subscribes to the watcher's comings and goings;
 * show() publishes the object and its name, then registers without waiting. Answers, clicks and
 * signals are handled only when dispatch() runs, which calls the static handlers of Bus, and these
 * update the registered and hostPresent flags behind isDocked(). A lost watcher or connection
 * clears both flags and, if the item was registered and still wanted, calls onWatcherLost.
 */
#include "StatusNotifierItem.h"

#include <systemd/sd-bus.h>

#include <unistd.h>

#include <string_view>

namespace tevalon
{
namespace
{
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";

constexpr const char* busDaemon = "org.freedesktop.DBus";
constexpr const char* busDaemonPath = "/org/freedesktop/DBus";

// The pointer is the `this` given to sd-bus with each match, call and object, so the item must
// outlive their slots; Bus::close() drops them.
StatusNotifierItem& itemOf (void* userdata)
{
    return *static_cast<StatusNotifierItem*> (userdata);
}

/** The text properties: the fixed ones, and the empty names of icons the item does not have
    (a host reads the picture from IconPixmap then). */
int getText (sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*)
{
    const std::string_view name (property);
    const char* value = name == "Category" ? StatusNotifierItem::category
                        : name == "Id"     ? StatusNotifierItem::id
                        : name == "Title"  ? StatusNotifierItem::title
                        : name == "Status" ? StatusNotifierItem::status
                                           : "";
    return sd_bus_message_append (reply, "s", value);
}

// sd-bus takes a "b" value as an int, not as a C++ bool.
int getFalse (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "b", 0);
}

int getNoWindow (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "i", 0);
}

/** Appends one picture as the protocol has it: width, height, ARGB32 in network byte order. */
int appendPixmap (sd_bus_message* reply, int size, const std::vector<std::uint32_t>& argb)
{
    // Shifting from the top byte down gives network order on any machine: 0xff102030 becomes ff,
    // 10, 20, 30.
    std::vector<std::uint8_t> bytes;
    bytes.reserve (argb.size() * 4);
    for (const auto pixel : argb)
        for (int shift : {24, 16, 8, 0})
            bytes.push_back ((std::uint8_t) ((pixel >> shift) & 0xff));

    // Each step runs only if the one before succeeded, so the first negative result is what the
    // caller gets.
    int result = sd_bus_message_open_container (reply, 'r', "iiay");
    if (result >= 0)
        result = sd_bus_message_append (reply, "ii", size, size);
    if (result >= 0)
        result = sd_bus_message_append_array (reply, 'y', bytes.data(), bytes.size());
    if (result >= 0)
        result = sd_bus_message_close_container (reply);
    return result;
}

// An empty array still has to be opened and closed, or the reply would not match its declared
// signature.
int appendNoPixmaps (sd_bus_message* reply)
{
    const int result = sd_bus_message_open_container (reply, 'a', "(iiay)");
    return result < 0 ? result : sd_bus_message_close_container (reply);
}

int getNoPixmaps (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return appendNoPixmaps (reply);
}

// The fields must follow the signature in order: icon name, pictures, title, text. Only the title
// is filled in.
int getToolTip (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    int result = sd_bus_message_open_container (reply, 'r', "sa(iiay)ss");
    if (result >= 0)
        result = sd_bus_message_append (reply, "s", "");
    if (result >= 0)
        result = appendNoPixmaps (reply);
    if (result >= 0)
        result = sd_bus_message_append (reply, "ss", StatusNotifierItem::title, "");
    if (result >= 0)
        result = sd_bus_message_close_container (reply);
    return result;
}
} // namespace

/** The connection and the handlers the bus library calls; they reach the item through their
    user data. */
struct StatusNotifierItem::Bus
{
    Bus()
    {
        // A null bus is the mark of "not connected" that isConnected() tests.
        if (sd_bus_open_user (&bus) < 0)
            bus = nullptr;
    }

    ~Bus() { close(); }

    // Slots go before the connection because each keeps a reference to it. The unref calls return
    // null, which resets every pointer, so the destructor may call this again after dispatch() has
    // done so.
    void close()
    {
        for (auto** slot : {&registration, &hostQuestion, &watcherWatch, &hostWatch, &object})
            *slot = sd_bus_slot_unref (*slot);
        if (bus != nullptr)
            bus = sd_bus_flush_close_unref (bus);
    }

    Bus (const Bus&) = delete;
    Bus& operator= (const Bus&) = delete;

    static int getIconPixmap (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                              sd_bus_error*)
    {
        auto& item = itemOf (userdata);
        int result = sd_bus_message_open_container (reply, 'a', "(iiay)");
        for (const int size : pixmapSizes)
        {
            // A picture with the wrong number of pixels is left out rather than sent with a false
            // size: size 22 needs exactly 484. With no painter the array stays empty.
            const auto argb = item.painter ? item.painter (size) : std::vector<std::uint32_t>();
            if (result >= 0 && argb.size() == (size_t) size * (size_t) size)
                result = appendPixmap (reply, size, argb);
        }
        return result < 0 ? result : sd_bus_message_close_container (reply);
    }

    /** Every click a host passes on brings the window back: the item has no menu. */
    static int activate (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        // The reply is made before onActivate runs, so the host's answer does not depend on what
        // the callback does.
        const int result = sd_bus_reply_method_return (call, "");
        if (auto& item = itemOf (userdata); item.onActivate)
            item.onActivate();
        return result;
    }

    // Answered with an empty reply, so that the host's call completes instead of failing.
    static int ignoreScroll (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "");
    }

    static int registered (sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto& item = itemOf (userdata);
        // A null slot tells registerWithWatcher() that no request is pending; left set, it would
        // block every later registration.
        item.bus->registration = sd_bus_slot_unref (item.bus->registration);
        // An error reply, which also comes when no watcher owns the name, leaves the item
        // unregistered until a watcher appears or show() is called again.
        item.registered = ! sd_bus_message_is_method_error (reply, nullptr);
        if (item.registered)
            item.askForHost();
        return 1;
    }

    static int hostAnswered (sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto& item = itemOf (userdata);
        item.bus->hostQuestion = sd_bus_slot_unref (item.bus->hostQuestion);
        int present = 0;
        // The Get call wraps the value in a variant, hence "v" before "b". If the reply is an
        // error or cannot be read, hostPresent keeps its value.
        if (! sd_bus_message_is_method_error (reply, nullptr) && sd_bus_message_read (reply, "v", "b", &present) >= 0)
            item.hostPresent = present != 0;
        return 1;
    }

    static int hostChanged (sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto& item = itemOf (userdata);
        // The match lets through every signal of the watcher's interface. A host that registered
        // settles the matter; after any other signal the watcher is asked, since the signal alone
        // does not tell whether a host remains.
        if (sd_bus_message_is_signal (signal, watcherName, "StatusNotifierHostRegistered"))
            item.hostPresent = true;
        else
            item.askForHost();
        return 0;
    }

    static int watcherOwnerChanged (sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        // The signal carries the name, its old owner and its new one. An empty new owner means the
        // watcher left; a direct handover to another watcher counts as present, so the item
        // registers anew.
        if (sd_bus_message_read (signal, "sss", &name, &oldOwner, &newOwner) >= 0 && newOwner != nullptr)
            itemOf (userdata).watcherChanged (*newOwner != '\0');
        return 0;
    }

    sd_bus* bus = nullptr;
    // A set registration or hostQuestion means that a call is still unanswered; releasing the slot
    // cancels it, and its handler no longer runs.
    sd_bus_slot *registration = nullptr, *hostQuestion = nullptr, *watcherWatch = nullptr, *hostWatch = nullptr,
                *object = nullptr;
};

namespace
{
// The zero offsets make sd-bus hand the handlers the item pointer unchanged. sd-bus refers to this
// table for as long as the object is offered, so it has to be static. The signature strings must
// agree with what the getters append.
const sd_bus_vtable itemTable[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_PROPERTY ("Category", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("Id", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("Title", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("Status", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("WindowId", "i", getNoWindow, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("IconName", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("IconThemePath", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("IconPixmap", "a(iiay)", StatusNotifierItem::Bus::getIconPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("OverlayIconName", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("OverlayIconPixmap", "a(iiay)", getNoPixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("AttentionIconName", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("AttentionIconPixmap", "a(iiay)", getNoPixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("AttentionMovieName", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("ToolTip", "(sa(iiay)ss)", getToolTip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("ItemIsMenu", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD ("Activate", "ii", "", StatusNotifierItem::Bus::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD ("SecondaryActivate", "ii", "", StatusNotifierItem::Bus::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD ("ContextMenu", "ii", "", StatusNotifierItem::Bus::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD ("Scroll", "is", "", StatusNotifierItem::Bus::ignoreScroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL ("NewTitle", "", 0),
    SD_BUS_SIGNAL ("NewIcon", "", 0),
    SD_BUS_SIGNAL ("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL ("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL ("NewToolTip", "", 0),
    SD_BUS_SIGNAL ("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};
} // namespace

//==============================================================================
StatusNotifierItem::StatusNotifierItem (Painter p)
    : bus (std::make_unique<Bus>()),
      painter (std::move (p)),
      busName ("org.kde.StatusNotifierItem-" + std::to_string (getpid()) + "-1")
{
    if (! isConnected())
        return;

    // Watchers that come later (a panel started or restarted) are told about the item, and a
    // watcher that goes away takes the item with it.
    const std::string watcherMatch = std::string ("type='signal',sender='") + busDaemon + "',path='" + busDaemonPath +
                                     "',interface='" + busDaemon + "',member='NameOwnerChanged',arg0='" + watcherName +
                                     "'";
    // The arg0 condition limits the match to the watcher's name; without it every program joining
    // or leaving the bus would call the handler.
    sd_bus_add_match (bus->bus, &bus->watcherWatch, watcherMatch.c_str(), Bus::watcherOwnerChanged, this);
    const std::string hostMatch =
        std::string ("type='signal',interface='") + watcherName + "',path='" + watcherPath + "'";
    sd_bus_add_match (bus->bus, &bus->hostWatch, hostMatch.c_str(), Bus::hostChanged, this);
}

// Defaulted here, where Bus is a complete type, as the unique_ptr needs to delete it.
StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::isConnected() const
{
    return bus->bus != nullptr;
}

int StatusNotifierItem::busFd() const
{
    return isConnected() ? sd_bus_get_fd (bus->bus) : -1;
}

// Blocks until the bus daemon answers, and a failed call counts as no watcher. Other messages read
// while waiting stay queued inside sd-bus, where the descriptor no longer announces them, so
// dispatch() has to follow.
bool StatusNotifierItem::watcherPresent()
{
    if (! isConnected())
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int hasOwner = 0;
    if (sd_bus_call_method (bus->bus, busDaemon, busDaemonPath, busDaemon, "NameHasOwner", &error, &reply, "s",
                            watcherName) >= 0)
        sd_bus_message_read (reply, "b", &hasOwner);
    // Both cleanup calls accept the untouched initial values, so success and failure share them.
    sd_bus_message_unref (reply);
    sd_bus_error_free (&error);
    return hasOwner != 0;
}

void StatusNotifierItem::show()
{
    if (! isConnected())
        return;
    // Set even if the offer below fails or no watcher runs: watcherChanged() reads it to decide
    // whether to register with one that comes later.
    wanted = true;
    if (! offered)
    {
        // The object is added before the name is requested, so whoever sees the name appear finds
        // the item already there.
        offered = sd_bus_add_object_vtable (bus->bus, &bus->object, itemPath, itemInterface, itemTable, this) >= 0 &&
                  sd_bus_request_name (bus->bus, busName.c_str(), 0) >= 0;
        if (! offered)
            return;
    }
    if (! registered)
        registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    if (bus->registration != nullptr)
        return; // asked already; the answer is on its way
    // Asynchronous, so a slow panel cannot hold up this thread; the answer reaches
    // Bus::registered. In process 4242 the argument is "org.kde.StatusNotifierItem-4242-1".
    sd_bus_call_method_async (bus->bus, &bus->registration, watcherName, watcherPath, watcherName,
                              "RegisterStatusNotifierItem", Bus::registered, this, "s", busName.c_str());
    // Sends the call now rather than at the next dispatch().
    sd_bus_flush (bus->bus);
}

void StatusNotifierItem::askForHost()
{
    // Drops an earlier question, so that its older answer cannot overwrite the newer one.
    bus->hostQuestion = sd_bus_slot_unref (bus->hostQuestion);
    sd_bus_call_method_async (bus->bus, &bus->hostQuestion, watcherName, watcherPath, "org.freedesktop.DBus.Properties",
                              "Get", Bus::hostAnswered, this, "ss", watcherName, "IsStatusNotifierHostRegistered");
    sd_bus_flush (bus->bus);
}

void StatusNotifierItem::watcherChanged (bool present)
{
    // Remembered before the flags are cleared, since the loss is reported only if the old watcher
    // had taken the item.
    const bool wasHeld = registered;
    registered = hostPresent = false;
    // Pending calls went to the former watcher. Dropping them keeps late answers out and lets
    // registerWithWatcher() ask the new one.
    bus->registration = sd_bus_slot_unref (bus->registration);
    bus->hostQuestion = sd_bus_slot_unref (bus->hostQuestion);
    if (present && wanted)
        registerWithWatcher();
    if (! present && wanted && wasHeld && onWatcherLost)
        onWatcherLost();
}

void StatusNotifierItem::dispatch()
{
    if (! isConnected())
        return;
    // Each call handles at most one message, so it repeats until nothing is left (0) or an error
    // comes (negative). Stopping early could strand messages already read from the descriptor.
    while (sd_bus_process (bus->bus, nullptr) > 0)
    {
    }
    sd_bus_flush (bus->bus);

    // A session bus that ended took the watcher with it; the descriptor is given up (the owner
    // sees isConnected() turn false), since a closed one would wake the message loop for ever.
    if (sd_bus_is_open (bus->bus) <= 0)
    {
        const bool wasHeld = wanted && registered;
        // Closed before the callback, so that the owner already sees isConnected() as false inside
        // it.
        bus->close();
        registered = hostPresent = false;
        if (wasHeld && onWatcherLost)
            onWatcherLost();
    }
}
} // namespace tevalon
