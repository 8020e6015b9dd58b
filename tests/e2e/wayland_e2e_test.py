#!/usr/bin/env python3
"""The real app in a Wayland session: weston with Xwayland (tests/e2e/with-weston.sh), a tray
(tests/e2e/with-tray.sh). The app is an X11 program and reaches the screen through Xwayland; its
web host must stay on X11 although the session offers a Wayland display, or the page would never
be embedded. The window is photographed on its own: a rootless Xwayland has no picture of its
root window.

Usage: wayland_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import subprocess
import time
import unittest

import app_shell_test as shell
import desktop_test_support as desktop
from desktop_test_support import visible_windows

ARGS = None


def wait_for(predicate, timeout=20.0, step=0.1):
    return desktop.wait_for(predicate, timeout, step)


class WaylandTest(shell.AppCase):
    def setUp(self):
        self.assertTrue(os.environ.get("WAYLAND_DISPLAY"), "not in a Wayland session (run under with-weston.sh)")
        super().setUp()

    def window_shot(self, window, name):
        path = os.path.join(ARGS.shots, name)
        subprocess.run(["import", "-window", str(window), path], check=True)
        return path

    def test_the_page_shows_closes_and_comes_back(self):
        app = self.start()
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        self.assertTrue(wait_for(visible_windows), "no visible main window")
        window = visible_windows()[0]
        time.sleep(1.0)
        self.assertGreater(shell.gold_pixels(self.window_shot(window, "wayland-launch.png")), 500,
                           "the page is not drawn in the window")

        # As the title bar's close button does; a tray shows the crown, so the app stays.
        desktop.press_close_button(window)
        self.assertTrue(wait_for(lambda: not visible_windows(), 10), "closing did not hide the window")
        self.assertIsNone(app.proc.poll(), "closing the window ended the app although a tray shows it")

        # A second launch and a link bring back the same page, never loaded again.
        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(wait_for(visible_windows), "a second launch did not show the window")
        time.sleep(1.0)
        self.assertGreater(shell.gold_pixels(self.window_shot(visible_windows()[0], "wayland-reopened.png")), 500,
                           "the page is not drawn in the window shown again")
        desktop.press_close_button(visible_windows()[0])
        self.assertTrue(wait_for(lambda: not visible_windows(), 10))
        self.assertEqual(app.launch_again("pelkohub://store"), 0)
        self.assertTrue(wait_for(visible_windows), "a link did not show the window")
        self.assertEqual(app.loads, 1, "the page was loaded again")

    def test_background_start_shows_no_window(self):
        app = self.start("--background")
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        time.sleep(1.0)
        self.assertEqual(visible_windows(), [])
        self.assertIsNone(app.proc.poll())

    # Keys are not tried here: weston's headless back end has no keyboard, and Xwayland 22 then
    # hands XTEST's keys to no window at all (a plain xev gets none either). The keys are tried
    # on X11, bare and under xfwm4 (app_shell_test.py).


if __name__ == "__main__":
    ARGS, unittest_argv = desktop.command_line()
    shell.ARGS = ARGS
    unittest.main(argv=unittest_argv)
