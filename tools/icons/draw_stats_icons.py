#!/usr/bin/env python3
"""Draws the statistics views' icons the same way as draw_icons.py: 48 x 48 straight-alpha RGBA, 9216 bytes each.

Run from the repository root: tools/icons/draw_stats_icons.py src/app/ui/stats/icons
They are drawn white or in their own colours; the painter tints them.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_icons import arc, box, disc, line, minus, outline, polygon, render, ring, union  # noqa: E402

ICONS = {
    "copy": [(0xFFFFFF, union(outline(box(16, 16, 40, 42, 3), 3.5), line([(10, 34), (8, 34), (8, 8), (32, 8), (32, 10)], 3.5)))],
    "close": [(0xFFFFFF, union(line([(12, 12), (36, 36)], 4), line([(36, 12), (12, 36)], 4)))],
    "target": [(0xFFFFFF, union(ring(24, 24, 17, 3.5), ring(24, 24, 9, 3.5), disc(24, 24, 3)))],
    "chevron": [(0xFFFFFF, line([(12, 18), (24, 30), (36, 18)], 4.5))],
    "restart": [(0xFFFFFF, union(arc(24, 25, 14, 4, -150, 150), polygon([(4, 12), (18, 12), (11, 24)])))],
    "warning": [(0xFFFFFF, minus(polygon([(24, 5), (44, 41), (4, 41)]),
                                 union(line([(24, 17), (24, 29)], 4), disc(24, 35, 2.5))))],
    "download": [(0xADC6FF, union(line([(24, 6), (24, 30)], 4), line([(14, 21), (24, 31), (34, 21)], 4),
                                  line([(8, 32), (8, 40), (40, 40), (40, 32)], 4)))],
    "diagnostic": [(0xADC6FF, union(line([(4, 26), (14, 26), (19, 14), (27, 36), (32, 22), (44, 22)], 3.5)))],
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    for name, layers in ICONS.items():
        data = render(layers)
        assert len(data) == 9216
        with open(os.path.join(folder, name + ".rgba"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
