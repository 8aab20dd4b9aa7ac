#!/usr/bin/python3
"""virtual-pointer.py: gives the compositor at $WAYLAND_DISPLAY a pointer (through the wlr virtual
pointer protocol) and holds it until stopped. A headless compositor has no input devices, so its seat offers its windows no pointer;
with one, the clicks that `swaymsg seat seat0 cursor ...` makes reach them."""
import os
import socket
import struct
import sys


def message(obj, opcode, payload=b""):
    return struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_messages(conn, buffer):
    while len(buffer) < 8 or len(buffer) < struct.unpack_from("<I", buffer, 4)[0] >> 16:
        chunk = conn.recv(4096)
        if not chunk:
            sys.exit("virtual-pointer: the compositor closed the connection")
        buffer += chunk
    size = struct.unpack_from("<I", buffer, 4)[0] >> 16
    obj, opcode = struct.unpack_from("<I", buffer, 0)[0], struct.unpack_from("<I", buffer, 4)[0] & 0xFFFF
    return (obj, opcode, buffer[8:size]), buffer[size:]


def main():
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(os.environ["WAYLAND_DISPLAY"])
    display, registry, done = 1, 2, 3
    conn.sendall(message(display, 1, struct.pack("<I", registry))  # wl_display.get_registry
                 + message(display, 0, struct.pack("<I", done)))  # wl_display.sync
    globals_ = {}
    buffer = b""
    while True:
        (obj, opcode, payload), buffer = read_messages(conn, buffer)
        if obj == registry and opcode == 0:  # wl_registry.global
            name, length = struct.unpack_from("<II", payload)
            interface = payload[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", payload, 8 + length + (-length % 4))[0]
            globals_[interface] = (name, version)
        elif obj == display and opcode == 0:  # wl_display.error
            sys.exit("virtual-pointer: protocol error")
        elif obj == done:
            break
    if "zwlr_virtual_pointer_manager_v1" not in globals_:
        sys.exit("virtual-pointer: the compositor offers no virtual pointers")
    manager, pointer, synced = 4, 5, 6
    name, _ = globals_["zwlr_virtual_pointer_manager_v1"]
    conn.sendall(
        # wl_registry.bind, then create_virtual_pointer on the default seat
        message(registry, 0, struct.pack("<I", name) + string("zwlr_virtual_pointer_manager_v1")
                + struct.pack("<II", 1, manager))
        + message(manager, 0, struct.pack("<II", 0, pointer))
        + message(display, 0, struct.pack("<I", synced)))
    while True:
        (obj, opcode, payload), buffer = read_messages(conn, buffer)
        if obj == display and opcode == 0:
            sys.exit("virtual-pointer: protocol error")
        if obj == synced:
            break
    # Held until the compositor goes or this process is stopped.
    while conn.recv(4096):
        pass


main()
