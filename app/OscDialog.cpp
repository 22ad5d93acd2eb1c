/*
 * Edits a copy of the service's settings through a row of controls and reports the service's state
 * in two text lines. Clicks, the return key and loss of focus all lead to one handler, which
 * gathers the controls into a single value, hands it to the service if it differs from the current
 * one, then writes the service's values back into the controls. A timer refreshes the two text
 * lines alone, so a port being typed is not overwritten. The panel holds a plain reference to the
 * service, which must therefore outlive the window.
 */
#include "OscDialog.h"

#include "OscService.h"

namespace tevalon
{
namespace
{
constexpr int width = 360, rowHeight = 26, margin = 10, refreshMs = 250;
constexpr juce::uint32 background = 0xffd3d3d3;

class OscPanel : public juce::Component, private juce::Timer
{
public:
    explicit OscPanel (OscService& s) : service (s)
    {
        enabled.setButtonText ("Listen for OSC messages");
        acceptFromNetwork.setButtonText ("Accept messages from the network");
        portLabel.setText ("UDP port", juce::dontSendNotification);
        port.setInputRestrictions (5, "0123456789");
        port.setSelectAllWhenFocused (true);

        enabled.setComponentID (oscdialog::enabledId);
        port.setComponentID (oscdialog::portId);
        acceptFromNetwork.setComponentID (oscdialog::acceptFromNetworkId);
        status.setComponentID (oscdialog::statusId);
        refused.setComponentID (oscdialog::refusedId);

        for (auto* c : std::initializer_list<juce::Component*>{&enabled, &portLabel, &port, &acceptFromNetwork, &status,
                                                               &refused})
        {
            c->setColour (juce::Label::textColourId, juce::Colours::black);
            c->setColour (juce::ToggleButton::textColourId, juce::Colours::black);
            c->setColour (juce::ToggleButton::tickColourId, juce::Colours::black);
            c->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::darkgrey);
            addAndMakeVisible (c);
        }

        showSettings();
        enabled.onClick = [this] { changeSettings(); };
        acceptFromNetwork.onClick = [this] { changeSettings(); };
        port.onReturnKey = [this] { changeSettings(); };
        // Leaving the field commits the port as well. If the return key has already done so, the
        // comparison in changeSettings finds no difference and the socket is not reopened.
        port.onFocusLost = [this] { changeSettings(); };

        // Five rows of 26 and two margins of 10 give a height of 150; a row added in resized needs
        // the 5 raised too.
        setSize (width, margin * 2 + rowHeight * 5);
        startTimer (refreshMs);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (margin);
        enabled.setBounds (area.removeFromTop (rowHeight));
        auto portRow = area.removeFromTop (rowHeight).reduced (0, 2);
        portLabel.setBounds (portRow.removeFromLeft (80));
        port.setBounds (portRow.removeFromLeft (80));
        acceptFromNetwork.setBounds (area.removeFromTop (rowHeight));
        status.setBounds (area.removeFromTop (rowHeight));
        refused.setBounds (area.removeFromTop (rowHeight));
    }

private:
    void showSettings()
    {
        const auto& settings = service.settings();
        enabled.setToggleState (settings.enabled, juce::dontSendNotification);
        port.setText (juce::String (settings.port), false);
        acceptFromNetwork.setToggleState (settings.acceptFromNetwork, juce::dontSendNotification);
        showState();
    }

    // Kept apart from showSettings because the timer calls it: it must not write to the port
    // field.
    void showState()
    {
        status.setText (service.status(), juce::dontSendNotification);
        refused.setText ("Refused messages: " + juce::String (service.refusedCount()), juce::dontSendNotification);
    }

    void changeSettings()
    {
        OscService::Settings settings;
        settings.enabled = enabled.getToggleState();
        // Five digits can spell up to 99999, so the number is clamped: 70000 becomes 65535. Empty
        // text reads as 0.
        settings.port = juce::jlimit (0, 65535, port.getText().getIntValue());
        settings.acceptFromNetwork = acceptFromNetwork.getToggleState();
        const auto& now = service.settings();
        if (settings.enabled == now.enabled && settings.port == now.port &&
            settings.acceptFromNetwork == now.acceptFromNetwork)
            return;
        service.change (settings);
        // Runs whether or not the port could be bound, so a clamped port replaces the typed text
        // and the status shows the outcome without waiting for the timer.
        showSettings();
    }

    void timerCallback() override { showState(); }

    OscService& service;
    juce::ToggleButton enabled, acceptFromNetwork;
    juce::Label portLabel, status, refused;
    juce::TextEditor port;
};

class OscDialogWindow : public juce::DialogWindow
{
public:
    explicit OscDialogWindow (OscService& service)
        : juce::DialogWindow (oscdialog::title, juce::Colour (background), true, true)
    {
        setUsingNativeTitleBar (false);
        // The window takes ownership of the panel and, through the second argument, its size, so
        // the panel has to set its size in its constructor.
        setContentOwned (new OscPanel (service), true);
        setResizable (false, false);
    }

    void closeButtonPressed() override { setVisible (false); }
};
} // namespace

std::unique_ptr<juce::DocumentWindow> makeOscDialog (OscService& service)
{
    return std::make_unique<OscDialogWindow> (service);
}
} // namespace tevalon
