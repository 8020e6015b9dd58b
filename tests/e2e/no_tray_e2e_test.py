#!/usr/bin/python3
"""The real app on a desktop with a window manager and no tray at all (no StatusNotifierWatcher,
no XEmbed tray manager), as stock GNOME is for it: closing the window quits, since nothing could
bring it back; a login-time start waits for a late panel, checks for updates once, tells of them
in one desktop notification whose button opens the Updates page, and ends by itself.

Run under tests/e2e/with-xfwm4.sh. Needs Debian's python3-gi, hence /usr/bin/python3.
Usage: no_tray_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import subprocess
import time
import unittest

import desktop_test_support as desktop
from notification_server import NotificationServer
from signed_in_app import SignedInAppTest, put_bundle

TRAY_WAIT = 30      # the app's wait for a late panel
ENDS_WITHIN = 90    # what a login-time start may take at most, from its start


def wait_for(predicate, timeout=20.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


class NoTrayTest(SignedInAppTest):
    NAME = "no-tray"
    ANON_KEY = "no-tray-e2e-key"

    def setUp(self):
        super().setUp()
        self.assertEqual(subprocess.run(["wmctrl", "-m"], capture_output=True).returncode, 0,
                         "no window manager runs (see tests/e2e/with-xfwm4.sh)")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.notifications = NotificationServer()

    def tearDown(self):
        self.notifications.close()
        super().tearDown()

    def start_app(self, *args):
        return super().start_app(self.home, *args)

    def ended(self, app, timeout):
        return wait_for(lambda: app.proc.poll() is not None, timeout=timeout)

    def test_closing_the_window_quits(self):
        app = self.start_app()
        self.assertTrue(wait_for(lambda: app.loads >= 1, timeout=30), "the page never loaded")
        window = wait_for(app.window)
        self.assertIsNotNone(window, "no visible window")
        subprocess.run(["wmctrl", "-i", "-c", str(window)], check=True)
        self.assertTrue(self.ended(app, 15), "the app went on running with its window closed and no tray")
        self.assertEqual(app.proc.returncode, 0)

    def test_a_login_start_with_nothing_to_tell_ends_quietly(self):
        # Not signed in: the check cannot count, so there is nothing to tell.
        started = time.monotonic()
        app = self.start_app("--background")
        self.assertTrue(wait_for(lambda: app.loads >= 1, timeout=30), "the page never loaded")
        self.assertIsNone(app.proc.poll(), "it did not wait for a late panel")
        self.assertTrue(self.ended(app, ENDS_WITHIN), "a login-time start with no tray never ended")
        self.assertEqual(app.proc.returncode, 0)
        self.assertGreaterEqual(time.monotonic() - started, TRAY_WAIT - 1, "it did not wait for a late panel")
        self.assertEqual(self.notifications.shown, [])
        self.assertIsNone(app.window())

    def test_a_login_start_tells_of_updates_once_and_ends(self):
        self.sign_in_demo()
        put_bundle(self.home, ".lv2", "Aurora.lv2", "1.0.0")   # the store has 1.4.2
        started = time.monotonic()
        app = self.start_app("--background")

        self.assertTrue(wait_for(lambda: self.notifications.shown, timeout=TRAY_WAIT + 30), "no notification came")
        shown = self.notifications.shown[0]
        self.assertEqual(shown["app"], "Pelko Hub")
        self.assertEqual(shown["summary"], "1 update available")
        self.assertIn("default", shown["actions"])
        self.assertEqual(shown["hints"].get("desktop-entry"), "com.pelkoaudio.hub")
        self.assertIsNone(app.window(), "a login-time start showed the window")

        # Nobody presses it: the app ends by itself, having told once.
        self.assertTrue(self.ended(app, ENDS_WITHIN - (time.monotonic() - started)),
                        "a login-time start with no tray was still running after %d s" % ENDS_WITHIN)
        self.assertEqual(app.proc.returncode, 0)
        self.assertEqual(len(self.notifications.shown), 1)

    def test_the_notification_opens_the_updates_page(self):
        self.sign_in_demo()
        put_bundle(self.home, ".lv2", "Aurora.lv2", "1.0.0")
        app = self.start_app("--background")
        self.assertTrue(wait_for(lambda: self.notifications.shown, timeout=TRAY_WAIT + 30), "no notification came")

        self.notifications.press(1, "updates")
        self.assertTrue(wait_for(app.window), "the notification's button did not open the window")
        self.assertTrue(wait_for(lambda: any("page asked for updates" in line for line in app.log)),
                        "the page never asked for the updates page")
        # Opened, it is an ordinary window from here on, and closing it quits.
        self.assertIsNone(app.proc.poll())
        self.assertEqual(len(self.notifications.shown), 1)

        subprocess.run(["wmctrl", "-i", "-c", str(app.window())], check=True)
        self.assertTrue(self.ended(app, 15), "closing the window did not quit")


if __name__ == "__main__":
    ARGS, unittest_argv = desktop.command_line()
    SignedInAppTest.ARGS = ARGS
    unittest.main(argv=unittest_argv)
