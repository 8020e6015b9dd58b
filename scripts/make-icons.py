#!/usr/bin/env python3
"""Draws the crown (the tray icon's five rounded bars on a 40 x 40 square) as the app's icon:
resources/icons/scalable/com.pelkoaudio.hub.svg and a PNG per hicolor size: the app's gold crown on
a dark tile edged in gold, as the tray's pixmap draws it (CrownIcon), so it stands out on bars and
docks of any colour; and
com.pelkoaudio.hub-symbolic.svg, one flat colour that panels recolour to their own foreground.
No dependencies: the PNGs are rasterised here with 8 x 8 samples per pixel, so they match the
SVG's geometry. Run it again only if the drawing changes; its output is committed."""
import os
import struct
import zlib
from fractions import Fraction as F

NAME = "com.pelkoaudio.hub"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
WIDTH = F(34, 7)
RADIUS = F(17, 7)
BOTTOM = F(6393, 210)
# x, y, height of each bar on the 40-pixel square; all share WIDTH and end at BOTTOM.
BARS = [(F(3), F(413, 30), F(1751, 105)),
        (F(72, 7), F(2032, 105), F(2329, 210)),
        (F(123, 7), F(669, 70), F(731, 35)),
        (F(174, 7), F(2032, 105), F(2329, 210)),
        (F(225, 7), F(413, 30), F(1751, 105))]
GOLD = (0xE9, 0xB4, 0x5F)
TILE = (0x1A, 0x16, 0x12)
# The crown is drawn at this share of its size, centred on the tile, inside the tile's gold edge.
CROWN_SCALE = F(4, 5)
TILE_CORNER = 6
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "icons")


def edge(size):
    """The gold edge's width on the 40-unit square: a whole pixel at tray sizes, where a thinner
    one blends into the bar, and a 24th of the size above."""
    return 40 * max(1, size / 24) / size


def crown_bars():
    """x, y, width, height, corner radius of each bar, scaled about the square's centre."""
    at = lambda v: 20 + (v - 20) * CROWN_SCALE
    return [(at(x), at(y), WIDTH * CROWN_SCALE, h * CROWN_SCALE, RADIUS * CROWN_SCALE) for x, y, h in BARS]


def rect(x, y, w, h, r, fill):
    return ('  <rect x="%.4f" y="%.4f" width="%.4f" height="%.4f" rx="%.4f" fill="%s"/>'
            % (x, y, w, h, r, fill))


def colour(rgb):
    return "#%02x%02x%02x" % rgb


def svg():
    e = edge(40)
    shapes = [rect(0, 0, 40, 40, TILE_CORNER, colour(GOLD)),
              rect(e, e, 40 - 2 * e, 40 - 2 * e, max(0, TILE_CORNER - e), colour(TILE))]
    shapes += [rect(x, y, w, h, r, colour(GOLD)) for x, y, w, h, r in crown_bars()]
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">\n'
            '%s\n</svg>\n' % "\n".join(shapes))


def symbolic_svg():
    # Symbolic icons are drawn in one grey that the desktop replaces with its foreground colour:
    # the crown alone, as large as the square allows.
    bars = "\n".join(rect(x, y, WIDTH, h, RADIUS, "#bebebe") for x, y, h in BARS)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 40 40">\n'
            '%s\n</svg>\n' % bars)


def in_rounded(px, py, x, y, w, h, r):
    if not (x <= px <= x + w and y <= py <= y + h):
        return False
    # Distance to the nearest corner centre decides only in the corner squares.
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def png(size):
    samples = 8
    scale = 40.0 / size
    e = float(edge(size))
    bars = [tuple(float(v) for v in bar) for bar in crown_bars()]
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            gold = dark = 0
            for sj in range(samples):
                for si in range(samples):
                    px, py = (i + (si + 0.5) / samples) * scale, (j + (sj + 0.5) / samples) * scale
                    if not in_rounded(px, py, 0, 0, 40, 40, TILE_CORNER):
                        continue
                    if (not in_rounded(px, py, e, e, 40 - 2 * e, 40 - 2 * e, max(0, TILE_CORNER - e))
                            or any(in_rounded(px, py, *bar) for bar in bars)):
                        gold += 1
                    else:
                        dark += 1
            ink = gold + dark
            rgb = [round((g * gold + d * dark) / ink) if ink else 0 for g, d in zip(GOLD, TILE)]
            row += bytes(rgb + [round(255 * ink / (samples * samples))])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    os.makedirs(os.path.join(OUT, "scalable"), exist_ok=True)
    with open(os.path.join(OUT, "scalable", NAME + ".svg"), "w") as f:
        f.write(svg())
    with open(os.path.join(OUT, "scalable", NAME + "-symbolic.svg"), "w") as f:
        f.write(symbolic_svg())
    for size in SIZES:
        os.makedirs(os.path.join(OUT, str(size)), exist_ok=True)
        with open(os.path.join(OUT, str(size), NAME + ".png"), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
