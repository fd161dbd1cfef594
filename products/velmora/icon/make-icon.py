#!/usr/bin/env python3
"""Draws the window icon: a rounded tile with a keyboard and an eighth note.

Usage: make-icon.py OUT.png [SIZE]. Pure Python (zlib only), 4 × 4 supersampled.
"""
import math
import struct
import sys
import zlib


def rounded_box(x, y, x0, y0, x1, y1, r):
    """True when (x, y) lies in the box with corner radius r."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(x, y, cx, cy, rx, ry, angle):
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u = (dx * c + dy * s) / rx
    v = (-dx * s + dy * c) / ry
    return u * u + v * v <= 1.0


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


TOP = (88, 96, 232)      # indigo
BOTTOM = (38, 168, 190)  # teal
WHITE = (250, 250, 252)
INK = (30, 34, 60)


def sample(x, y):
    """Colour (r, g, b, a) of the unit-square point (x, y); None outside the tile."""
    if not rounded_box(x, y, 0.04, 0.04, 0.96, 0.96, 0.2):
        return None
    colour = lerp(TOP, BOTTOM, (x * 0.3 + y * 0.7))
    # Keyboard: four white keys across the lower part, three black keys over them.
    k0, k1, kt, kb = 0.16, 0.84, 0.60, 0.84
    if kt <= y <= kb and k0 <= x <= k1:
        w = (k1 - k0) / 4
        i = min(int((x - k0) / w), 3)
        left = k0 + i * w
        if rounded_box(x, y, left + 0.008, kt, left + w - 0.008, kb, 0.02):
            colour = WHITE
        for j in (1, 2, 3):
            bx = k0 + j * w
            if rounded_box(x, y, bx - 0.035, kt - 0.001, bx + 0.035, kt + 0.14, 0.012):
                colour = INK
    # Eighth note above the keys.
    if ellipse(x, y, 0.43, 0.44, 0.095, 0.068, -0.45):
        colour = WHITE
    if 0.505 <= x <= 0.535 and 0.16 <= y <= 0.44:
        colour = WHITE
    # The flag: a band curving down and to the right from the top of the stem.
    t = (y - 0.16) / 0.16
    if 0.0 <= t <= 1.0:
        edge = 0.535 + 0.13 * math.sin(t * math.pi * 0.8)
        if 0.52 <= x <= edge and y <= 0.16 + 0.16 * (1.0 - 0.4 * (x - 0.535) / 0.13):
            colour = WHITE
    return colour + (255,)


def draw(size):
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    c = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is None:
                        continue
                    a = c[3] / 255.0
                    for i in range(3):
                        acc[i] += c[i] * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    with open(out, "wb") as f:
        f.write(png(size, draw(size)))


if __name__ == "__main__":
    main()
