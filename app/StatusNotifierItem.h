#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tevalon
{
/** A tray icon for the desktops that show items on the session bus (a StatusNotifierWatcher
    under `org.kde.StatusNotifierWatcher`: KDE Plasma, GNOME's AppIndicator extension,
    xfce4-panel, waybar): the item `/StatusNotifierItem` under a bus name of its own, with its
    picture as `IconPixmap`, registered with the watcher and again with every watcher that
    appears later. Activate (and the other clicks a host may pass on) calls onActivate.

    The owner watches busFd() in its message loop and calls dispatch() when the descriptor is
    readable and after each other call here. Made, used and destroyed on one thread. */
class StatusNotifierItem
{
public:
    /** The picture at size × size pixels: ARGB, row by row. */
    using Painter = std::function<std::vector<std::uint32_t> (int size)>;

    /** Connects to the session bus; without one (or a connection refused) nothing here does
        anything. */
    explicit StatusNotifierItem (Painter painter);
    ~StatusNotifierItem();

    bool isConnected() const;
    int busFd() const;

    /** Whether a watcher is on the bus now. */
    bool watcherPresent();

    /** Offers the item on the bus (once) and registers it with the watcher, if there is one;
        from now on every new watcher is told too. */
    void show();

    /** Stops offering the item to new watchers (the icon moved to another kind of tray). */
    void hide() { wanted = false; }

    /** Whether the watcher took the item and reports a host that shows items. */
    bool isDocked() const { return registered && hostPresent; }

    /** Handles what arrived: calls, replies, watchers that come and go. */
    void dispatch();

    /** Activate, SecondaryActivate or ContextMenu: the host passed on a click. */
    std::function<void()> onActivate;
    /** The watcher that held the item went away. */
    std::function<void()> onWatcherLost;

    /** The item's fixed text properties. */
    static constexpr const char* title = "Tevalon";
    static constexpr const char* status = "Active";
    static constexpr const char* category = "ApplicationStatus";
    static constexpr const char* id = "tevalon";
    /** The sizes of the pictures offered; the host picks one. */
    static constexpr int pixmapSizes[] = {16, 22, 32, 48};

    struct Bus;

private:
    void registerWithWatcher();
    void askForHost();
    void watcherChanged (bool present);

    std::unique_ptr<Bus> bus;
    Painter painter;
    std::string busName;
    bool offered = false, wanted = false, registered = false, hostPresent = false;

    friend struct Bus;
};
} // namespace tevalon
