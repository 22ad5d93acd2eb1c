#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tevalon
{
class StatusNotifierItem;
class XEmbedTrayIcon;

/** The tray icon that stands for the hidden main window; a press on it brings the window
    back. Where a StatusNotifierWatcher is on the session bus the icon is an item there;
    otherwise it is a window that an XEmbed tray embeds. The icon appears at the first
    showIcon() and stays until the object is destroyed, moving on to each new tray or watcher
    that appears. Both connections are the icon's own, read from descriptors in the message
    loop; made, used and destroyed on the message thread. */
class MySystemTrayIconComponent
{
public:
    static constexpr int iconSize = 20;
    static constexpr juce::uint32 iconBackground = 0xff0000ff;
    static constexpr juce::uint32 iconTextColour = 0xffffffff;
    static constexpr const char* iconText = "TN";

    explicit MySystemTrayIconComponent (juce::Component& windowToShow);
    ~MySystemTrayIconComponent();

    /** Shows the icon: as a bus item where a watcher is on the bus, else in the XEmbed tray. */
    void showIcon();

    /** Whether showIcon() was called. */
    bool isShown() const noexcept { return shown; }

    /** Whether a watcher or an XEmbed tray is there to take the icon now. */
    bool trayAvailable();

    /** Whether a tray or a watcher's host holds the icon now. */
    bool isDocked();

    /** Whether the icon went to the session bus rather than to an XEmbed tray. */
    bool usesStatusNotifier() const noexcept { return onBus; }

    /** The XEmbed icon's window, or 0 while there is none. */
    unsigned long iconWindowId() const;

    /** The tray or watcher that held the icon went away. */
    std::function<void()> onTrayLost;

    /** The icon's picture: "TN" in white on blue, `size` pixels square (the installed
        program's desktop icons are drawn by this too). */
    static juce::Image makeIconImage (int size = iconSize);

    /** The picture for a tray slot of any shape: the icon at the slot's smaller side, centred
        on the icon's background. */
    static juce::Image makeSlotImage (int width, int height);

private:
    void connect();
    void dispatchAll();
    void showOwnerWindow();
    void trayLost (bool fromBus);

    /** Runs dispatchAll() from the message loop after a call that may have read events into a
        connection's queue without waking the loop. */
    struct QueuedEvents : juce::AsyncUpdater
    {
        explicit QueuedEvents (MySystemTrayIconComponent& i) : icon (i) {}
        void handleAsyncUpdate() override { icon.dispatchAll(); }
        MySystemTrayIconComponent& icon;
    };

    juce::Component& ownerWindow;
    std::unique_ptr<XEmbedTrayIcon> xembed;
    std::unique_ptr<StatusNotifierItem> bus;
    int xembedFd = -1, busFd = -1;
    bool connected = false, shown = false, onBus = false;
    QueuedEvents queuedEvents{*this};

    JUCE_DECLARE_NON_COPYABLE (MySystemTrayIconComponent)
};
} // namespace tevalon
