#!/usr/bin/python3
"""The window coming back to the foreground is news to the page: signed in, the real app is closed
to the tray, a new release of an installed plug-in is published meanwhile, and when the window is
opened again (the tray's "Open Pelko Hub", a second launch) the page fetches the library again, as
the local services count it. Run on any display: bare, under a window manager, or in a Wayland
session through Xwayland (with-weston.sh, with-sway.sh), where the app cannot count on the desktop
saying that it became the active application. The tray is the session's panel where one owns the
watcher (waybar under sway), else the test's own.

Needs Debian's python3-gi, hence /usr/bin/python3.
Usage: foreground_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import time
import unittest

import desktop_test_support as desktop
from signed_in_app import SignedInAppTest
from sni_watcher import Watcher


def wait_for(predicate, timeout=20.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


class ForegroundTest(SignedInAppTest):
    NAME = "foreground"
    ANON_KEY = "foreground-e2e-key"

    def setUp(self):
        super().setUp()
        desktop.intern_window_manager_atoms()
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.watcher = Watcher()
        self.panel = desktop.session_name_owned("org.kde.StatusNotifierWatcher")
        if not self.panel:
            self.watcher.start()

    def tearDown(self):
        self.watcher.close()
        super().tearDown()

    def items(self):
        return self.watcher.watchers_items() if self.panel else self.watcher.items

    def library_fetches(self):
        return self.services.stat("hub-library")

    def settled_fetches(self):
        """The library fetches once none has come for two seconds (the page's own at sign-in, the
        background check's five seconds after start)."""
        last = self.library_fetches()
        quiet_since = time.monotonic()
        end = quiet_since + 30
        while time.monotonic() < end:
            time.sleep(0.25)
            now = self.library_fetches()
            if now != last:
                last, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since >= 2.0:
                return now
        self.fail("the library kept being fetched")

    def test_opening_the_window_again_fetches_the_library(self):
        self.sign_in_demo()
        app = self.start_app(self.home)
        self.assertTrue(wait_for(self.items), "the app's item never registered")
        item = self.items()[-1]
        self.assertTrue(wait_for(app.window), "no visible main window")
        self.assertTrue(wait_for(lambda: self.library_fetches() >= 1, timeout=30), "the page never fetched the library")
        # The first background check comes five seconds after start.
        time.sleep(6)

        ways = [("the tray's Open", lambda: self.watcher.click(item, "Open Pelko Hub")),
                ("a second launch", lambda: self.assertEqual(app.launch_again(), 0))]
        for name, open_window in ways:
            with self.subTest(name):
                window = app.window()
                self.assertIsNotNone(window, "the window is not shown")
                desktop.press_close_button(window)
                self.assertTrue(wait_for(lambda: app.window() is None, timeout=10), "closing did not hide the window")
                before = self.settled_fetches()

                open_window()
                self.assertTrue(wait_for(app.window), "%s did not show the window" % name)
                self.assertTrue(wait_for(lambda: self.library_fetches() > before, timeout=15),
                                "the page did not fetch the library when %s showed the window" % name)
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
