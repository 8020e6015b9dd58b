#!/usr/bin/env python3
"""Draws the crown (the tray icon's five rounded bars on a 40 x 40 square) as the app's icon:
resources/icons/scalable/com.pelkoaudio.hub.svg and a PNG per hicolor size, in the app's gold with
a thin dark outline, so it holds on dark and light panels and docks alike; and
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
DARK = (0x0B, 0x0B, 0x0E)
# Half the outline's width on the 40-pixel square: the outline straddles each bar's edge, as the
# tray's pixmap draws it (CrownIcon).
RIM = F(3, 5)
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "icons")


def rects(grow, fill):
    return "\n".join(
        '  <rect x="%.4f" y="%.4f" width="%.4f" height="%.4f" rx="%.4f" fill="%s"/>'
        % (x - grow, y - grow, WIDTH + 2 * grow, h + 2 * grow, RADIUS + grow, fill) for x, y, h in BARS)


def svg():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">\n'
            '%s\n%s\n</svg>\n' % (rects(RIM, "#%02x%02x%02x" % DARK), rects(-RIM, "#%02x%02x%02x" % GOLD)))


def symbolic_svg():
    # Symbolic icons are drawn in one grey that the desktop replaces with its foreground colour.
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 40 40">\n'
            '%s\n</svg>\n' % rects(0, "#bebebe"))


def inside(px, py, grow=0):
    for x, y, h in BARS:
        x, y, h = float(x) - grow, float(y) - grow, float(h) + 2 * grow
        w, r = float(WIDTH) + 2 * grow, float(RADIUS) + grow
        if not (x <= px <= x + w and y <= py <= y + h):
            continue
        # Distance to the nearest corner centre decides only in the corner squares.
        cx = min(max(px, x + r), x + w - r)
        cy = min(max(py, y + r), y + h - r)
        if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
            return True
    return False


def png(size):
    samples = 8
    scale = 40.0 / size
    # At small sizes the outline stays a whole pixel wide, or a panel's scaling washes it out.
    rim = max(float(RIM), 0.5 * scale)
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            gold = dark = 0
            for sj in range(samples):
                for si in range(samples):
                    px, py = (i + (si + 0.5) / samples) * scale, (j + (sj + 0.5) / samples) * scale
                    if inside(px, py, -rim):
                        gold += 1
                    elif inside(px, py, rim):
                        dark += 1
            ink = gold + dark
            colour = [round((g * gold + d * dark) / ink) if ink else 0 for g, d in zip(GOLD, DARK)]
            row += bytes(colour + [round(255 * ink / (samples * samples))])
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
