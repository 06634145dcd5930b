#!/usr/bin/python3
"""A stand-in for Mutter's org.gnome.Mutter.DisplayConfig, for tests of desktop sizes on GNOME.

On the bus given by --bus it owns org.gnome.Mutter.DisplayConfig with two monitors side by side
in a logical layout (DP-1 on the left and primary, HDMI-1 on its right):
  DP-1    GSM 27UL 101   2560x1440@59.951 (current, preferred), 1920x1080@60.000,
                         1920x1080i@60.000 (interlaced), 1280x720@60.000 (scale 1 only)
  HDMI-1  DEL U2415 202  1920x1200@59.950 (current), 1280x1024@60.020
GetCurrentState answers as Mutter 43 does; ApplyMonitorsConfig checks the serial (a stale one is
refused as Mutter refuses it), the method, every connector, mode and scale, and for methods 1
and 2 makes the layout current and counts the serial up. Every apply is printed on standard
output ("apply serial=S method=M LAYOUT"), and "ready" once the name is owned.

The test steers it through app.tessline.StandIn (object /StandIn, same interface):
  Layout() -> s          the layout now, "DP-1 2560x1440@59.951 +0+0 x1; HDMI-1 ..."
  StaleNextApply()       the configuration moves on just before the next apply arrives, whose
                         serial is then stale
  Refuse(b)              every apply is refused (as Mutter refuses a layout it cannot show)
  SetMode(s, s)          the user picks a mode for a monitor in Settings
  Serial() -> u
"""

import argparse

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"


def say(text):
    print(text, flush=True)


def mode(width, height, refresh, scales=(1.0, 2.0), interlaced=False):
    suffix = "i" if interlaced else ""
    return {"id": "%dx%d%s@%.3f" % (width, height, suffix, refresh), "width": width, "height": height,
            "refresh": refresh, "scales": list(scales), "interlaced": interlaced}


class State:
    def __init__(self):
        self.serial = 1
        self.monitors = [
            {"connector": "DP-1", "vendor": "GSM", "product": "27UL", "serial": "101", "name": "LG 27\"",
             "modes": [mode(2560, 1440, 59.951), mode(1920, 1080, 60.0), mode(1920, 1080, 60.0, interlaced=True),
                       mode(1280, 720, 60.0, scales=(1.0,))],
             "preferred": "2560x1440@59.951"},
            {"connector": "HDMI-1", "vendor": "DEL", "product": "U2415", "serial": "202", "name": "Dell 24\"",
             "modes": [mode(1920, 1200, 59.95), mode(1280, 1024, 60.02)], "preferred": "1920x1200@59.950"},
        ]
        # connector -> current mode id; the logical monitors as (x, y, scale, transform, primary, [connector])
        self.current = {"DP-1": "2560x1440@59.951", "HDMI-1": "1920x1200@59.950"}
        self.logical = [(0, 0, 1.0, 0, True, ["DP-1"]), (2560, 0, 1.0, 0, False, ["HDMI-1"])]
        self.stale_next_apply = False
        self.refuse = False

    def monitor(self, connector):
        for m in self.monitors:
            if m["connector"] == connector:
                return m
        return None

    def layout(self):
        parts = []
        for x, y, scale, _transform, _primary, connectors in self.logical:
            for c in connectors:
                parts.append("%s %s +%d+%d x%g" % (c, self.current[c], x, y, scale))
        return "; ".join(parts)


def key(m):
    return dbus.Struct((m["connector"], m["vendor"], m["product"], m["serial"]), signature="ssss")


