#!/usr/bin/env python3
"""Draws the crown (the tray icon's five rounded bars on a 40 x 40 square) as the app's icon:
resources/icons/scalable/com.pelkoaudio.hub.svg and a PNG per hicolor size. No dependencies: the
PNGs are rasterised here with 16 x 16 samples per pixel, so they match the SVG's geometry.
Run it again only if the drawing changes; its output is committed."""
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
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "icons")


def svg():
    rects = "\n".join(
        '  <rect x="%.4f" y="%.4f" width="%.4f" height="%.4f" rx="%.4f"/>' % (x, y, WIDTH, h, RADIUS)
        for x, y, h in BARS)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">\n'
            '<g fill="#000000">\n%s\n</g>\n</svg>\n' % rects)


def inside(px, py):
    for x, y, h in BARS:
        x, y, h, w, r = float(x), float(y), float(h), float(WIDTH), float(RADIUS)
        if not (x <= px <= x + w and y <= py <= y + h):
            continue
        # Distance to the nearest corner centre decides only in the corner squares.
        cx = min(max(px, x + r), x + w - r)
        cy = min(max(py, y + r), y + h - r)
        if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
            return True
    return False


def png(size):
    samples = 16
    scale = 40.0 / size
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            hits = 0
            for sj in range(samples):
                for si in range(samples):
                    if inside((i + (si + 0.5) / samples) * scale, (j + (sj + 0.5) / samples) * scale):
                        hits += 1
            row += bytes((0, 0, 0, round(255 * hits / (samples * samples))))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    os.makedirs(os.path.join(OUT, "scalable"), exist_ok=True)
    with open(os.path.join(OUT, "scalable", NAME + ".svg"), "w") as f:
        f.write(svg())
    for size in SIZES:
        os.makedirs(os.path.join(OUT, str(size)), exist_ok=True)
        with open(os.path.join(OUT, str(size), NAME + ".png"), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
