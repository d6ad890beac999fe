#!/usr/bin/env python3
# Draws the program's icon (a monitor sending a picture, on a rounded blue tile) as the two 8-bit RGBA PNG files
# that the program embeds: zorvane-app-64.png and zorvane-app-256.png. Run it again after changing the artwork.
import math
import os
import struct
import zlib

SS = 4  # samples per pixel along each axis


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def shade(u, v):
    """Colour of the unit point (u, v), as (r, g, b, a) in 0..1."""
    if not inside_round_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.22):
        return (0.0, 0.0, 0.0, 0.0)
    t = (u + v) / 2
    top = (0x3B / 255, 0x6F / 255, 0xF0 / 255)
    bottom = (0x6A / 255, 0x3D / 255, 0xE8 / 255)
    base = tuple(top[i] * (1 - t) + bottom[i] * t for i in range(3))
    white = (1.0, 1.0, 1.0, 1.0)
    # The monitor: a white frame around a dark screen, a neck and a foot.
    if inside_round_rect(u, v, 0.18, 0.22, 0.82, 0.66, 0.06):
        if inside_round_rect(u, v, 0.235, 0.275, 0.765, 0.605, 0.03):
            screen = (0x12 / 255, 0x1A / 255, 0x3A / 255)
            if inside_triangle(u, v, (0.44, 0.345), (0.44, 0.535), (0.60, 0.44)):
                return white
            return screen + (1.0,)
        return white
    if inside_round_rect(u, v, 0.455, 0.64, 0.545, 0.75, 0.0):
        return white
    if inside_round_rect(u, v, 0.33, 0.73, 0.67, 0.79, 0.03):
        return white
    return base + (1.0,)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type None
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    u = (px + (sx + 0.5) / SS) / size
                    v = (py + (sy + 0.5) / SS) / size
                    r, g, b, a = shade(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                colour = [acc[i] / acc[3] for i in range(3)]
            else:
                colour = [0.0, 0.0, 0.0]
            row += bytes(int(round(c * 255)) for c in colour) + bytes([int(round(alpha * 255))])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (64, 256):
        with open(os.path.join(here, f"zorvane-app-{size}.png"), "wb") as f:
            f.write(png(size, render(size)))
