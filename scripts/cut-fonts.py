#!/usr/bin/python3
"""Cut the page's two font files from Debian's fonts-inter.

Writes resources/fonts/Inter.woff2 (Latin) and resources/fonts/InterExt.woff2
(extended Latin) with the unicode ranges the page's @font-face rules declare.

The source is Debian's fonts-inter-variable: Inter's upright variable font,
one weight axis from 100 to 900, so each file holds every weight the page uses
and the browser never fakes bold. (fonts-inter has only static faces; cutting
one of them, as this script once did, leaves the bolder weights synthesised.)

Needs fonts-inter-variable, python3-fonttools and python3-brotli (Debian). Usage:
    /usr/bin/python3 scripts/cut-fonts.py [SOURCE.ttf]
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "resources", "fonts")
SOURCE = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf"
WEIGHTS = (100, 900)   # the wght axis of SOURCE; the page's @font-face rules declare the same range

LATIN = ("U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,"
         "U+0329,U+2000-206F,U+2074,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD")
LATIN_EXT = ("U+0100-02AF,U+0304,U+0308,U+0329,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,"
             "U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF")


def codepoints(ranges):
    out = set()
    for part in ranges.split(","):
        part = part.strip().upper().removeprefix("U+")
        lo, _, hi = part.partition("-")
        out.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return sorted(out)


def cut(source, ranges, dest):
    font = TTFont(source, recalcTimestamp=False)   # same source, same bytes
    axes = {a.axisTag: (a.minValue, a.maxValue) for a in font["fvar"].axes} if "fvar" in font else {}
    if axes.get("wght") != WEIGHTS:
        sys.exit(f"{source}: weight axis {axes.get('wght')}, not {WEIGHTS}")
    opts = subset.Options()
    opts.flavor = "woff2"
    opts.layout_features = ["kern", "liga", "calt", "ccmp", "locl", "mark", "mkmk",
                            "tnum", "case", "frac", "sups", "subs"]
    opts.name_IDs = [0, 1, 2, 3, 4, 5, 6]   # keep the licence-relevant names, drop the rest
    opts.hinting = False                    # the page is drawn at screen sizes with AA
    opts.notdef_outline = True
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=codepoints(ranges))
    sub.subset(font)
    font.flavor = "woff2"
    font.save(dest)
    kept = len(font.getBestCmap())
    print(f"{os.path.relpath(dest, ROOT)}: {kept} characters, weights {WEIGHTS[0]}-{WEIGHTS[1]}, {os.path.getsize(dest)} bytes")


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    if not os.path.exists(source):
        sys.exit(f"{source} not found: apt-get install fonts-inter-variable")
    os.makedirs(OUT, exist_ok=True)
    cut(source, LATIN, os.path.join(OUT, "Inter.woff2"))
    cut(source, LATIN_EXT, os.path.join(OUT, "InterExt.woff2"))


if __name__ == "__main__":
    main()
