#!/usr/bin/env python3
"""The real app under the test's X server, as a user meets it: the window with the page, a second
launch, closing and reopening, a background start, and the web host helper dying.

Runs with a temporary HOME and XDG folders, so it never touches the real user's files.
Usage: app_shell_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import desktop_test_support as desktop
from desktop_test_support import all_windows, visible_windows

ARGS = None


def wait_for(predicate, timeout=20.0, step=0.1):
    return desktop.wait_for(predicate, timeout, step)


def children(pid, pattern):
    out = subprocess.run(["pgrep", "-P", str(pid), "-f", pattern], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


def count_pixels(png, test, crop=None):
    """How many pixels of a screenshot (or of a crop "WxH+X+Y" of it) pass test(r, g, b)."""
    width, height, data = desktop.read_rgb(png, crop)
    return sum(1 for i in range(0, width * height * 3, 3) if test(data[i], data[i + 1], data[i + 2]))


def gold_pixels(png):
    """The page's gold accent (the sign-in button, the crown) on screen."""
    return count_pixels(png, lambda r, g, b: r > 200 and 140 < g < 200 and b < 130)


def typed_pixels(png, window):
    """Near-white text in the sign-in form's e-mail field (its placeholder is grey), for a window
    of the app's initial 1440x900 at the given X geometry."""
    x, y = window
    return count_pixels(png, lambda r, g, b: min(r, g, b) > 225, crop="400x70+%d+%d" % (x + 520, y + 415))


def window_origin(window):
    return desktop.window_geometry(window)[:2]


class App(desktop.App):
    """One running app with its own HOME; its standard error is collected for page-load lines."""

    def __init__(self, home, *args):
        # Nothing listens here: the page comes up signed out, which is all this test needs.
        super().__init__(ARGS.bin, home, {"PELKO_HUB_SITE_URL": "http://127.0.0.1:9/site",
                                          "PELKO_HUB_AUTH_URL": "http://127.0.0.1:9/auth"}, *args)

    def helper(self):
        found = children(self.proc.pid, "pelko-hub-webhost")
        return found[0] if found else None


class AppCase(unittest.TestCase):
    """Runs apps with a throw-away HOME and stops them after each test."""

    def setUp(self):
        desktop.intern_window_manager_atoms()
        self.home = tempfile.mkdtemp(prefix="pelko-e2e-")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args):
        app = App(self.home, *args)
        self.apps.append(app)
        return app


