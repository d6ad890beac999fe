#!/usr/bin/python3
"""A stand-in for the XDG desktop portal's Settings interface on a private session bus, for theme tests.

It owns org.freedesktop.portal.Desktop and answers Read("org.freedesktop.appearance", "color-scheme") with the
scheme given as its first argument (a number; "none" answers with an error). Each line on standard input is a new
scheme: the mock stores it and emits SettingChanged. It prints "ready" once it owns its name.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
"""

scheme = sys.argv[1] if len(sys.argv) > 1 else "0"
connection = None


def on_call(conn, sender, path, interface, method, params, invocation):
    ns, key = params.unpack()
    if method == "Read" and ns == "org.freedesktop.appearance" and key == "color-scheme" and scheme != "none":
        inner = GLib.Variant("v", GLib.Variant("u", int(scheme)))
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")


def on_stdin(channel, condition):
    global scheme
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    scheme = line.strip()
    connection.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                           "SettingChanged",
                           GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                  GLib.Variant("u", int(scheme)))))
    return True


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/portal/desktop", info.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
