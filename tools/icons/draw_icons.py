#!/usr/bin/env python3
"""Draws the window's built-in icons: 48 x 48 straight-alpha RGBA, 9216 raw bytes each.

Run from the repository root: tools/icons/draw_icons.py src/app/ui/theme/icons
Each glyph is a few distance-field shapes, so edges come out anti-aliased without a drawing library.
"""
import math
import os
import sys

SIZE = 48


def rgb(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255)


# Signed distances in pixels: negative inside.
def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2


def seg_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def line(points, w):
    def d(x, y):
        return min(seg_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1)) - w / 2
    return d


def box(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return d


def outline(shape, w):
    return lambda x, y: abs(shape(x, y)) - w / 2


def arc(cx, cy, r, w, a0, a1):
    """An arc from angle a0 to a1 in degrees (0 right, 90 down), round ends."""
    ends = [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))) for a in (a0, a1)]

    def d(x, y):
        a = math.degrees(math.atan2(y - cy, x - cx))
        for turn in (-360, 0, 360):
            if a0 <= a + turn <= a1:
                return abs(math.hypot(x - cx, y - cy) - r) - w / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - w / 2
    return d


def polygon(points):
    def d(x, y):
        inside = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        edge = min(seg_distance(x, y, *points[i], *points[(i + 1) % n]) for i in range(n))
        return -edge if inside else edge
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def minus(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def broadcast(cx, cy, radii, w):
    parts = []
    for r in radii:
        parts.append(arc(cx, cy, r, w, -40, 40))
        parts.append(arc(cx, cy, r, w, 140, 220))
    return union(*parts)


def laptop_with_arrow():
    screen = outline(box(10, 9, 38, 30, 2), 3)
    base = line([(4, 36), (44, 36)], 4)
    shaft = arc(29, 28, 9, 3, 180, 265)
    head = polygon([(27, 14.5), (34, 19), (27, 23.5)])
    return union(screen, base, shaft, head)


def speaker(waves):
    body = polygon([(8, 18), (16, 18), (26, 9), (26, 39), (16, 30), (8, 30)])
    return union(body, *[arc(26, 24, r, 3.5, -45, 45) for r in waves])


def gear():
    body = minus(disc(24, 24, 14), disc(24, 24, 6))
    teeth = [line([(24 + 12 * math.cos(a), 24 + 12 * math.sin(a)), (24 + 19 * math.cos(a), 24 + 19 * math.sin(a))], 6)
             for a in (i * math.pi / 4 for i in range(8))]
    return minus(union(body, *teeth), disc(24, 24, 6))


ICONS = {
    "obs": [(0xADC6FF, union(disc(24, 24, 5), broadcast(24, 24, (12, 19), 3.5)))],
    "key": [(0xADC6FF, union(ring(15, 24, 8, 4), line([(23, 24), (42, 24)], 4), line([(35, 24), (35, 31)], 4),
                             line([(41, 24), (41, 30)], 4)))],
    "tune": [(0xC2C6D6, union(line([(8, 14), (40, 14)], 3), line([(8, 24), (40, 24)], 3), line([(8, 34), (40, 34)], 3),
                              disc(16, 14, 4.5), disc(31, 24, 4.5), disc(20, 34, 4.5)))],
    "stop": [(0xFFFFFF, union(ring(24, 24, 18, 4), box(16, 16, 32, 32, 2)))],
    "info": [(0xADC6FF, union(ring(24, 24, 18, 4), disc(24, 15, 2.8), line([(24, 21), (24, 33)], 4)))],
    "stats": [(0xADC6FF, union(line([(5, 31), (12, 20), (19, 26), (27, 13)], 3.5), ring(32, 30, 7, 3.5),
                               line([(37.5, 35.5), (43, 41)], 4.5)))],
    "share": [(0x00285D, laptop_with_arrow())],
    "leave": [(0x8C909F, union(line([(20, 8), (8, 8), (8, 40), (20, 40)], 4), line([(18, 24), (40, 24)], 4),
                               line([(32, 16), (40, 24), (32, 32)], 4)))],
    "audio": [(0x4EDEA3, speaker((10,)))],
    "close": [(0x8C909F, union(line([(12, 12), (36, 36)], 4), line([(36, 12), (12, 36)], 4)))],
    "check": [(0xADC6FF, disc(24, 24, 20)), (0x002E6A, line([(14, 24), (21, 31), (34, 17)], 4.5))],
    "start": [(0x00285D, union(line([(24, 20), (24, 42)], 4), line([(16, 42), (32, 42)], 4), disc(24, 17, 3.5),
                               broadcast(24, 17, (9, 16), 3.5)))],
    "source": [(0xADC6FF, laptop_with_arrow())],
    "window": [(0x8C909F, union(outline(box(6, 8, 42, 40, 3), 3.5), line([(6, 17), (42, 17)], 3), box(10, 10, 20, 17)))],
    "camera": [(0xADC6FF, union(box(5, 14, 32, 34, 4), polygon([(31, 24), (43, 15), (43, 33)])))],
    "speaker": [(0xC2C6D6, speaker((9, 16)))],
    "monitor": [(0x00285D, union(outline(box(6, 8, 42, 32, 2), 3.5), line([(24, 32), (24, 39)], 4),
                                 line([(15, 40), (33, 40)], 4)))],
    "settings": [(0xC2C6D6, gear())],
    "audience": [(0xADC6FF, union(disc(16, 16, 6), disc(32, 16, 6), arc(16, 38, 11, 4, 200, 340),
                                  arc(32, 38, 11, 4, 200, 340)))],
    "analytics": [(0xC2C6D6, union(outline(box(6, 6, 42, 42, 4), 3.5), line([(16, 34), (16, 26)], 4.5),
                                   line([(24, 34), (24, 16)], 4.5), line([(32, 34), (32, 22)], 4.5)))],
    # The participants sidebar's icons.
    "eye": [(0x34D399, union(minus(union(arc(24, 34, 20, 3.5, 218, 322), arc(24, 14, 20, 3.5, 38, 142)),
                                   disc(24, 24, 0)), disc(24, 24, 6)))],
    "web": [(0x93C5FD, union(ring(24, 24, 17, 3.5), line([(7, 24), (41, 24)], 3), line([(24, 7), (24, 41)], 3),
                             arc(24, 24, 8, 3, -90, 90), arc(24, 24, 8, 3, 90, 270)))],
    "whip": [(0xD8B4FE, union(polygon([(10, 12), (34, 24), (10, 36)]), line([(36, 12), (36, 36)], 4)))],
    "guest": [(0xFBBF24, union(disc(24, 16, 8), arc(24, 42, 15, 4.5, 200, 340)))],
    "people": [(0xCBD5E1, union(disc(17, 17, 6.5), disc(32, 19, 5.5), arc(17, 40, 12, 4, 200, 340),
                                arc(33, 40, 10, 3.5, 220, 340)))],
    "expand": [(0xCBD5E1, union(line([(18, 12), (30, 24), (18, 36)], 4.5)))],
    "collapse": [(0xCBD5E1, union(line([(30, 12), (18, 24), (30, 36)], 4.5)))],
    "screen": [(0x93C5FD, union(outline(box(6, 9, 42, 33, 3), 4), line([(24, 33), (24, 39)], 4),
                                line([(15, 40), (33, 40)], 4)))],
    "screenWhip": [(0xD8B4FE, union(outline(box(6, 9, 42, 33, 3), 4), line([(24, 33), (24, 39)], 4),
                                    line([(15, 40), (33, 40)], 4), polygon([(20, 15), (30, 21), (20, 27)])))],
    "qualityBlue": [(0x93C5FD, union(box(8, 28, 15, 40, 1.5), box(20, 19, 27, 40, 1.5), box(32, 9, 39, 40, 1.5)))],
    # The watched-stream heads-up display's icons, white: they sit on dark glass.
    "pip": [(0xFFFFFF, union(outline(box(5, 9, 43, 39, 3), 3.5), box(24, 24, 39, 35, 2)))],
    "hide": [(0xFFFFFF, union(minus(union(arc(24, 34, 20, 3.5, 218, 322), arc(24, 14, 20, 3.5, 38, 142)),
                                    disc(24, 24, 0)), disc(24, 24, 5.5), line([(9, 39), (39, 9)], 4)))],
    "clip": [(0xFFFFFF, union(outline(box(5, 12, 33, 36, 3), 3.5), polygon([(33, 24), (44, 15), (44, 33)]),
                              disc(15, 24, 3.5)))],
    "volume": [(0xFFFFFF, speaker((9, 16)))],
    "signal": [(0xFFFFFF, union(box(6, 30, 14, 42, 2), box(20, 20, 28, 42, 2), box(34, 8, 42, 42, 2)))],
    "compress": [(0xFFFFFF, union(line([(6, 18), (18, 18), (18, 6)], 4), line([(30, 6), (30, 18), (42, 18)], 4),
                                  line([(6, 30), (18, 30), (18, 42)], 4), line([(30, 42), (30, 30), (42, 30)], 4)))],
    "fullscreen": [(0xFFFFFF, union(line([(6, 18), (6, 6), (18, 6)], 4), line([(30, 6), (42, 6), (42, 18)], 4),
                                    line([(6, 30), (6, 42), (18, 42)], 4), line([(30, 42), (42, 42), (42, 30)], 4)))],
}


def render(layers):
    out = bytearray(SIZE * SIZE * 4)
    for y in range(SIZE):
        for x in range(SIZE):
            r = g = b = a = 0.0
            for colour, shape in layers:
                coverage = max(0.0, min(1.0, 0.5 - shape(x + 0.5, y + 0.5)))
                if coverage == 0:
                    continue
                cr, cg, cb = rgb(colour)
                # "Over", in straight alpha.
                na = coverage + a * (1 - coverage)
                r = (cr * coverage + r * a * (1 - coverage)) / na
                g = (cg * coverage + g * a * (1 - coverage)) / na
                b = (cb * coverage + b * a * (1 - coverage)) / na
                a = na
            i = (y * SIZE + x) * 4
            if a > 0:
                out[i:i + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
    return bytes(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    only = set(sys.argv[2:])
    os.makedirs(folder, exist_ok=True)
    for name, layers in ICONS.items():
        if only and name not in only:
            continue
        data = render(layers)
        assert len(data) == 9216
        with open(os.path.join(folder, name + ".rgba"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
