/*
 * Shows the program's tray icon through one of two routes, the session bus or an XEmbed tray, and
 * brings the window back on a click. connect() sets up both once and hooks their descriptors into
 * the message loop, where dispatchAll() serves them together. showIcon() picks the route and
 * records it in onBus, which isDocked() and trayLost() then follow. Calls that talk to either side
 * also trigger queuedEvents, because they may read in events that the descriptor will not announce
 * again.
 */
#include "TrayIcon.h"

#include "StatusNotifierItem.h"
#include "XEmbedTrayIcon.h"

namespace tevalon
{
namespace
{
// Gives width × height values, row by row, as the item's pixel count check requires: 256 for a 16
// × 16 icon.
std::vector<std::uint32_t> argbPixels (const juce::Image& image)
{
    std::vector<std::uint32_t> pixels;
    pixels.reserve ((size_t) image.getWidth() * (size_t) image.getHeight());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            pixels.push_back (data.getPixelColour (x, y).getARGB());
    return pixels;
}
} // namespace

MySystemTrayIconComponent::MySystemTrayIconComponent (juce::Component& windowToShow) : ownerWindow (windowToShow) {}

MySystemTrayIconComponent::~MySystemTrayIconComponent()
{
    // The update and the descriptor callbacks go first, as the callbacks capture `this`.
    queuedEvents.cancelPendingUpdate();
    for (const int fd : {xembedFd, busFd})
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (fd);
}

juce::Image MySystemTrayIconComponent::makeIconImage (int size)
{
    constexpr float fontHeightAtIconSize = 15.0f;
    juce::Image image (juce::Image::RGB, size, size, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (iconBackground));
    g.setColour (juce::Colour (iconTextColour));
    // Scales the text with the icon: height 15 at iconSize, 30 at twice that.
    g.setFont (fontHeightAtIconSize * (float) size / (float) iconSize);
    g.drawFittedText (iconText, image.getBounds(), juce::Justification::centred, 1);
    return image;
}

juce::Image MySystemTrayIconComponent::makeSlotImage (int width, int height)
{
    juce::Image slot (juce::Image::ARGB, width, height, true);
    juce::Graphics g (slot);
    g.fillAll (juce::Colour (iconBackground));
    // The icon stays square and centred: a 40 × 24 slot gets a 24-pixel icon at x = 8, y = 0.
    const int side = juce::jmin (width, height);
    if (side > 0)
        g.drawImageAt (makeIconImage (side), (width - side) / 2, (height - side) / 2);
    return slot;
}

//==============================================================================
void MySystemTrayIconComponent::connect()
{
    // Set even if neither side connects, so there is no second attempt. Afterwards both objects
    // exist, which lets the callers use them without null checks.
    if (std::exchange (connected, true))
        return;

    xembed = std::make_unique<XEmbedTrayIcon> (nullptr, [] (int width, int height)
                                               { return argbPixels (makeSlotImage (width, height)); });
    xembed->onPress = [this] { showOwnerWindow(); };
    xembed->onTrayLost = [this] { trayLost (false); };
    if (xembed->isConnected())
    {
        xembedFd = xembed->connectionFd();
        juce::LinuxEventLoop::registerFdCallback (xembedFd, [this] (int) { dispatchAll(); });
    }

    bus = std::make_unique<StatusNotifierItem> ([] (int size) { return argbPixels (makeIconImage (size)); });
    bus->onActivate = [this] { showOwnerWindow(); };
    bus->onWatcherLost = [this] { trayLost (true); };
    if (bus->isConnected())
    {
        busFd = bus->busFd();
        juce::LinuxEventLoop::registerFdCallback (busFd, [this] (int) { dispatchAll(); });
    }
    queuedEvents.triggerAsyncUpdate();
}

void MySystemTrayIconComponent::dispatchAll()
{
    if (xembed != nullptr)
        xembed->dispatchEvents();
    if (bus != nullptr)
    {
        bus->dispatch();
        // dispatch() may have closed the connection. The exchange to -1 keeps the destructor from
        // unregistering the descriptor again.
        if (busFd >= 0 && ! bus->isConnected())
            juce::LinuxEventLoop::unregisterFdCallback (std::exchange (busFd, -1));
    }
}

bool MySystemTrayIconComponent::trayAvailable()
{
    connect();
    // XEmbed is asked only when no watcher is present.
    const bool available = bus->watcherPresent() || xembed->trayAvailable();
    queuedEvents.triggerAsyncUpdate();
    return available;
}

void MySystemTrayIconComponent::showIcon()
{
    connect();
    shown = true;
    // The bus is preferred where a watcher is: its hosts draw the icon themselves, at the
    // size and scale of their panel.
    // One icon at a time: the one on the other side goes.
    onBus = bus->watcherPresent();
    if (onBus)
    {
        xembed->hide();
        bus->show();
    }
    else
    {
        bus->hide();
        xembed->show();
    }
    queuedEvents.triggerAsyncUpdate();
}

bool MySystemTrayIconComponent::isDocked()
{
    if (! shown)
        return false;
    const bool docked = onBus ? bus->isDocked() : xembed->isDocked();
    queuedEvents.triggerAsyncUpdate();
    return docked;
}

unsigned long MySystemTrayIconComponent::iconWindowId() const
{
    // 0 until connect() has made the XEmbed side.
    return xembed != nullptr ? xembed->windowId() : 0;
}

void MySystemTrayIconComponent::showOwnerWindow()
{
    // Only shown: the window is neither raised nor focused, and no menu opens.
    ownerWindow.setVisible (true);
}

void MySystemTrayIconComponent::trayLost (bool fromBus)
{
    // Losing the side not in use is ignored, such as an XEmbed tray closing while the icon is on
    // the bus.
    if (shown && fromBus == onBus && onTrayLost)
        onTrayLost();
}
} // namespace tevalon
