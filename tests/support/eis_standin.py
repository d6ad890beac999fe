"""A stand-in for a compositor's EIS server, standard library only, for the Wayland injection tests.

It speaks the EI protocol's server side on one end of a socket pair: the handshake, one seat with the usual
capabilities, the devices it was told to offer (interfaces, regions, a keymap memfd for keyboards), and on command
resume, pause, ping, remove and disconnect. Every request of the client is written to the log as one JSON line:
{"t": monotonic microseconds, "iface": name, "req": name, "args": [...]}.

The opcode tables below are transcribed from the protocol's definition (requests and events of each interface in
declaration order), apart from the client's own.
"""
import json
import os
import socket
import struct
import threading
import time

# Requests the server reads: interface -> opcode -> (name, argument types).
REQUESTS = {
    "ei_handshake": {0: ("handshake_version", "u"), 1: ("finish", ""), 2: ("context_type", "u"), 3: ("name", "s"),
                     4: ("interface_version", "su")},
    "ei_connection": {0: ("sync", "n"), 1: ("disconnect", "")},
    "ei_pingpong": {0: ("done", "t")},
    "ei_seat": {0: ("release", ""), 1: ("bind", "t")},
    "ei_device": {0: ("release", ""), 1: ("start_emulating", "uu"), 2: ("stop_emulating", "u"), 3: ("frame", "ut")},
    "ei_pointer": {0: ("release", ""), 1: ("motion_relative", "ff")},
    "ei_pointer_absolute": {0: ("release", ""), 1: ("motion_absolute", "ff")},
    "ei_scroll": {0: ("release", ""), 1: ("scroll", "ff"), 2: ("scroll_discrete", "ii"), 3: ("scroll_stop", "uuu")},
    "ei_button": {0: ("release", ""), 1: ("button", "uu")},
    "ei_keyboard": {0: ("release", ""), 1: ("key", "uu")},
}

# Events the server sends: interface -> name -> opcode.
EVENTS = {
    "ei_handshake": {"handshake_version": 0, "interface_version": 1, "connection": 2},
    "ei_connection": {"disconnected": 0, "seat": 1, "invalid_object": 2, "ping": 3},
    "ei_seat": {"destroyed": 0, "name": 1, "capability": 2, "done": 3, "device": 4},
    "ei_device": {"destroyed": 0, "name": 1, "device_type": 2, "dimensions": 3, "region": 4, "interface": 5,
                  "done": 6, "resumed": 7, "paused": 8},
    "ei_keyboard": {"destroyed": 0, "keymap": 1, "key": 2, "modifiers": 3},
}

CAPABILITIES = {"ei_pointer": 0x2, "ei_pointer_absolute": 0x4, "ei_scroll": 0x8, "ei_button": 0x10,
                "ei_keyboard": 0x20, "ei_touchscreen": 0x40}


def pack_args(types, values):
    out = b""
    for t, v in zip(types, values):
        if t == "u":
            out += struct.pack("<I", v)
        elif t == "i":
            out += struct.pack("<i", v)
        elif t in ("t", "n", "o"):
            out += struct.pack("<Q", v)
        elif t == "f":
            out += struct.pack("<f", v)
        elif t == "s":
            b = v.encode() + b"\0"
            out += struct.pack("<I", len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)
        elif t == "h":
            pass  # travels beside the bytes
    return out


def unpack_args(types, body):
    values, pos = [], 0
    for t in types:
        if t in "ui":
            values.append(struct.unpack_from("<I" if t == "u" else "<i", body, pos)[0])
            pos += 4
        elif t in "tn":
            values.append(struct.unpack_from("<Q", body, pos)[0])
            pos += 8
        elif t == "f":
            values.append(struct.unpack_from("<f", body, pos)[0])
            pos += 4
        elif t == "s":
            (n,) = struct.unpack_from("<I", body, pos)
            pos += 4
            values.append(body[pos:pos + n - 1].decode())
            pos += (n + 3) & ~3
    return values


