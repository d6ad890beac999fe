#!/usr/bin/python3
"""A stand-in for the XDG desktop portal's ScreenCast interface on a private session bus, for capture tests.

It owns org.freedesktop.portal.Desktop, answers CreateSession, SelectSources, Start and OpenPipeWireRemote the way
the portal does (a Request object path in the reply, then a Response signal on it), hands over the write end of a
real pipe as the PipeWire remote and watches the read end to tell when every copy of that descriptor is closed.

A test steers it through org.zorvane.test.PortalMock at /org/zorvane/test:
  Configure(s json)  responses per method, the streams Start returns, errors, early answers, held answers,
                     answers sent only after a delay
  Log() -> s json    every call in order with its arguments and its options as [key, type, value] in order
  FdClosed() -> b    the last descriptor handed over has been closed everywhere
  RemoteInode() -> t the inode of the last descriptor handed over
Start it with the bus in DBUS_SESSION_BUS_ADDRESS; it prints "ready" once it owns its name.
"""
import json
import os
import socket
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT = "/org/freedesktop/portal/desktop"

SCREENCAST_XML = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zorvane.test.PortalMock">
    <method name="Configure"><arg type="s" name="config" direction="in"/></method>
    <method name="Log"><arg type="s" name="log" direction="out"/></method>
    <method name="FdClosed"><arg type="b" name="closed" direction="out"/></method>
    <method name="RemoteInode"><arg type="t" name="inode" direction="out"/></method>
  </interface>