class DisplayConfig(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, PATH)
        self.state = state

    @dbus.service.method(NAME, in_signature="", out_signature="ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}")
    def GetCurrentState(self):
        s = self.state
        monitors = []
        for m in s.monitors:
            modes = []
            for md in m["modes"]:
                props = {}
                if s.current.get(m["connector"]) == md["id"]:
                    props["is-current"] = dbus.Boolean(True)
                if m["preferred"] == md["id"]:
                    props["is-preferred"] = dbus.Boolean(True)
                if md["interlaced"]:
                    props["is-interlaced"] = dbus.Boolean(True)
                modes.append(dbus.Struct((md["id"], dbus.Int32(md["width"]), dbus.Int32(md["height"]),
                                          dbus.Double(md["refresh"]), dbus.Double(md["scales"][0]),
                                          dbus.Array(md["scales"], signature="d"),
                                          dbus.Dictionary(props, signature="sv")), signature="siiddada{sv}"))
            monitors.append(dbus.Struct((key(m), dbus.Array(modes, signature="(siiddada{sv})"),
                                         dbus.Dictionary({"display-name": m["name"]}, signature="sv")),
                                        signature="(ssss)a(siiddada{sv})a{sv}"))
        logical = []
        for x, y, scale, transform, primary, connectors in s.logical:
            keys = [key(s.monitor(c)) for c in connectors]
            logical.append(dbus.Struct((dbus.Int32(x), dbus.Int32(y), dbus.Double(scale), dbus.UInt32(transform),
                                        dbus.Boolean(primary), dbus.Array(keys, signature="(ssss)"),
                                        dbus.Dictionary({}, signature="sv")), signature="iiduba(ssss)a{sv}"))
        return (dbus.UInt32(s.serial), dbus.Array(monitors, signature="((ssss)a(siiddada{sv})a{sv})"),
                dbus.Array(logical, signature="(iiduba(ssss)a{sv})"),
                dbus.Dictionary({"layout-mode": dbus.UInt32(1), "supports-changing-layout-mode": dbus.Boolean(False)},
                                signature="sv"))

    @dbus.service.method(NAME, in_signature="uua(iiduba(ssa{sv}))a{sv}", out_signature="")
    def ApplyMonitorsConfig(self, serial, method, logical, properties):
        s = self.state
        described = "; ".join("%s %s +%d+%d x%g" % (c, md, x, y, scale)
                              for x, y, scale, _t, _p, monitors in logical for c, md, _props in monitors)
        say("apply serial=%d method=%d %s" % (serial, method, described))
        if s.stale_next_apply:
            s.stale_next_apply = False
            s.serial += 1
        if serial != s.serial:
            raise dbus.exceptions.DBusException("The requested configuration is based on stale information",
                                                name="org.freedesktop.DBus.Error.AccessDenied")
        if method not in (0, 1, 2):
            raise dbus.exceptions.DBusException("Invalid method", name="org.freedesktop.DBus.Error.InvalidArgs")
        if s.refuse:
            raise dbus.exceptions.DBusException("Logical monitors not adjacent",
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        current = {}
        for x, y, scale, _t, _p, monitors in logical:
            for c, md, _props in monitors:
                m = s.monitor(c)
                found = [x for x in m["modes"] if x["id"] == md] if m else []
                if not found:
                    raise dbus.exceptions.DBusException("Invalid mode '%s' specified" % md,
                                                        name="org.freedesktop.DBus.Error.InvalidArgs")
                if float(scale) not in found[0]["scales"]:
                    raise dbus.exceptions.DBusException("Scale not supported by mode",
                                                        name="org.freedesktop.DBus.Error.InvalidArgs")
                current[str(c)] = str(md)
        if method == 0:
            return
        s.current.update(current)
        s.logical = [(int(x), int(y), float(scale), int(t), bool(p), [str(c) for c, _m, _props in monitors])
                     for x, y, scale, t, p, monitors in logical]
        s.serial += 1
        self.MonitorsChanged()

    @dbus.service.signal(NAME, signature="")
    def MonitorsChanged(self):
        pass


class StandIn(dbus.service.Object):
    def __init__(self, bus, state, config):
        super().__init__(bus, "/StandIn")
        self.state = state
        self.config = config

    @dbus.service.method("app.tessline.StandIn", in_signature="", out_signature="s")
    def Layout(self):
        return self.state.layout()

    @dbus.service.method("app.tessline.StandIn", in_signature="", out_signature="u")
    def Serial(self):
        return dbus.UInt32(self.state.serial)

    @dbus.service.method("app.tessline.StandIn", in_signature="", out_signature="")
    def StaleNextApply(self):
        self.state.stale_next_apply = True

    @dbus.service.method("app.tessline.StandIn", in_signature="b", out_signature="")
    def Refuse(self, refuse):
        self.state.refuse = bool(refuse)

    @dbus.service.method("app.tessline.StandIn", in_signature="ss", out_signature="")
    def SetMode(self, connector, mode_id):
        self.state.current[str(connector)] = str(mode_id)
        self.state.serial += 1
        self.config.MonitorsChanged()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bus", required=True)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.bus)
    state = State()
    config = DisplayConfig(bus, state)
    StandIn(bus, state, config)
    name = dbus.service.BusName(NAME, bus)
    say("ready")
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
