#!/usr/bin/python3
"""The real app's tray icon as a panel sees it: a StatusNotifierWatcher of the test's own on the
private session bus takes the item's registration, reads its menu with GetLayout and clicks it.
Signed in with a plug-in older than the store's, the background check's count reaches the menu,
and its line opens the window on the updates page; "Quit Pelko Hub" ends the app.

Needs Debian's python3-gi (GLib and libsecret through introspection), hence /usr/bin/python3.
Usage: tray_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import re
import subprocess
import time
import unittest

import desktop_test_support as desktop
from notification_server import NotificationServer
from signed_in_app import SignedInAppTest, put_bundle
from sni_watcher import Watcher

ELLIPSIS = "\u2026"
CHECK = "Check for Updates" + ELLIPSIS
UPDATES_OFF = "Updates aren't set up in this build"


def wait_for(predicate, timeout=20.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


class TrayTest(SignedInAppTest):
    NAME = "tray"
    ANON_KEY = "tray-e2e-key"

    def setUp(self):
        super().setUp()
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.watcher = Watcher()

    def tearDown(self):
        self.watcher.close()
        super().tearDown()

    def start_app(self, *args):
        return super().start_app(self.home, *args)

    def transient_for(self, window):
        """The window a dialog is tied to (WM_TRANSIENT_FOR), or None."""
        out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
        found = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(found.group(1), 16) if found else None

    def registered_item(self):
        self.assertTrue(wait_for(lambda: self.watcher.items), "the app's item never registered")
        return self.watcher.items[-1]

    def test_count_line_opens_the_updates_page_and_quit_ends_the_app(self):
        self.sign_in_demo()
        put_bundle(self.home, ".lv2", "Aurora.lv2", "1.0.0")   # the store has 1.4.2

        self.watcher.start()
        app = self.start_app("--background")
        item = self.registered_item()
        self.assertEqual(self.watcher.item_property(item, "Title"), "Pelko Hub")
        self.assertTrue(self.watcher.item_property(item, "ItemIsMenu"))

        # The background check, 5 s after start, finds the older Aurora.
        counted = ["Open Pelko Hub", "1 update available", "---", "Check for Updates" + ELLIPSIS, "---", "Quit Pelko Hub"]
        self.assertTrue(wait_for(lambda: [t for _, t in self.watcher.menu(item)] == counted, timeout=30),
                        "menu: %r" % (self.watcher.menu(item),))
        self.assertIsNone(app.window(), "a background start showed the window")
        # The count shows on the item too: it needs attention, with the badged crown.
        self.assertTrue(wait_for(lambda: self.watcher.item_property(item, "Status") == "NeedsAttention"),
                        "the item's status stayed %s" % self.watcher.item_property(item, "Status"))
        self.assertEqual(len(self.watcher.item_property(item, "AttentionIconPixmap")), 5)

        self.watcher.click(item, "1 update available")
        self.assertTrue(wait_for(app.window), "the count line did not open the window")
        self.assertTrue(wait_for(lambda: any("page asked for updates" in line for line in app.log)),
                        "the page never asked for the updates page")

        self.watcher.click(item, "Quit Pelko Hub")
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, timeout=20), "Quit did not end the app")
        self.assertEqual(app.proc.returncode, 0)

    def test_check_for_updates_checks_the_plugins_too_and_tells_where_the_user_looks(self):
        """The menu's check counts plug-in updates at once, as the background check does. In a
        build without an update key it says so: in a notification while the window is hidden, in
        a dialog tied to the window while it is shown (a tiling window manager would otherwise
        give the alert half the screen)."""
        self.sign_in_demo()
        put_bundle(self.home, ".lv2", "Aurora.lv2", "1.4.2")   # what the store has
        notifications = NotificationServer()
        self.addCleanup(notifications.close)
        desktop.intern_window_manager_atoms()

        self.watcher.start()
        app = self.start_app("--background")
        item = self.registered_item()
        # The background check five seconds after start finds nothing to update.
        self.assertTrue(wait_for(lambda: self.services.stat("hub-library") >= 1, timeout=30), "the library was never fetched")
        time.sleep(7)
        self.assertEqual([t for _, t in self.watcher.menu(item)], ["Open Pelko Hub", "---", CHECK, "---", "Quit Pelko Hub"])

        # A release comes out while the app sits in the tray; the user checks.
        self.services.call("POST", "/__test/release", {"product": "aurora", "version": "1.5.0"})
        self.watcher.click(item, CHECK)
        self.assertTrue(wait_for(lambda: "1 update available" in [t for _, t in self.watcher.menu(item)], timeout=20),
                        "the menu's check did not count the new release: %r" % (self.watcher.menu(item),))
        self.assertTrue(wait_for(lambda: notifications.shown), "no notification said that updates are off")
        self.assertEqual(notifications.shown[0]["summary"], UPDATES_OFF)
        self.assertIn("/hub.html", notifications.shown[0]["body"])
        self.assertEqual(desktop.visible_windows(UPDATES_OFF), [], "an alert window came while the app's window is hidden")
        self.assertIsNone(app.window())

        self.watcher.click(item, "Open Pelko Hub")
        window = wait_for(app.window)
        self.assertTrue(window, "Open Pelko Hub did not show the window")
        self.watcher.click(item, CHECK)
        alert = wait_for(lambda: desktop.visible_windows(UPDATES_OFF))
        self.assertTrue(alert, "no alert came while the window is shown")
        self.assertEqual(self.transient_for(alert[0]), window, "the alert is not tied to the main window")
        self.assertEqual(desktop.window_property(alert[0], "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG")
        self.assertEqual(len(notifications.shown), 1, "a notification came while the window is shown")

    def test_menu_without_updates_and_a_panel_that_comes_and_goes(self):
        app = self.start_app("--background")
        self.assertTrue(wait_for(lambda: app.loads >= 1, timeout=30), "the page never loaded")
        self.assertEqual(self.watcher.items, [])
        self.assertIsNone(app.window())

        # A panel starting after the app gets the item, with the menu of a signed-out app.
        self.watcher.start()
        item = self.registered_item()
        self.assertEqual([t for _, t in self.watcher.menu(item)],
                         ["Open Pelko Hub", "---", "Check for Updates" + ELLIPSIS, "---", "Quit Pelko Hub"])

        # The panel restarts: the item registers again.
        self.watcher.stop()
        self.watcher.start()
        self.assertTrue(wait_for(lambda: self.watcher.items == [item]), "the item did not come back")

        # Opening and closing the menu while the window is hidden leaves it hidden.
        self.watcher.open_and_close(item)
        self.assertFalse(wait_for(app.window, timeout=3), "opening the menu showed the window")

        self.watcher.click(item, "Open Pelko Hub")
        self.assertTrue(wait_for(app.window), "Open Pelko Hub did not show the window")
        self.assertIsNone(app.proc.poll())

    def gdbus_item(self, item, method, *args):
        """A call to the app's item with gdbus, as a host does it: (exit status, what it printed)."""
        done = subprocess.run(["gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                               "--method", "org.kde.StatusNotifierItem." + method, "--"] + list(args),
                              capture_output=True, text=True, timeout=20)
        return done.returncode, (done.stdout + done.stderr).strip()

    def test_a_click_the_host_does_not_spend_on_the_menu_shows_the_window(self):
        self.watcher.start()
        # Plasma's left click (the token for the raise, then Activate) and waybar's middle click,
        # each on an app started at login with its window hidden.
        clicks = [("Activate", "'plasma-token_TIME42'"), ("SecondaryActivate", None)]
        for method, token in clicks:
            with self.subTest(method=method):
                app = self.start_app("--background")
                item = self.registered_item()
                self.assertTrue(wait_for(lambda: app.loads >= 1, timeout=30), "the page never loaded")
                self.assertIsNone(app.window())

                if token is not None:
                    self.assertEqual(self.gdbus_item(item, "ProvideXdgActivationToken", token), (0, "()"))
                self.assertEqual(self.gdbus_item(item, method, "0", "0"), (0, "()"))
                self.assertTrue(wait_for(app.window), "%s did not show the window" % method)
                if token is not None:
                    self.assertEqual(desktop.window_property(app.window(), "_NET_STARTUP_ID"), token.replace("'", '"'))

                # The menu is the host's to show: these fail, so it falls back to the dbusmenu.
                for call in (("ContextMenu", "10", "10"), ("Scroll", "120", "'vertical'")):
                    status, printed = self.gdbus_item(item, *call)
                    self.assertNotEqual(status, 0, "%s answered %s" % (call[0], printed))
                    self.assertIn("NotSupported", printed)
                self.assertIsNone(app.proc.poll())
                app.stop()
                self.watcher.stop()
                self.watcher.start()

if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
