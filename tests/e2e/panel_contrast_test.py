#!/usr/bin/python3
"""The crown in a real panel: Xfce's panel (xfce4-panel, whose systray takes StatusNotifierItems)
on backgrounds of several colours (Xfce's dark, a light grey, black, white, mid grey and waybar's
blue), the app started at login (--background). Each panel is photographed into the shots folder
(panel-dark.png, panel-light.png …), and the crown must stand out at 3:1 or more on each.

Run under scripts/with-display.sh (a private X server and session bus, so xfconf's settings are
the test's own), under tests/e2e/with-xfwm4.sh as on a whole Xfce desktop. Usage: panel_contrast_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop_test_support as desktop

ARGS = None
PANEL_HEIGHT = 32
PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="%s"/><value type="double" value="%s"/><value type="double" value="%s"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty"><property name="plugin-1" type="string" value="systray"/></property>
</channel>
"""


def start_panel(rgb):
    """Starts xfce4-panel along the top with only its systray, on a background of `rgb`, with its
    settings in this session's XDG_CONFIG_HOME (scripts/with-display.sh makes it the session's own)."""
    conf = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "xfce4-panel.xml"), "w") as f:
        f.write(PANEL_XML % ((PANEL_HEIGHT,) + tuple("%.4f" % (c / 255) for c in rgb)))
    return subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def luminance(rgb):
    def linear(v):
        s = v / 255.0
        return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def crown_contrast(pixels, background):
    """How well the icon drawn on a one-colour strip stands out: its two commonest colours (at a
    panel's size, the outline and the fill; edge pixels blend them with the panel) and the better
    of their contrasts against the panel, with the share of the icon's pixels those two colours
    cover."""
    counts = {}
    for row in pixels:
        for p in row:
            if max(abs(c - b) for c, b in zip(p, background)) > 24:
                counts[p] = counts.get(p, 0) + 1
    ink = sum(counts.values())
    main = sorted(counts, key=counts.get, reverse=True)[:2]
    if not main:
        return 1.0, 0, 0.0
    return max(contrast(c, background) for c in main), ink, sum(counts[c] for c in main) / ink


class PanelContrastTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pelko-panel-")
        self.processes = []

    def tearDown(self):
        for p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, args, env=None):
        p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def registered_items(self):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                              "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                              "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"],
                             capture_output=True, text=True).stdout
        return out.count("org.kde.StatusNotifierItem-")

    def test_the_crown_stands_out_on_panels_of_any_colour(self):
        panels = [("dark", (0x34, 0x34, 0x34)), ("light", (0xed, 0xed, 0xed)), ("black", (0, 0, 0)),
                  ("white", (0xff, 0xff, 0xff)), ("grey", (0x80, 0x80, 0x80)), ("blue", (0x29, 0x80, 0xb9))]
        self.processes.append(start_panel(panels[0][1]))
        self.assertTrue(desktop.wait_for(lambda: desktop.session_name_owned("org.kde.StatusNotifierWatcher"), 20, 0.2),
                        "the panel's tray never came up")

        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.start([os.path.join(ARGS.bin, "pelko-hub"), "--background"], env=desktop.private_env(home))
        self.assertTrue(desktop.wait_for(lambda: self.registered_items() == 1, 20, 0.2), "the crown never reached the tray")

        for name, colour in panels:
            with self.subTest(panel=name):
                subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/background-rgba",
                                "-t", "double", "-s", "%.4f" % (colour[0] / 255), "-t", "double", "-s", "%.4f" % (colour[1] / 255),
                                "-t", "double", "-s", "%.4f" % (colour[2] / 255), "-t", "double", "-s", "1"], check=True)
                time.sleep(2.0)   # the panel redraws
                shot = os.path.join(ARGS.shots, "panel-%s.png" % name)
                subprocess.run(["import", "-window", "root", "-crop", "400x%d+0+0" % PANEL_HEIGHT, "+repage", shot], check=True)
                width, height, data = desktop.read_rgb(shot)
                pixels = [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]
                # The panel's own colour is what most of the strip shows.
                counts = {}
                for row in pixels:
                    for p in row:
                        counts[p] = counts.get(p, 0) + 1
                background = max(counts, key=counts.get)
                self.assertLess(max(abs(a - b) for a, b in zip(background, colour)), 8, "the panel is not %s: %r" % (name, background))
                ratio, ink, share = crown_contrast(pixels, background)
                self.assertGreater(ink, 40, "no crown on the %s panel (see %s)" % (name, shot))
                self.assertGreater(share, 0.5, "the crown's main colours are only %.0f%% of it" % (100 * share))
                self.assertGreaterEqual(ratio, 3.0, "the crown stands out at %.2f:1 on the %s panel (see %s)" % (ratio, name, shot))
                print("%s panel: the crown stands out at %.2f:1" % (name, ratio))


if __name__ == "__main__":
    ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
