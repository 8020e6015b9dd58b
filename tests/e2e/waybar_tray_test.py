#!/usr/bin/python3
"""The real app's crown in waybar's tray under sway (tests/e2e/with-sway.sh), as a user meets it:
seen in the bar, clicked with the mouse, its menu drawn by waybar and chosen from, the window
shown, closed by sway and brought back, and the app quit. A waybar restarted under the running
app shows the crown again.

Everything is seen and clicked on the Xvfb that sway's output fills (OUTER_DISPLAY): the crown is
found by its gold pixels in the bar, and waybar's menu by what changed on the screen when it
opened; its rows of text are matched, in order, with the labelled entries of the item's menu as
waybar reads it (dbusmenu's GetLayout). The app's own windows are looked up on sway's Xwayland.

Needs Debian's python3-gi, hence /usr/bin/python3.
Usage: waybar_tray_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import subprocess
import time
import unittest

import app_shell_test as shell
import desktop_test_support as desktop
import tray_screen
from signed_in_app import SignedInAppTest
from sni_watcher import Watcher

BAR_HEIGHT = 30   # waybar's height in with-sway.sh
WATCHER = "org.kde.StatusNotifierWatcher"


def wait_for(predicate, timeout=20.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


def on_screen(command, **kwargs):
    """Runs a command against the Xvfb that sway draws into (xdotool's clicks, import's shots)."""
    env = dict(os.environ, DISPLAY=os.environ["OUTER_DISPLAY"])
    return subprocess.run(command, env=env, check=True, **kwargs)


def crown_in_bar(png):
    return tray_screen.crown_in_strip(png, 0, BAR_HEIGHT)


def click_crown(test, button):
    """Clicks the crown in waybar's tray with a mouse button (1 left, 2 middle, 3 right), as a user
    would: found by its gold pixels in a screenshot, then clicked at their middle. Fails the test
    when the bar shows no crown. Returns the screenshot taken before the click."""
    shot = test.shot("before-click-%d.png" % button)
    found = crown_in_bar(shot)
    test.assertIsNotNone(found, "no crown in waybar's tray (see %s)" % shot)
    x, y = found
    on_screen(["xdotool", "mousemove", str(x), str(y), "click", str(button)])
    return shot


def middle_click_opens_the_window(test, app):
    """A middle click on the crown (waybar sends SecondaryActivate) shows the hidden window."""
    test.assertIsNone(app.window())
    click_crown(test, 2)
    test.assertTrue(wait_for(app.window, 10), "a middle click on the crown did not show the window")


class WaybarTrayTest(SignedInAppTest):
    NAME = "waybar"
    ANON_KEY = "waybar-e2e-key"

    def setUp(self):
        self.assertEqual(os.environ.get("XDG_CURRENT_DESKTOP"), "sway", "not in sway (run under with-sway.sh)")
        desktop.intern_window_manager_atoms()
        super().setUp()
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.bus = Watcher()   # only its calls: waybar owns the watcher name

    def tearDown(self):
        self.bus.close()
        super().tearDown()

    def shot(self, name):
        path = os.path.join(self.ARGS.shots, "%s-%s-%s" % (self.NAME, self._testMethodName, name))
        on_screen(["import", "-window", "root", path])
        return path

    def start_in_tray(self):
        """The app started at login (no window), once its crown shows in waybar's tray."""
        app = self.start_app(self.home, "--background")
        self.assertTrue(wait_for(lambda: app.loads >= 1, 30), "the page never loaded")
        self.assertTrue(wait_for(lambda: crown_in_bar(self.shot("tray.png")), 20),
                        "the crown never showed in waybar's tray")
        self.assertIsNone(app.window(), "a background start showed the window")
        return app

    def item(self):
        """The bus name of the one item waybar's watcher holds."""
        items = self.bus.watchers_items()
        self.assertEqual(len(items), 1, "waybar holds %r" % (items,))
        return items[0]

    def open_menu(self):
        """Right-clicks the crown; returns the labels of the entries waybar shows, paired with
        where each is on the screen."""
        labels = [text for _, text in self.bus.menu(self.item()) if text != "---"]
        before = self.before_menu = click_crown(self, 3)
        found = []
        def menu_shown():
            found[:] = tray_screen.menu_rows(before, self.shot("menu.png"))
            return len(found) == len(labels)
        self.assertTrue(wait_for(menu_shown, 10, 0.3),
                        "waybar's menu shows %d rows of text for the entries %r" % (len(found), labels))
        return list(zip(labels, found))

    def choose(self, label):
        entries = dict(self.open_menu())
        self.assertIn(label, entries)
        x, y = entries[label]
        on_screen(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def close_window(self):
        # What sway's kill binding does: WM_DELETE_WINDOW to the Xwayland window.
        subprocess.run(["swaymsg", "[title=\"^Pelko Hub$\"] kill"], check=True, stdout=subprocess.DEVNULL)

    def test_menu_opens_the_window_closing_hides_it_and_quit_ends_the_app(self):
        app = self.start_in_tray()
        entries = self.open_menu()
        self.assertEqual(entries[0][0], "Open Pelko Hub")
        self.assertEqual(entries[-1][0], "Quit Pelko Hub")
        # A click beside the menu closes it, choosing nothing.
        on_screen(["xdotool", "mousemove", "960", "700", "click", "1"])
        self.assertTrue(wait_for(lambda: not tray_screen.menu_rows(self.before_menu, self.shot("menu-closed.png")), 5),
                        "a click beside waybar's menu did not close it")
        self.assertFalse(wait_for(app.window, 3), "opening the menu showed the window")

        self.choose("Open Pelko Hub")
        self.assertTrue(wait_for(app.window, 10), "Open Pelko Hub did not show the window")
        # sway tiles the window under the bar: the page's gold is on the screen.
        self.assertTrue(wait_for(lambda: shell.gold_pixels(self.shot("window.png")) > 500, 10),
                        "the window does not show the page")

        self.close_window()
        self.assertTrue(wait_for(lambda: not app.window(), 10), "closing the window did not hide it")
        self.assertIsNone(app.proc.poll(), "closing the window ended the app although waybar shows the crown")
        self.assertTrue(crown_in_bar(self.shot("closed.png")), "the crown left the tray when the window closed")

        self.choose("Quit Pelko Hub")
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, 20), "Quit Pelko Hub did not end the app")
        self.assertEqual(app.proc.returncode, 0)
        self.assertTrue(wait_for(lambda: not crown_in_bar(self.shot("quit.png")), 10), "the crown stayed after Quit")

    def test_waybar_restarted_under_the_app_shows_the_crown_again(self):
        app = self.start_in_tray()
        waybar = watcher_pid()
        subprocess.run(["kill", str(waybar)], check=True)
        self.assertTrue(wait_for(lambda: not desktop.session_name_owned(WATCHER), 10), "waybar did not end")
        # sway takes the bar off the screen a moment after waybar let go of the watcher.
        self.assertTrue(wait_for(lambda: not crown_in_bar(self.shot("no-bar.png")), 10), "the crown stayed without waybar")

        subprocess.run(["swaymsg", "exec", os.environ["PELKO_WAYBAR_START"]], check=True, stdout=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: desktop.session_name_owned(WATCHER), 20), "waybar did not come back")
        self.assertTrue(wait_for(lambda: crown_in_bar(self.shot("restarted.png")), 20),
                        "the crown did not come back to the restarted waybar's tray")
        # The crown that came back is the live item: its menu still opens the window.
        self.choose("Open Pelko Hub")
        self.assertTrue(wait_for(app.window, 10), "Open Pelko Hub did not show the window after waybar restarted")

    @unittest.skip("the item does nothing on SecondaryActivate yet; on when a middle click opens the window")
    def test_middle_click_opens_the_window(self):
        middle_click_opens_the_window(self, self.start_in_tray())


def watcher_pid():
    """waybar's process: the owner of the watcher name."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + WATCHER],
                         capture_output=True, text=True, check=True).stdout
    return int(out.split()[-1])


if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    shell.ARGS = SignedInAppTest.ARGS
    unittest.main(argv=argv)
