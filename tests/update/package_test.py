#!/usr/bin/env python3
"""What `cmake --install` and `cpack -G DEB` make of the build: the layout desktops and the
self-updater expect, a desktop entry and AppStream metadata their validators accept, the crown
icon at every hicolor size, and a .deb with the right files and dependencies.

(bench/deb_install_check.sh installs that .deb into a clean Debian root and starts the app from
it; it downloads too much to run here.)
Usage: package_test.py --build BUILD"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None
APP_ID = "com.pelkoaudio.hub"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_pixels(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG without interlacing, as the icon
    script writes them (filter byte 0 on every row)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert (depth, colour) == (8, 6), "not 8-bit RGBA"
    raw = zlib.decompress(idat)
    stride = 1 + 4 * width
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pelko-package-")
        cls.prefix = os.path.join(cls.root, "prefix")
        subprocess.run(["cmake", "--install", ARGS.build, "--prefix", cls.prefix], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(ARGS.build, "CMakeCache.txt")) as cache:
            cls.version = re.search(r"^PELKO_VERSION:STRING=(.*)$", cache.read(), re.M).group(1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_programs_are_reached_through_the_current_tree(self):
        tree = self.path("libexec", "pelko-hub", self.version)
        self.assertEqual(os.readlink(self.path("libexec", "pelko-hub", "current")), self.version)
        self.assertEqual(os.readlink(self.path("bin", "pelko-hub")), "../libexec/pelko-hub/current/pelko-hub")
        self.assertEqual(os.path.realpath(self.path("bin", "pelko-hub")), os.path.join(os.path.realpath(tree), "pelko-hub"))
        for name in ("pelko-hub", "pelko-hub-webhost", "pelko-hub-inspect"):
            self.assertTrue(os.access(os.path.join(tree, name), os.X_OK), name)
        # Nothing else of the build (tests, services, benchmarks) is installed.
        installed = sorted(os.path.relpath(os.path.join(d, f), self.prefix) for d, _, fs in os.walk(self.prefix) for f in fs)
        self.assertEqual([p for p in installed if not p.startswith("share/")],
                         ["bin/pelko", "bin/pelko-hub", "libexec/pelko-hub/%s/pelko-hub" % self.version,
                          "libexec/pelko-hub/%s/pelko-hub-inspect" % self.version,
                          "libexec/pelko-hub/%s/pelko-hub-webhost" % self.version,
                          "libexec/pelko-hub/%s/version" % self.version,
                          "libexec/pelko-hub/%s/web-process/pelko-hub-web-process.so" % self.version])
        self.assertTrue(os.access(self.path("bin", "pelko"), os.X_OK))
        # The tree names its own version, which a release archive carries under its signature.
        with open(os.path.join(tree, "version")) as f:
            self.assertEqual(f.read(), self.version + "\n")

    def test_desktop_entry_handles_links_and_validates(self):
        entry = self.path("share", "applications", APP_ID + ".desktop")
        subprocess.run(["desktop-file-validate", entry], check=True)
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=pelko-hub %u", lines)
        self.assertIn("MimeType=x-scheme-handler/pelkohub;", lines)
        self.assertIn("Icon=" + APP_ID, lines)

    def test_appstream_metadata_validates(self):
        metainfo = self.path("share", "metainfo", APP_ID + ".metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(metainfo) as f:
            text = f.read()
        self.assertIn("<launchable type=\"desktop-id\">%s.desktop</launchable>" % APP_ID, text)
        self.assertIn("<release version=\"%s\"" % self.version, text)

    def test_crown_icon_at_every_size(self):
        svg = self.path("share", "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")
        with open(svg) as f:
            rects = re.findall(r'<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)" rx="([\d.]+)" fill="(#\w+)"', f.read())
        # A gold tile, its dark inside (1/24 of the size in), then the tray crown's five bars on
        # the 40 x 40 square (x, y, height; width 34/7, radius 17/7) drawn at 4/5 about its centre.
        bars = [(3, 413 / 30, 1751 / 105), (72 / 7, 2032 / 105, 2329 / 210), (123 / 7, 669 / 70, 731 / 35),
                (174 / 7, 2032 / 105, 2329 / 210), (225 / 7, 413 / 30, 1751 / 105)]
        at = lambda v: 20 + (v - 20) * 0.8
        edge = 40 / 24
        wanted = [((0, 0, 40, 40, 6), "#e9b45f"), ((edge, edge, 40 - 2 * edge, 40 - 2 * edge, 6 - edge), "#1a1612")]
        wanted += [((at(x), at(y), 0.8 * 34 / 7, 0.8 * h, 0.8 * 17 / 7), "#e9b45f") for x, y, h in bars]
        self.assertEqual(len(rects), len(wanted))
        for (x, y, w, h, rx, colour), (geometry, fill) in zip(rects, wanted):
            self.assertEqual(colour, fill)
            for got, want in zip((x, y, w, h, rx), geometry):
                self.assertAlmostEqual(float(got), want, places=3)

        for size in ICON_SIZES:
            png = self.path("share", "icons", "hicolor", "%dx%d" % (size, size), "apps", APP_ID + ".png")
            width, height, rows = png_pixels(png)
            self.assertEqual((width, height), (size, size))
            if size != 256:
                continue
            # At 256 px (6.4 per unit): the bars gold, the tile dark between and above them, the
            # edge gold, the rounded-off corner clear.
            def pixel(x, y):
                offset = int(x * 6.4) * 4
                return tuple(rows[int(y * 6.4)][offset:offset + 4])
            gold, dark = (0xe9, 0xb4, 0x5f, 255), (0x1a, 0x16, 0x12, 255)
            self.assertEqual(pixel(20, 20), gold)              # middle bar
            self.assertEqual(pixel(8.3, 22), gold)             # first bar
            self.assertEqual(pixel(11.3, 22), dark)            # gap between bars 1 and 2
            self.assertEqual(pixel(14.2, 18), dark)            # above the short bar 2
            self.assertEqual(pixel(20, 10), dark)              # above the middle bar
            self.assertEqual(pixel(20, 30), dark)              # below every bar
            self.assertEqual(pixel(20, 0.5), gold)             # the edge
            self.assertEqual(pixel(0.2, 0.2)[3], 0)            # rounded-off corner of the tile

    def test_debian_package_holds_the_install_and_its_dependencies(self):
        out = os.path.join(self.root, "deb")
        subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(ARGS.build, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        deb = os.path.join(out, "pelko-hub_%s_amd64.deb" % self.version)
        fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True, check=True).stdout
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        names = {d.strip().split()[0] for d in depends.split(",")}
        # Tools the app runs, and libraries dpkg-shlibdeps found in the programs (libseccomp2: the
        # inspect helper's system-call filter).
        for needed in ("xdg-utils", "bubblewrap", "xdg-dbus-proxy", "libarchive13", "libwebkit2gtk-4.1-0",
                       "libgtk-3-0", "libsecret-1-0", "libsodium23", "libcurl3-gnutls", "libplist3", "libnettle8",
                       "libc6", "libseccomp2"):
            self.assertIn(needed, names)
        # Archives, plug-ins' and the app's own, are unpacked in process: no archive tool is run.
        self.assertNotIn("libarchive-tools", names)
        self.assertIn("Package: pelko-hub", fields)
        self.assertIn("Version: " + self.version, fields)

        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
        for path in ("./usr/bin/pelko", "./usr/share/bash-completion/completions/pelko", "./usr/share/man/man1/pelko.1"):
            self.assertIn(path, listing)
        self.assertIn("./usr/bin/pelko-hub -> ../libexec/pelko-hub/current/pelko-hub", listing)
        self.assertIn("./usr/libexec/pelko-hub/current -> " + self.version, listing)
        for path in ("./usr/libexec/pelko-hub/%s/pelko-hub-webhost" % self.version,
                     "./usr/libexec/pelko-hub/%s/pelko-hub-inspect" % self.version,
                     "./usr/libexec/pelko-hub/%s/web-process/pelko-hub-web-process.so" % self.version,
                     "./usr/share/applications/%s.desktop" % APP_ID,
                     "./usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                     "./usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID):
            self.assertIn(path, listing)

    def test_pelko_has_its_manual_page_and_bash_completion(self):
        page = self.path("share", "man", "man1", "pelko.1")
        # groff's warnings (-ww) are the manual page's faults; -z renders to nothing.
        rendered = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        text = subprocess.run(["man", "-l", "-P", "cat", page], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="100")).stdout
        self.assertIn("Pelko Hub " + self.version, text)
        for status in ("0", "1", "2", "3", "4", "5", "6", "7", "8", "10", "130"):
            self.assertRegex(text, r"\n {7}%s {2,}[A-Za-z]" % status, "exit status %s is not documented" % status)
        completion = self.path("share", "bash-completion", "completions", "pelko")
        words = subprocess.run(["bash", "-c", 'source "$0"; COMP_WORDS=(pelko li); COMP_CWORD=1; _pelko; echo "${COMPREPLY[@]}"',
                                completion], capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(words, ["list"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