class AppShellTest(AppCase):
    def spy_on_managed_windows(self):
        """Under a window manager, a process that prints each change of the list of windows it
        manages (_NET_CLIENT_LIST), and the windows already on that list (a panel's, say); None
        on a bare display."""
        if subprocess.run(["wmctrl", "-m"], capture_output=True).returncode != 0:
            return None
        spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], stdout=subprocess.PIPE, text=True)
        # Its first line, the list as it is now: it listens from here on.
        spy.already = set(re.findall(r"0x[0-9a-f]+", spy.stdout.readline()))
        return spy

    def screenshot(self, name):
        return desktop.screenshot(os.path.join(ARGS.shots, name))

    def typed_gain(self, window, text, shot):
        """Types text and returns how many more typed-text pixels the e-mail field shows than
        before (its caret is white too, hence the comparison)."""
        before = typed_pixels(self.screenshot("before-%s.png" % shot), window_origin(window))
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
        time.sleep(0.5)
        return typed_pixels(self.screenshot("%s.png" % shot), window_origin(window)) - before

    def test_window_second_launch_close_and_reopen(self):
        app = self.start()
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        self.assertTrue(wait_for(visible_windows), "no visible main window")
        window = visible_windows()[0]

        # The page is drawn inside the window: its gold accent is on screen.
        time.sleep(1.0)
        self.assertGreater(gold_pixels(self.screenshot("launch.png")), 500)

        # Once the window is active (the test makes it so, as a bare display has no window
        # manager to), the keyboard reaches the page without a click first.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        time.sleep(0.5)
        self.assertGreater(self.typed_gain(window, "WWWWWWWWWWWW", "typed"), 150, "typing did not reach the page")

        # A second launch hands over and exits; the first keeps running with one window.
        self.assertEqual(app.launch_again(), 0)
        self.assertIsNone(app.proc.poll())
        self.assertEqual(len(all_windows()), 1)

        # Closing hides the window; the process stays.
        desktop.press_close_button(window)
        self.assertTrue(wait_for(lambda: not visible_windows()), "the window did not hide")
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll(), "closing the window ended the app")

        # A login-time start while running changes nothing; a plain launch brings the window back.
        self.assertEqual(app.launch_again("--background"), 0)
        time.sleep(1.0)
        self.assertEqual(visible_windows(), [])
        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(wait_for(visible_windows), "a second launch did not show the window")

        # Shown again, the page has the keyboard without a click, wherever the pointer is (X
        # sends keys to the window under the pointer when no focus says otherwise).
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)
        time.sleep(1.0)
        self.assertGreater(self.typed_gain(window, "WWWWWW", "retyped"), 75,
                           "typing after a hide and show did not reach the page")

        # A link brings it up too, and the page stayed loaded all along. (A person cannot click
        # the close button within milliseconds of the window appearing; neither does the test.)
        time.sleep(1.0)
        desktop.press_close_button(window)
        self.assertTrue(wait_for(lambda: not visible_windows()))
        self.assertEqual(app.launch_again("pelkohub://store"), 0)
        self.assertTrue(wait_for(visible_windows), "a link did not show the window")
        self.assertEqual(app.loads, 1)

    def test_ctrl_w_closes_and_ctrl_q_quits_with_the_focus_in_the_page(self):
        app = self.start()
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        self.assertTrue(wait_for(visible_windows), "no visible main window")
        window = visible_windows()[0]
        # X's focus put on the window itself, as a window manager or a tool may do with a
        # window that is already active, with the pointer off the window (X sends keys to the
        # window under the pointer when that one is inside the focused one) and off the panel.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        width, height = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
        subprocess.run(["xdotool", "mousemove", str(int(width) - 5), str(int(height) - 5)], check=True)
        time.sleep(1.0)

        # The focus is in the sign-in form's e-mail field: typing, w and q included, still types.
        self.assertGreater(self.typed_gain(window, "WqWwQWwqW", "typed-wq"), 80, "typing w and q did not reach the page")

        subprocess.run(["xdotool", "key", "ctrl+w"], check=True)
        self.assertTrue(wait_for(lambda: not visible_windows(), 10), "Ctrl+W did not close the window")

        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(wait_for(visible_windows), "a second launch did not show the window")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(visible_windows()[0])], check=True)
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, 20), "Ctrl+Q did not quit the app")
        self.assertEqual(app.proc.returncode, 0)

    def test_closed_and_reopened_through_the_window_manager(self):
        """As the title bar's close button does under a window manager (wmctrl asks it)."""
        if subprocess.run(["wmctrl", "-m"], capture_output=True).returncode != 0:
            self.skipTest("no window manager runs (see tests/e2e/with-xfwm4.sh)")
        app = self.start()
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        self.assertTrue(wait_for(visible_windows), "no visible main window")
        window = visible_windows()[0]
        # Mapped comes first; the window manager lists the window once it has taken it in.
        listed = lambda: "Pelko Hub" in subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout
        self.assertTrue(wait_for(listed, 10), "the window manager does not list the window by its title")

        subprocess.run(["wmctrl", "-i", "-c", str(window)], check=True)
        self.assertTrue(wait_for(lambda: not visible_windows(), 10), "the window manager's close did not close it")
        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(wait_for(visible_windows), "a second launch did not show the window")
        self.assertEqual(app.loads, 1)
        self.screenshot("xfwm4-reopened.png")

    def test_window_says_who_it_is(self):
        """What title bars, task lists, pagers and docks read from the window: the crown at 16 to
        256 px, the title in UTF-8, the machine beside the process id, and a class that the desktop
        entry claims, so a dock ties the window to its launcher."""
        managed = self.spy_on_managed_windows()
        app = self.start()
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        window = visible_windows()[0]
        if managed:
            # One window from the start, not a nameless one first that is then made anew: under
            # a window manager that one flashed on the screen and in the task list, with no icon.
            managed.terminate()
            listed = set(re.findall(r"0x[0-9a-f]+", managed.communicate()[0])) - managed.already
            self.assertEqual(listed, {hex(window)}, "windows the window manager took in while starting")

        icons = desktop.window_icons(window)
        for size in (16, 24, 32, 48, 64, 128, 256):
            self.assertIn((size, size), icons, "no %d px icon in _NET_WM_ICON" % size)
        middle_bar = icons[(48, 48)][24 * 48 + 24]
        self.assertEqual(middle_bar, 0xffe9b45f, "the 48 px icon's middle bar is not the crown's gold")
        self.assertEqual(icons[(48, 48)][0] >> 24, 0, "the 48 px icon's corner is not clear")

        self.assertEqual(desktop.window_property(window, "_NET_WM_NAME"), '"Pelko Hub"')
        self.assertEqual(desktop.window_property(window, "WM_CLIENT_MACHINE"), '"%s"' % socket.gethostname())
        self.assertEqual(desktop.window_property(window, "_NET_WM_PID"), str(app.proc.pid))

        entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                             "com.pelkoaudio.hub.desktop")
        with open(entry) as f:
            claimed = [line.split("=", 1)[1].strip() for line in f if line.startswith("StartupWMClass=")]
        self.assertEqual(len(claimed), 1, "the desktop entry claims no window class")
        wm_class = desktop.window_property(window, "WM_CLASS")
        self.assertIsNotNone(wm_class, "no WM_CLASS")
        self.assertEqual(wm_class.split(", ")[1], '"%s"' % claimed[0], "WM_CLASS is %s" % wm_class)

    def test_the_page_takes_the_typing_however_the_app_starts(self):
        """Started plainly or by a link (as xdg-open or a browser start it), at login and then by a
        link, or shown again by a second launch: the sign-in form takes the keys with no click first. On a
        bare display the test gives the window X's focus, as a window manager would; under one
        (xfwm4) the window manager does it. The pointer stays off the window, where X would send
        it the keys anyway."""
        managed = subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0
        width, height = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()

        def close(app):
            desktop.press_close_button(visible_windows()[0])
            self.assertTrue(wait_for(lambda: not visible_windows(), 10), "closing did not hide the window")
            time.sleep(2.0)   # past the quiet time after closing, as a person would be

        ways = [
            ("a plain start", [], None),
            ("a link", ["pelkohub://settings"], None),
            ("a link to the store", ["pelkohub://store"], None),
            ("a login start, then a link", ["--background"], lambda app: app.launch_again("pelkohub://settings")),
            ("closed, then a second launch", [], lambda app: (close(app), app.launch_again())[1]),
            ("closed, then a link", [], lambda app: (close(app), app.launch_again("pelkohub://store"))[1]),
        ]
        for name, args, then in ways:
            with self.subTest(name):
                subprocess.run(["xdotool", "mousemove", str(int(width) - 5), str(int(height) - 5)], check=True)
                app = self.start(*args)
                try:
                    self.type_after_start(app, name, args, then, managed)
                finally:
                    # Each way starts afresh: a second launch would reach this one.
                    app.stop()
                    self.apps.remove(app)
                    self.assertTrue(wait_for(lambda: not all_windows(), timeout=10))

    def type_after_start(self, app, name, args, then, managed):
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        if then is not None:
            if args:   # a login start: nothing shows until the link
                time.sleep(1.0)
                self.assertEqual(visible_windows(), [])
            else:
                self.assertTrue(wait_for(visible_windows), "no visible main window")
                time.sleep(1.0)
            self.assertEqual(then(app), 0)
        self.assertTrue(wait_for(visible_windows), "no visible main window")
        window = visible_windows()[0]
        if not managed:
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        time.sleep(1.5)
        shot = "typed-after-%s" % name.replace(" ", "-").replace(",", "")
        self.assertGreater(self.typed_gain(window, "WWWWWWWWWWWW", shot), 150,
                           "typing did not reach the page after %s" % name)

    def test_background_start_shows_no_window(self):
        app = self.start("--background")
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page should load while hidden")
        time.sleep(1.0)
        self.assertEqual(visible_windows(), [])
        self.assertIsNone(app.proc.poll())

    def test_a_broken_runtime_folder_does_not_stop_the_start(self):
        # A runtime folder nobody can write to, and one whose socket path is too long for a Unix
        # socket: the app cannot guard against a second instance there, but it must still start
        # and say why.
        long_folder = os.path.join(self.home, "r" * 120)
        os.makedirs(long_folder, mode=0o700)
        for runtime in ("/proc", long_folder):
            app = desktop.App(ARGS.bin, self.home, {"PELKO_HUB_SITE_URL": "http://127.0.0.1:9/site",
                                                    "PELKO_HUB_AUTH_URL": "http://127.0.0.1:9/auth",
                                                    "XDG_RUNTIME_DIR": runtime})
            self.apps.append(app)
            self.assertTrue(wait_for(visible_windows), "no window with XDG_RUNTIME_DIR=%s" % runtime[:40])
            self.assertIsNone(app.proc.poll())
            self.assertTrue(any("single instance" in line for line in app.log), "".join(app.log))
            app.stop()
            self.assertTrue(wait_for(lambda: not all_windows(), timeout=10))

    def test_killing_the_helper_does_not_kill_the_app(self):
        app = self.start()
        self.assertTrue(wait_for(lambda: app.loads >= 1))
        first = wait_for(app.helper)
        self.assertIsNotNone(first)

        os.kill(first, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: app.loads >= 2), "the page did not come back")
        self.assertIsNone(app.proc.poll(), "the app died with its helper")
        self.assertNotEqual(app.helper(), first)
        time.sleep(1.0)
        self.assertGreater(gold_pixels(self.screenshot("after-helper-crash.png")), 500)


if __name__ == "__main__":
    ARGS, unittest_argv = desktop.command_line()
    unittest.main(argv=unittest_argv)
