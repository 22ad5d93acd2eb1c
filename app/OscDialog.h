#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tevalon
{
class OscService;

/** The "OSC control" dialog: on or off, the UDP port, whether messages from the network are
    taken, what the control is doing now and how many messages it has refused, kept current
    while it shows. Every change is stored and applied at once (a port when typed in and
    confirmed). Closing it hides it; the service owns it and must outlive it. */
std::unique_ptr<juce::DocumentWindow> makeOscDialog (OscService& service);

/** The dialog's title, and its controls' component ids. */
namespace oscdialog
{
inline constexpr const char* title = "OSC control";
inline constexpr const char* enabledId = "oscEnabled";
inline constexpr const char* portId = "oscPort";
inline constexpr const char* acceptFromNetworkId = "oscAcceptFromNetwork";
inline constexpr const char* statusId = "oscStatus";
inline constexpr const char* refusedId = "oscRefused";
} // namespace oscdialog
} // namespace tevalon
