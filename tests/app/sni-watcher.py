#!/usr/bin/python3
"""A StatusNotifierWatcher for the tray tests, on the session bus of the test's desktop.

Usage: sni-watcher.py host|no-host ITEMS_FILE

Takes the name org.kde.StatusNotifierWatcher, keeps the items that register (each one's
service is appended to ITEMS_FILE as it registers) and reports a host that shows them
("host") or none ("no-host"), as a panel without its tray would.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus, has_host, items_file):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.has_host = has_host
        self.items_file = items_file
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A service given as a path belongs to the caller's connection.
        name = sender + service if service.startswith("/") else service
        self.items.append(name)
        with open(self.items_file, "a", encoding="utf-8") as items:
            items.write(name + "\n")
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.has_host = True
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.has_host),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1] == "host", sys.argv[2])
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name, watcher


if __name__ == "__main__":
    main()
