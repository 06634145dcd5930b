#!/usr/bin/python3
"""Stand-ins for the desktop services the host talks to over D-Bus, for tests without systemd.

On the bus given by --system: logind (Manager with GetSession, GetSessionByPID, Inhibit and
LockSession; one session "3" at /org/freedesktop/login1/session/_33 with Id and LockedHint) and
UPower (OnBattery, a line-power device and a system battery). On the bus given by --session,
with --screen-saver: the screen saver interfaces org.freedesktop.ScreenSaver and
org.gnome.ScreenSaver (each owning its name).

Every call it receives and every inhibitor released is printed on standard output, one line each;
"ready" comes once all names are owned. The test steers it through app.tessline.StandIn on the
system bus (object /StandIn, same interface), each method answering once its signal is sent:
  Lock()                 logind's Lock signal on the session
  LockedHint()           the session's LockedHint turning true (PropertiesChanged)
  Sleep()                PrepareForSleep(true)
  ScreenSaver(s name)    ActiveChanged(true) of org.freedesktop.ScreenSaver or org.gnome.ScreenSaver
  SetOnBattery(b value)  UPower's OnBattery (the line-power device and the battery follow)
"""

import argparse
import os

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOGIN1 = "org.freedesktop.login1"
SESSION_PATH = "/org/freedesktop/login1/session/_33"
PROPERTIES = "org.freedesktop.DBus.Properties"
UPOWER = "org.freedesktop.UPower"
DEVICE = "org.freedesktop.UPower.Device"


def say(text):
    print(text, flush=True)


class Properties(dbus.service.Object):
    """An object whose properties are plain dictionaries per interface."""

    def __init__(self, bus, path, properties):
        super().__init__(bus, path)
        self.properties = properties

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties[interface][name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties.get(interface, {}), signature="sv")

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Session(Properties):
    def __init__(self, bus):
        super().__init__(bus, SESSION_PATH, {
            LOGIN1 + ".Session": {"Id": dbus.String("3"), "LockedHint": dbus.Boolean(False)}})

    @dbus.service.signal(LOGIN1 + ".Session", signature="")
    def Lock(self):
        pass

    def lock_hint(self):
        self.properties[LOGIN1 + ".Session"]["LockedHint"] = dbus.Boolean(True)
        self.PropertiesChanged(LOGIN1 + ".Session", {"LockedHint": dbus.Boolean(True)}, dbus.Array([], signature="s"))


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.inhibitors = []

    @dbus.service.method(LOGIN1 + ".Manager", in_signature="s", out_signature="o")
    def GetSession(self, name):
        say("GetSession %s" % name)
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(LOGIN1 + ".Manager", in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        say("GetSessionByPID %d" % pid)
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(LOGIN1 + ".Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        number = len(self.inhibitors) + 1
        say("Inhibit %d %s|%s|%s|%s" % (number, what, who, why, mode))

        def released(source, condition):
            say("Released %d" % number)
            os.close(source)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN, released)
        self.inhibitors.append(read_end)
        answer = dbus.types.UnixFd(write_end)  # takes its own copy
        os.close(write_end)
        return answer

    @dbus.service.method(LOGIN1 + ".Manager", in_signature="s", out_signature="")
    def LockSession(self, session):
        say("LockSession %s" % session)

    @dbus.service.signal(LOGIN1 + ".Manager", signature="b")
    def PrepareForSleep(self, start):
        pass


class UPower(Properties):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/UPower", {UPOWER: {"OnBattery": dbus.Boolean(False)}})
        self.line = Properties(bus, "/org/freedesktop/UPower/devices/line_power_AC", {
            DEVICE: {"Type": dbus.UInt32(1), "Online": dbus.Boolean(True), "State": dbus.UInt32(0),
                     "PowerSupply": dbus.Boolean(True)}})
        self.battery = Properties(bus, "/org/freedesktop/UPower/devices/battery_BAT0", {
            DEVICE: {"Type": dbus.UInt32(2), "Online": dbus.Boolean(False), "State": dbus.UInt32(1),
                     "PowerSupply": dbus.Boolean(True)}})

    @dbus.service.method(UPOWER, in_signature="", out_signature="ao")
    def EnumerateDevices(self):
        return dbus.Array([dbus.ObjectPath(self.line._object_path), dbus.ObjectPath(self.battery._object_path)],
                          signature="o")

    def set_on_battery(self, value):
        self.properties[UPOWER]["OnBattery"] = dbus.Boolean(value)
        self.line.properties[DEVICE]["Online"] = dbus.Boolean(not value)
        self.battery.properties[DEVICE]["State"] = dbus.UInt32(2 if value else 1)


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, interface, path):
        super().__init__(bus, path)
        self.interface = interface

    def activate(self):
        message = dbus.lowlevel.SignalMessage(self._object_path, self.interface, "ActiveChanged")
        message.append(dbus.Boolean(True))
        self.connection.send_message(message)


CONTROL = "app.tessline.StandIn"


class Control(dbus.service.Object):
    def __init__(self, bus, manager, session, upower, savers):
        super().__init__(bus, "/StandIn")
        self.manager, self.session, self.upower, self.savers = manager, session, upower, savers

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Lock(self):
        self.session.Lock()

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def LockedHint(self):
        self.session.lock_hint()

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Sleep(self):
        self.manager.PrepareForSleep(True)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ScreenSaver(self, name):
        self.savers[name].activate()

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetOnBattery(self, value):
        self.upower.set_on_battery(bool(value))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--system", required=True)
    parser.add_argument("--session")
    parser.add_argument("--screen-saver", action="store_true")
    parser.add_argument("--no-logind", action="store_true")
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    system = dbus.bus.BusConnection(options.system)
    names = []
    manager = session = None
    if not options.no_logind:
        manager, session = Manager(system), Session(system)
        names.append(dbus.service.BusName(LOGIN1, system))
    upower = UPower(system)
    names.append(dbus.service.BusName(UPOWER, system))
    savers = {}
    if options.screen_saver and options.session:
        session_bus = dbus.bus.BusConnection(options.session)
        for name, path in (("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"),
                           ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver")):
            savers[name] = ScreenSaver(session_bus, name, path)
            names.append(dbus.service.BusName(name, session_bus))

    Control(system, manager, session, upower, savers)
    names.append(dbus.service.BusName(CONTROL, system))
    loop = GLib.MainLoop()
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()
