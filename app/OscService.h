#pragma once

#include "FourStreams.h"
#include "control/OscControl.h"
#include "control/OscSocket.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tevalon
{
/** The four streams' graphs, for the control. */
OscControl::Graphs graphsOf (FourStreams& streams);

/** The program's OSC control: its settings under keys of their own in the settings file,
    and, while it is on, the control of the four graphs and the socket it listens on. Off
    unless the settings turn it on; it listens on 127.0.0.1 unless they accept messages from
    the network. The windowed program owns one beside its main window and shows its dialog
    from the Options menu; a program without a window may use it the same way, with the
    settings from its command line instead (apply).

    Made, used and destroyed on the message thread; the graphs and the settings file must
    outlive it. */
class OscService
{
public:
    static constexpr int defaultPort = 9000;
    static constexpr const char* enabledKey = "oscEnabled";
    static constexpr const char* portKey = "oscPort";
    static constexpr const char* acceptFromNetworkKey = "oscAcceptFromNetwork";

    struct Settings
    {
        bool enabled = false;
        int port = defaultPort;
        bool acceptFromNetwork = false;
    };

    static Settings readSettings (juce::PropertiesFile& settings);
    static void storeSettings (juce::PropertiesFile& settings, const Settings& values);

    OscService (OscControl::Graphs graphs, juce::PropertiesFile& settings);
    ~OscService();

    /** Listens as the settings file says; where it cannot, says why in one line on the
        standard error. */
    void startFromSettings();

    /** Listens as told (or stops), without storing it; false, with the reason in status(),
        when the port cannot be bound. */
    bool apply (const Settings& values);

    /** Stores the settings, then applies them (the dialog's changes). */
    bool change (const Settings& values);

    const Settings& settings() const noexcept { return current; }
    /** "Off", "Listening on 127.0.0.1:9000", or why it cannot listen. */
    juce::String status() const;
    /** The port listened on, 0 while not listening. */
    int listeningPort() const noexcept { return socket != nullptr ? socket->port() : 0; }

    /** Messages refused since the program started, whatever the settings since. */
    std::uint64_t refusedCount() const noexcept { return control.refusedCount(); }

    /** The "OSC control" dialog (OscDialog.h): made on first use, hidden when closed. */
    void showDialog (juce::Component* centreAround);
    juce::Component* dialog() const noexcept { return dialogWindow.get(); }

private:
    juce::PropertiesFile& settingsFile;
    OscControl control;
    std::unique_ptr<OscSocket> socket;
    Settings current;
    juce::String failure;
    std::unique_ptr<juce::DocumentWindow> dialogWindow;

    JUCE_DECLARE_NON_COPYABLE (OscService)
};
} // namespace tevalon
