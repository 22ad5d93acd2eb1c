/*
 * Turns settings, read from the file or handed in, into an open socket or a reason for having
 * none. Starting from the file and changing through the dialog both end in apply, which replaces
 * the socket and records the settings asked for and any failure. The status text is worked out
 * from those members on each call, so the dialog can simply poll it.
 */
#include "OscService.h"

#include "OscDialog.h"

#include <iostream>

namespace tevalon
{
OscControl::Graphs graphsOf (FourStreams& streams)
{
    OscControl::Graphs graphs{};
    // Streams count from 1 and the array from 0: the graph of stream 1 goes into slot 0.
    for (int stream = 1; stream <= osc::numStreams; ++stream)
        graphs[(size_t) stream - 1] = &streams.graph (stream);
    return graphs;
}

OscService::Settings OscService::readSettings (juce::PropertiesFile& settings)
{
    Settings values;
    values.enabled = settings.getBoolValue (enabledKey, false);
    values.port = settings.getIntValue (portKey, defaultPort);
    values.acceptFromNetwork = settings.getBoolValue (acceptFromNetworkKey, false);
    return values;
}

void OscService::storeSettings (juce::PropertiesFile& settings, const Settings& values)
{
    settings.setValue (enabledKey, values.enabled);
    settings.setValue (portKey, values.port);
    settings.setValue (acceptFromNetworkKey, values.acceptFromNetwork);
}

OscService::OscService (OscControl::Graphs graphs, juce::PropertiesFile& settings)
    : settingsFile (settings),
      control (graphs,
               [this] (const OscSender& to, const void* data, size_t size)
               {
                   // The socket is looked up on each send, since apply replaces it; with none open
                   // the data is dropped. It is declared after control, so control must not send
                   // while it is being constructed.
                   if (socket != nullptr)
                       socket->sendTo (to, data, size);
               })
{
}

OscService::~OscService()
{
    // The dialog reads this object while it shows.
    dialogWindow.reset();
}

void OscService::startFromSettings()
{
    if (! apply (readSettings (settingsFile)))
        std::cerr << "Tevalon: " << failure << std::endl;
}

bool OscService::apply (const Settings& values)
{
    // The old socket closes first, so that the same port can be bound again at once.
    socket.reset();
    failure.clear();
    // Kept even if opening fails below, so the dialog goes on showing the port that was asked for.
    current = values;
    if (! values.enabled)
        return true;
    socket = OscSocket::open (control, values.port, values.acceptFromNetwork, failure);
    return socket != nullptr;
}

bool OscService::change (const Settings& values)
{
    // Stored first, so a port that cannot be bound now is still tried at the next start.
    storeSettings (settingsFile, values);
    return apply (values);
}

juce::String OscService::status() const
{
    // Tested before the socket, because after a failed open the socket is null too and the answer
    // would be "Off".
    if (failure.isNotEmpty())
        return failure;
    if (socket == nullptr)
        return "Off";
    return "Listening on " + juce::String (current.acceptFromNetwork ? "every interface" : "127.0.0.1") +
           ", UDP port " + juce::String (socket->port());
}

void OscService::showDialog (juce::Component* centreAround)
{
    if (dialogWindow == nullptr)
        dialogWindow = makeOscDialog (*this);
    dialogWindow->centreAroundComponent (centreAround, dialogWindow->getWidth(), dialogWindow->getHeight());
    dialogWindow->setVisible (true);
    dialogWindow->toFront (true);
}
} // namespace tevalon
