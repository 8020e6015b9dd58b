#!/usr/bin/python3
"""The real app's tray icon as a panel sees it: a StatusNotifierWatcher of the test's own on the
private session bus takes the item's registration, reads its menu with GetLayout and clicks it.
Signed in with a plug-in older than the store's, the background check's count reaches the menu,
and its line opens the window on the updates page; "Quit Pelko Hub" ends the app.

Needs Debian's python3-gi (GLib and libsecret through introspection), hence /usr/bin/python3.
Usage: tray_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import plistlib
import threading
import unittest

from gi.repository import Gio, GLib

import desktop_test_support as desktop
from signed_in_app import SignedInAppTest

ELLIPSIS = "\u2026"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def wait_for(predicate, timeout=20.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


class Watcher:
    """What a panel runs: the watcher name, the items that registered, and reading their menus."""

    def __init__(self):
        self.items = []
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.owner = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.started = threading.Event()
        self.thread.start()
        self.started.wait()

    def _run(self):
        self.context.push_thread_default()
        self.started.set()
        self.loop.run()

    def _on_loop(self, fn):
        done = threading.Event()
        def call():
            fn()
            done.set()
            return False
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, call)
        done.wait(10)

    def start(self):
        def own():
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self.object_id = self.bus.register_object(
                "/StatusNotifierWatcher", node.interfaces[0], self._method, self._property, None)
            self.owner = Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                                        Gio.BusNameOwnerFlags.NONE, None, None)
        self._on_loop(own)

    def stop(self):
        def disown():
            if self.owner is not None:
                Gio.bus_unown_name(self.owner)
                self.bus.unregister_object(self.object_id)
                self.owner = None
                self.items = []
        self._on_loop(disown)

    def close(self):
        self.stop()
        self.loop.quit()

    def _method(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append(params.unpack()[0])
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def _call(self, service, path, interface, method, params):
        return self.bus.call_sync(service, path, interface, method, params, None, Gio.DBusCallFlags.NONE, 5000, None)

    def item_property(self, service, name):
        return self._call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name))).unpack()[0]

    def menu(self, service):
        """[(id, label or "---")] of the item's menu, as a panel reads it."""
        path = self.item_property(service, "Menu")
        _, (_, _, children) = self._call(service, path, "com.canonical.dbusmenu", "GetLayout",
                                         GLib.Variant("(iias)", (0, -1, []))).unpack()
        return [(cid, "---" if props.get("type") == "separator" else props.get("label", ""))
                for cid, props, _ in children]

    def open_and_close(self, service):
        path = self.item_property(service, "Menu")
        self._call(service, path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)))
        for event in ("opened", "closed"):
            self._call(service, path, "com.canonical.dbusmenu", "Event",
                       GLib.Variant("(isvu)", (0, event, GLib.Variant("i", 0), 0)))

    def click(self, service, label):
        entries = dict((text, cid) for cid, text in self.menu(service))
        path = self.item_property(service, "Menu")
        for event, target in (("opened", 0), ("clicked", entries[label]), ("closed", 0)):
            try:
                self._call(service, path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (target, event, GLib.Variant("i", 0), 0)))
            except GLib.Error:
                if event != "closed":   # after "Quit", the item may be gone before the menu closes
                    raise


def put_bundle(home, folder, name, version):
    contents = os.path.join(home, folder, name, "Contents")
    os.makedirs(contents)
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleShortVersionString": version}, f)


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

        self.watcher.click(item, "1 update available")
        self.assertTrue(wait_for(app.window), "the count line did not open the window")
        self.assertTrue(wait_for(lambda: any("page asked for updates" in line for line in app.log)),
                        "the page never asked for the updates page")

        self.watcher.click(item, "Quit Pelko Hub")
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, timeout=20), "Quit did not end the app")
        self.assertEqual(app.proc.returncode, 0)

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


if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