class EisStandin:
    def __init__(self, sock, config, log_path):
        self.sock = sock
        self.config = config
        self.log = open(log_path, "a", buffering=1)
        self.objects = {0: "ei_handshake"}
        self.next_id = 0xFF00000000000000
        self.serial = 100
        self.devices = []  # (device id, description)
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.bound = threading.Event()
        self.closed = False

    def new_id(self, iface):
        self.next_id += 1
        self.objects[self.next_id] = iface
        return self.next_id

    def next_serial(self):
        self.serial += 1
        return self.serial

    def send(self, obj, iface, event, types="", values=(), fds=()):
        body = pack_args(types, values)
        header = struct.pack("<QII", obj, 16 + len(body), EVENTS[iface][event])
        with self.lock:
            if self.closed:
                return
            try:
                if fds:
                    self.sock.sendmsg([header + body], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("i" * len(fds), *fds))])
                else:
                    self.sock.sendall(header + body)
            except OSError:
                self.closed = True

    def record(self, iface, name, args):
        self.log.write(json.dumps({"t": time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000, "iface": iface,
                                   "req": name, "args": args}) + "\n")

    def start(self):
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.send(0, "ei_handshake", "handshake_version", "u", [1])
        buf = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.record("-", "eof", [])
                return
            buf += data
            while len(buf) >= 16:
                obj, length, opcode = struct.unpack_from("<QII", buf, 0)
                if len(buf) < length:
                    break
                body, buf = buf[16:length], buf[length:]
                self.handle(obj, opcode, body)

    def handle(self, obj, opcode, body):
        iface = self.objects.get(obj, "?")
        name, types = REQUESTS.get(iface, {}).get(opcode, ("opcode%d" % opcode, ""))
        args = unpack_args(types, body)
        self.record(iface, name, args)
        if iface == "ei_handshake" and name == "finish":
            self.conn = self.new_id("ei_connection")
            self.send(0, "ei_handshake", "connection", "uou", [self.next_serial(), self.conn, 1])
            self.connected.set()
            if self.config.get("ping_first"):
                self.ping()
            self.add_seat()
        elif iface == "ei_seat" and name == "bind":
            self.bound.set()
            for wanted in self.config.get("devices", []):
                self.add_device(wanted)
        elif iface == "ei_pingpong" and name == "done":
            self.objects.pop(obj, None)

    def ping(self):
        ping = self.new_id("ei_pingpong")
        self.send(self.conn, "ei_connection", "ping", "ou", [ping, 1])

    def add_seat(self):
        self.seat = self.new_id("ei_seat")
        self.send(self.conn, "ei_connection", "seat", "ou", [self.seat, 1])
        self.send(self.seat, "ei_seat", "name", "s", ["seat0"])
        for iface, mask in CAPABILITIES.items():
            self.send(self.seat, "ei_seat", "capability", "ts", [mask, iface])
        self.send(self.seat, "ei_seat", "done")

    def add_device(self, wanted):
        dev = self.new_id("ei_device")
        self.send(self.seat, "ei_seat", "device", "ou", [dev, 1])
        self.send(dev, "ei_device", "name", "s", [wanted.get("name", "virtual")])
        self.send(dev, "ei_device", "device_type", "u", [1])
        if "region" in wanted:
            x, y, w, h = wanted["region"]
            self.send(dev, "ei_device", "region", "uuuuf", [x, y, w, h, 1.0])
        for iface in wanted.get("interfaces", []):
            sub = self.new_id(iface)
            self.send(dev, "ei_device", "interface", "osu", [sub, iface, 1])
            if iface == "ei_keyboard":
                fd = os.memfd_create("keymap")
                os.write(fd, b"xkb_keymap {};")
                self.keymap_inode = os.fstat(fd).st_ino
                self.send(sub, "ei_keyboard", "keymap", "uuh", [1, 14], fds=[fd])
                os.close(fd)
        self.send(dev, "ei_device", "done")
        self.devices.append(dev)
        if wanted.get("resume", True):
            self.resume()

    def resume(self):
        for dev in self.devices:
            self.send(dev, "ei_device", "resumed", "u", [self.next_serial()])

    def pause(self):
        for dev in self.devices:
            self.send(dev, "ei_device", "paused", "u", [self.next_serial()])

    def remove(self):
        for dev in self.devices:
            self.send(dev, "ei_device", "destroyed", "u", [self.next_serial()])
        self.devices = []

    def disconnect(self):
        self.send(self.conn, "ei_connection", "disconnected", "uus", [self.serial, 0, "bye"])
        with self.lock:
            self.closed = True
            self.sock.shutdown(socket.SHUT_RDWR)

    def command(self, cmd):
        {"resume": self.resume, "pause": self.pause, "ping": self.ping, "remove": self.remove,
         "disconnect": self.disconnect}[cmd]()
