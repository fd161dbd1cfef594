#!/usr/bin/env python3
"""Writes a small OpenType font with CFF outlines and glyphs at private-use code points.

Usage: make_pua_cff_font.py OUT.otf
U+E050 is a tall bar (600 units wide), U+E062 a square (400 wide), U+E0A4 a disc-like
octagon (300 wide); the em is 1000 units.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen


def box(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x1, y0))
    pen.lineTo((x1, y1))
    pen.lineTo((x0, y1))
    pen.closePath()


def octagon(pen, cx, cy, r):
    k = r * 0.41
    pts = [(cx - k, cy - r), (cx + k, cy - r), (cx + r, cy - k), (cx + r, cy + k),
           (cx + k, cy + r), (cx - k, cy + r), (cx - r, cy + k), (cx - r, cy - k)]
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def main():
    out = sys.argv[1]
    glyphs = {".notdef": (500, None), "bar": (600, lambda p: box(p, 100, -200, 500, 800)),
              "square": (400, lambda p: box(p, 50, 0, 350, 300)),
              "disc": (300, lambda p: octagon(p, 150, 150, 120))}
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(list(glyphs))
    fb.setupCharacterMap({0xE050: "bar", 0xE062: "square", 0xE0A4: "disc"})
    charstrings = {}
    for name, (advance, draw) in glyphs.items():
        pen = T2CharStringPen(advance, None)
        if draw:
            draw(pen)
        charstrings[name] = pen.getCharString()
    fb.setupCFF("VelmoraPuaTest", {"FullName": "Velmora PUA Test"}, charstrings, {})
    fb.setupHorizontalMetrics({name: (adv, 0) for name, (adv, _) in glyphs.items()})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Velmora PUA Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main()