</node>
"""

DEFAULT_CONFIG = {
    # Response code per method; a method not listed answers 0.
    "responses": {},
    # Methods whose Response is never sent (the user leaves the dialog open).
    "hold": [],
    # Seconds before a method's Response is sent (the user takes that long in the dialog): {"method": seconds}.
    "delay": {},
    # Methods answered with a D-Bus error instead: {"method": [name, message]}.
    "errors": {},
    # Send the Response before the method's own reply.
    "early": False,
    # "s" or "o": the type of "session_handle" in CreateSession's results.
    "session_handle_type": "s",
    # What Start returns: node, and optional position [x, y] and size [w, h].
    "streams": [{"node": 57, "position": [10, 20], "size": [1280, 720]}],
    # Leave the ScreenCast interface out, as a desktop without a portal frontend.
    "no_screencast": False,
    # "pipe": the write end of a pipe whose read end is watched; "closed_socket": one end of a socket pair whose
    # other end is closed at once, so a PipeWire client on it fails at once.
    "remote": "pipe",
}


def plain(value):
    """A GVariant as JSON-friendly data."""
    if isinstance(value, GLib.Variant):
        return plain(value.unpack())
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def options_in_order(vardict):
    """[[key, type, value], ...] in the order the caller wrote them."""
    out = []
    for i in range(vardict.n_children()):
        entry = vardict.get_child_value(i)
        key = entry.get_child_value(0).get_string()
        value = entry.get_child_value(1).get_variant()
        out.append([key, value.get_type_string(), plain(value)])
    return out


class Mock:
    def __init__(self, connection):
        self.connection = connection
        self.config = dict(DEFAULT_CONFIG)
        self.log = []
        self.read_end = None
        self.fd_closed = False
        self.remote_inode = 0
        self.sessions = {}
        self.screencast_id = None
        self.screencast_info = Gio.DBusNodeInfo.new_for_xml(SCREENCAST_XML).interfaces[0]
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
        connection.register_object("/org/zorvane/test", control, self.on_control, None, None)
        self.export_screencast()

    def export_screencast(self):
        if self.screencast_id is not None:
            self.connection.unregister_object(self.screencast_id)
            self.screencast_id = None
        if not self.config["no_screencast"]:
            self.screencast_id = self.connection.register_object(
                OBJECT, self.screencast_info, self.on_screencast, self.on_property, None)

    def on_control(self, connection, sender, path, interface, method, params, invocation):
        if method == "Configure":
            self.config = dict(DEFAULT_CONFIG)
            self.config.update(json.loads(params.unpack()[0]))
            self.log = []
            self.export_screencast()
            invocation.return_value(None)
        elif method == "Log":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.log),)))
        elif method == "FdClosed":
            invocation.return_value(GLib.Variant("(b)", (self.fd_closed,)))
        elif method == "RemoteInode":
            invocation.return_value(GLib.Variant("(t)", (self.remote_inode,)))

    def on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 4)

    def request_path(self, sender, options):
        token = dict(options).get("handle_token", "t")
        return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)

    def respond(self, sender, method, path, results):
        if method in self.config["hold"]:
            return
        code = int(self.config["responses"].get(method, 0))
        self.connection.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                    GLib.Variant("(ua{sv})", (code, results if code == 0 else {})))

    def on_screencast(self, connection, sender, path, interface, method, params, invocation):
        args = list(params.unpack())
        vardict = params.get_child_value(params.n_children() - 1)
        record = {"method": method, "args": [plain(a) for a in args[:-1]], "options": options_in_order(vardict)}
        self.log.append(record)
        if method in self.config["errors"]:
            name, message = self.config["errors"][method]
            invocation.return_dbus_error(name, message)
            return
        options = {k: v for k, _, v in record["options"]}
        sender_part = sender[1:].replace(".", "_")
        if method == "OpenPipeWireRemote":
            fds = Gio.UnixFDList.new()
            if self.config["remote"] == "closed_socket":
                ours, theirs = socket.socketpair()
                self.remote_inode = os.fstat(theirs.fileno()).st_ino
                index = fds.append(theirs.fileno())
                theirs.close()
                ours.close()
            else:
                read_end, write_end = os.pipe()
                self.remote_inode = os.fstat(write_end).st_ino
                index = fds.append(write_end)
                os.close(write_end)
                self.watch(read_end)
            invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)
            return
        request = self.request_path(sender, options)
        if method == "CreateSession":
            session = "/org/freedesktop/portal/desktop/session/%s/%s" % (
                sender_part, options.get("session_handle_token", "s"))
            self.export_session(session)
            kind = self.config["session_handle_type"]
            results = {"session_handle": GLib.Variant(kind, session)}
        elif method == "Start":
            streams = []
            for s in self.config["streams"]:
                props = {}
                if s.get("position") is not None:
                    props["position"] = GLib.Variant("(ii)", tuple(s["position"]))
                if s.get("size") is not None:
                    props["size"] = GLib.Variant("(ii)", tuple(s["size"]))
                props["source_type"] = GLib.Variant("u", 1)
                streams.append((s["node"], props))
            results = {"streams": GLib.Variant("a(ua{sv})", streams)}
        else:
            results = {}
        if self.config["early"]:
            self.respond(sender, method, request, results)
            invocation.return_value(GLib.Variant("(o)", (request,)))
        else:
            invocation.return_value(GLib.Variant("(o)", (request,)))
            delay = float(self.config["delay"].get(method, 0))
            if delay > 0:
                GLib.timeout_add(int(delay * 1000), lambda: self.respond(sender, method, request, results) and False)
            else:
                GLib.idle_add(lambda: self.respond(sender, method, request, results) and False)

    def export_session(self, path):
        def on_session(connection, sender, obj, interface, method, params, invocation):
            self.log.append({"method": "Session.Close", "args": [obj], "options": []})
            invocation.return_value(None)
            registration = self.sessions.pop(obj, None)
            if registration is not None:
                connection.unregister_object(registration)
        self.sessions[path] = self.connection.register_object(path, self.session_info, on_session, None, None)

    def watch(self, read_end):
        if self.read_end is not None:
            os.close(self.read_end)
        self.read_end = read_end
        self.fd_closed = False

        def on_event(fd, condition):
            if fd != self.read_end:
                return False
            data = b""
            if condition & GLib.IO_IN:
                data = os.read(fd, 4096)
            if condition & (GLib.IO_HUP | GLib.IO_ERR) or data == b"":
                self.fd_closed = True
                return False
            return True
        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_event)


def main():
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    loop = GLib.MainLoop()
    mock = Mock(connection)
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        print("name taken", flush=True)
        return 1
    print("ready", flush=True)
    connection.connect("closed", lambda *a: loop.quit())
    loop.run()
    del mock
    return 0


if __name__ == "__main__":
    sys.exit(main())
