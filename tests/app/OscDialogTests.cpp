// The "OSC control..." dialog, driven by real pointer and key presses (xdotool): the port and
// the switch are stored and applied at once, and the count of refused messages follows what
// arrives on the port while the dialog shows.
#include "ProgramTestSupport.h"
#include "support/OscDatagrams.h"

#include "app/OscDialog.h"
#include "app/OscService.h"

#include <netinet/in.h>
#include <unistd.h>

namespace tevalon::test
{
namespace
{
// Each xdotool step is followed by 300 ms of message loop, because the dialog lives in this
// process and can handle the pointer and key events only while the loop runs. Without the pause,
// the next step could act on a dialog that has not yet taken the last one.
void xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray (arguments);
    runTool (command);
    pumpMessages (300);
}

void clickOn (juce::Component& component)
{
    const auto centre = component.getScreenBounds().getCentre();
    xdotool ({"mousemove", juce::String (centre.x), juce::String (centre.y)});
    xdotool ({"click", "1"});
}

/** A UDP port on 127.0.0.1 that nothing was bound to a moment ago. */
int freePort()
{
    // The address keeps port 0, so bind lets the kernel choose a port, and getsockname then tells
    // which one. The socket is closed before the return, so that the dialog's listener can bind
    // the same number.
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

void sendTo (int port, const Bytes& datagram)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) port);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::sendto (fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to));
    ::close (fd);
}

// Both the type and the component ID must match. A missing control throws instead of giving null,
// so callers can use the reference directly, and the exception's text names the ID that was not
// found.
template <typename Type> Type& control (juce::Component& dialog, const char* id)
{
    auto* found = findDescendant<Type> (dialog, [id] (Type& c) { return c.getComponentID() == id; });
    if (found == nullptr)
        throw std::runtime_error (std::string ("no control ") + id);
    return *found;
}

TEST (OscDialog, ATypedPortAndTheSwitchAreStoredAndListenedOnAndRefusalsShowLive)
{
    MainWindowHarness window;
    auto& osc = window->getOsc();
    EXPECT_FALSE (osc.settings().enabled) << "off unless turned on";
    EXPECT_EQ (osc.listeningPort(), 0);

    ASSERT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (CommandIDs::commandOscControl)));
    auto* dialog = osc.dialog();
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return dialog->isShowing(); }));
    EXPECT_EQ (dynamic_cast<juce::TopLevelWindow*> (dialog)->getName(), oscdialog::title);

    const int port = freePort();
    clickOn (control<juce::TextEditor> (*dialog, oscdialog::portId));
    // Selecting the whole text makes the typed digits replace the port already in the editor
    // instead of being inserted into it.
    xdotool ({"key", "ctrl+a"});
    xdotool ({"type", juce::String (port)});
    xdotool ({"key", "Return"});
    // The switch comes after Return has committed the port, so the listener is expected on the
    // typed port as soon as it is turned on.
    clickOn (control<juce::ToggleButton> (*dialog, oscdialog::enabledId));

    ASSERT_TRUE (pumpUntil ([&] { return osc.listeningPort() == port; })) << osc.status();
    EXPECT_TRUE (osc.settings().enabled);
    EXPECT_FALSE (osc.settings().acceptFromNetwork);
    // The settings are read back from the file object too, since the service's own copy alone
    // would not show that they were stored.
    const auto stored = OscService::readSettings (window.settings.file());
    EXPECT_TRUE (stored.enabled);
    EXPECT_EQ (stored.port, port);
    EXPECT_TRUE (control<juce::Label> (*dialog, oscdialog::statusId).getText().contains (juce::String (port)));

    auto& refused = control<juce::Label> (*dialog, oscdialog::refusedId);
    EXPECT_EQ (refused.getText(), "Refused messages: 0");
    // One message names stream 9, and the other gives the bypass a float where the end-to-end
    // tests send an integer. Both have to be counted, which takes the label from 0 to 2 without
    // reopening the dialog.
    sendTo (port, OscMessage ("/tevalon/9/graph"));
    sendTo (port, OscMessage ("/tevalon/1/node/1/bypass").f (1.0f));
    EXPECT_TRUE (pumpUntil ([&] { return refused.getText() == "Refused messages: 2"; })) << refused.getText();

    // A second click on the same switch turns OSC off again. Port 0 stands for not listening, as
    // it did before the dialog was opened.
    clickOn (control<juce::ToggleButton> (*dialog, oscdialog::enabledId));
    EXPECT_TRUE (pumpUntil ([&] { return osc.listeningPort() == 0; }));
    EXPECT_FALSE (OscService::readSettings (window.settings.file()).enabled);
    EXPECT_EQ (control<juce::Label> (*dialog, oscdialog::statusId).getText(), "Off");
}
} // namespace
} // namespace tevalon::test
