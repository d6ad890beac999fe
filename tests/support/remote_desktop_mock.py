#!/usr/bin/python3
"""A stand-in for the XDG desktop portal's RemoteDesktop interface on a private session bus.

Kept apart from the ScreenCast mock (portal_mock.py): this one owns org.freedesktop.portal.Desktop alone, for the
Wayland injection tests. It answers CreateSession, SelectDevices and Start through a Request object's Response
signal on the path derived from the caller's name and handle token, optionally before the method's own reply; Start
can answer 0, 1 or 2 and can hold its answer until the test releases it; ConnectToEIS hands out one end of a socket
pair whose other end the EIS stand-in (eis_standin.py) serves. The Notify methods and Session.Close are recorded.

Usage: remote_desktop_mock.py CONFIG_JSON LOG_PATH COMMAND_FIFO
  config: {"version": 1|2, "start_code": 0, "hold_start": false, "early": ["CreateSession", ...],
           "eis": {...stand-in config...}}
  log: one JSON line per call: {"method": ..., "args": [...], "options": {...}}; the stand-in writes its own lines
  commands (one a line on the FIFO): release | resume | pause | ping | remove | disconnect
Prints "ready" once it owns its name.
"""
import json
import os
import socket
import sys
import threading

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eis_standin  # noqa: E402

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT = "/org/freedesktop/portal/desktop"

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="ConnectToEIS"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="i" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>
"""


def plain(v):
    if isinstance(v, GLib.Variant):
        return v.unpack()
    return v


class Mock:
    def __init__(self, config, log_path, fifo):
        self.config = config
        self.log_path = log_path
        self.log = open(log_path, "a", buffering=1)
        self.fifo = fifo
        self.held = None
        self.eis = None
        self.sessions = 0
        self.conn = None

    def write(self, method, args, options=None):
        self.log.write(json.dumps({"method": method, "args": args, "options": options or {}}) + "\n")

    def request_path(self, sender, token):
        return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)

    def respond(self, path, code, results):
        self.conn.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                              GLib.Variant("(ua{sv})", (code, results)))

    def answer(self, method, sender, options, invocation, code, results):
        path = self.request_path(sender, options.get("handle_token", "t"))
        if method in self.config.get("early", []):
            self.respond(path, code, results)
            invocation.return_value(GLib.Variant("(o)", (path,)))
        else:
            invocation.return_value(GLib.Variant("(o)", (path,)))
            GLib.idle_add(lambda: (self.respond(path, code, results), False)[1])

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if iface == "org.freedesktop.portal.Session":
            self.write("Session.Close", [path])
            invocation.return_value(None)
            return
        args = params.unpack()
        if method == "CreateSession":
            options = {k: plain(v) for k, v in args[0].items()}
            self.write(method, [], options)
            self.sessions += 1
            session = "/org/freedesktop/portal/desktop/session/%s/%s" % (
                sender[1:].replace(".", "_"), options.get("session_handle_token", "s"))
            conn.register_object(session, Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0], self.on_call)
            self.answer(method, sender, options, invocation, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "SelectDevices":
            options = {k: plain(v) for k, v in args[1].items()}
            self.write(method, [args[0]], options)
            self.answer(method, sender, options, invocation, 0, {})
        elif method == "Start":
            options = {k: plain(v) for k, v in args[2].items()}
            self.write(method, [args[0], args[1]], options)
            code = self.config.get("start_code", 0)
            results = {"devices": GLib.Variant("u", 3)}
            if self.config.get("hold_start"):
                path = self.request_path(sender, options.get("handle_token", "t"))
                invocation.return_value(GLib.Variant("(o)", (path,)))
                self.held = (path, code, results)
            else:
                self.answer(method, sender, options, invocation, code, results)
        elif method == "ConnectToEIS":
            self.write(method, [args[0]], {k: plain(v) for k, v in args[1].items()})
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            self.eis = eis_standin.EisStandin(ours, self.config.get("eis", {}), self.log_path)
            self.eis.start()
            fds = Gio.UnixFDList.new()
            index = fds.append(theirs.fileno())
            theirs.close()
            invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)
        elif method.startswith("Notify"):
            self.write(method, [args[0]] + list(args[2:]), {k: plain(v) for k, v in args[1].items()})
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get(self, conn, sender, path, iface, prop):
        return GLib.Variant("u", self.config.get("version", 2))

    def command(self, line):
        if line == "release":
            if self.held:
                path, code, results = self.held
                self.held = None
                self.respond(path, code, results)
        elif self.eis is not None:
            self.eis.command(line)
        return False

    def watch_fifo(self):
        while True:
            with open(self.fifo) as f:
                for line in f:
                    line = line.strip()
                    if line:
                        GLib.idle_add(self.command, line)

    def run(self):
        loop = GLib.MainLoop()

        def acquired(conn, name):
            print("ready", flush=True)

        def bus(conn, name):
            self.conn = conn
            info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
            conn.register_object(OBJECT, info, self.on_call, self.on_get, None)

        Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, bus, acquired, None)
        threading.Thread(target=self.watch_fifo, daemon=True).start()
        loop.run()


if __name__ == "__main__":
    Mock(json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]).run()
