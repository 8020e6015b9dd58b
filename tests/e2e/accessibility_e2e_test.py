#!/usr/bin/python3
"""The real app as a screen reader meets it over AT-SPI: the page's fields and buttons by name
under the app's window, focus events as Tab moves through the page, and the window announced
with the app's title when it comes back.

Needs Debian's python3-gi with the Atspi and Secret typelibs, hence /usr/bin/python3; run under
scripts/with-display.sh, whose private session bus starts the accessibility bus on demand.
Usage: accessibility_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import desktop_test_support as desktop  # noqa: E402
from signed_in_app import SignedInAppTest  # noqa: E402

TITLE = "Pelko Hub"


class Events:
    """AT-SPI events of the kinds given, as (type, detail1, role, name) in arrival order."""

    def __init__(self, *kinds):
        self.seen = []
        self.listener = Atspi.EventListener.new(self._record)
        for kind in kinds:
            self.listener.register(kind)

    def _record(self, event):
        try:
            self.seen.append((event.type, event.detail1, event.source.get_role_name(), event.source.get_name()))
        except GLib.Error:
            pass   # the object went away before it could be read

    def pump(self, seconds):
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while context.pending():
                context.iteration(False)
            time.sleep(0.02)

    def wait_for(self, predicate, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.1)
            found = [e for e in self.seen if predicate(e)]
            if found:
                return found
        return []


def parent_pid(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def application_of(app):
    """The AT-SPI application of the app's page: a process the app started."""
    desk = Atspi.get_desktop(0)
    for i in range(desk.get_child_count()):
        candidate = desk.get_child_at_index(i)
        try:
            if candidate is not None and parent_pid(candidate.get_process_id()) == app.proc.pid:
                return candidate
        except (GLib.Error, OSError):
            continue
    return None


def nodes(root, depth=0):
    """(role, name, node) of root and everything below it."""
    if root is None or depth > 40:
        return []
    try:
        found = [(root.get_role_name(), root.get_name(), root)]
        count = root.get_child_count()
    except GLib.Error:
        return []
    for i in range(count):
        found += nodes(root.get_child_at_index(i), depth + 1)
    return found


class BusThatFailsFirst:
    """A stand-in for the accessibility bus on a unix socket: the first connection is closed at
    once, as a bus too busy to answer fails a client, and later ones are passed on to the real
    bus. Its address goes where clients look for the bus (the X root's AT_SPI_BUS)."""

    def __init__(self, path, real_address):
        found = re.search(r"unix:(path|abstract)=([^,]+)", real_address)
        self.real = found.group(2) if found.group(1) == "path" else "\0" + found.group(2)
        self.refused = 0
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(16)
        self.address = "unix:path=" + path
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            if self.refused == 0:
                self.refused += 1
                client.close()
                continue
            bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            bus.connect(self.real)
            for source, sink in ((client, bus), (bus, client)):
                threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.server.close()


def application_named(name):
    """The AT-SPI application of that name: for a client whose bus connection runs through a
    stand-in, whose process the bus then cannot tell."""
    desk = Atspi.get_desktop(0)
    for i in range(desk.get_child_count()):
        candidate = desk.get_child_at_index(i)
        try:
            if candidate is not None and candidate.get_name() == name:
                return candidate
        except GLib.Error:
            continue
    return None


def root_property(name):
    out = subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout
    found = re.search(r'= "(.*)"', out)
    return found.group(1) if found else None


class AccessibilityTest(SignedInAppTest):
    NAME = "a11y"
    ANON_KEY = "a11y-e2e-key"

    def tree_with(self, app, wanted, seconds=40, find=application_of):
        """Walks the app's tree until every (role, name) wanted is in it; returns the last walk."""
        end = time.monotonic() + seconds
        walk = []
        while time.monotonic() < end:
            application = find(app)
            walk = nodes(application) if application is not None else []
            names = {(role, name) for role, name, _ in walk}
            if all(w in names for w in wanted):
                break
            time.sleep(0.5)
        return walk

    def describe(self, walk):
        return "\n".join("%s %r" % (role, name) for role, name, _ in walk[:200]) or "(no tree at all)"

    def test_sign_in_screen_is_read_by_name_and_tab_moves_the_focus(self):
        desktop.intern_window_manager_atoms()
        events = Events("object:state-changed:focused", "window:activate")
        app = self.start_app(os.path.join(self.root, "home"))
        self.assertTrue(desktop.wait_for(lambda: app.loads >= 1, 30, 0.2), "the page never loaded")

        wanted = [("entry", "Email"), ("password text", "Password"), ("push button", "Sign in")]
        walk = self.tree_with(app, wanted)
        names = {(role, name) for role, name, _ in walk}
        for item in wanted:
            self.assertIn(item, names, "not in the tree:\n" + self.describe(walk))

        # The page's window hangs under the app, named with the app's title.
        application = application_of(app)
        self.assertEqual(application.get_name(), TITLE)
        frames = [application.get_child_at_index(i) for i in range(application.get_child_count())]
        self.assertIn(("frame", TITLE), [(f.get_role_name(), f.get_name()) for f in frames])

        # The page puts the focus in the e-mail field on start; a reader hears of it.
        self.assertTrue(events.wait_for(lambda e: e[1] == 1 and e[3] == "Email", 20),
                        "no focus event for the e-mail field: %r" % events.seen)

        window = desktop.wait_for(app.window, 20, 0.2)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        events.pump(0.5)
        del events.seen[:]
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        self.assertTrue(events.wait_for(lambda e: e[1] == 1 and e[3] == "Password", 10),
                        "Tab raised no focus event for the password field: %r" % events.seen)

        # Closed to the tray and opened again: the window is announced by its title.
        desktop.press_close_button(window)
        self.assertTrue(desktop.wait_for(lambda: app.window() is None, 10, 0.2), "the window did not close")
        del events.seen[:]
        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(events.wait_for(lambda e: e[0] == "window:activate" and e[3] == TITLE, 15),
                        "the window came back unannounced: %r" % events.seen)

    def test_a_restarted_helper_is_read_again(self):
        app = self.start_app(os.path.join(self.root, "home"))
        self.assertTrue(desktop.wait_for(lambda: app.loads >= 1, 30, 0.2), "the page never loaded")
        first = application_of(app)
        self.assertIsNotNone(first)
        os.kill(first.get_process_id(), signal.SIGKILL)

        self.assertTrue(desktop.wait_for(lambda: app.loads >= 2, 30, 0.2), "the page did not come back")
        walk = self.tree_with(app, [("entry", "Email"), ("push button", "Sign in")])
        self.assertIn(("push button", "Sign in"), {(role, name) for role, name, _ in walk},
                      "not in the new helper's tree:\n" + self.describe(walk))

    def test_a_helper_that_could_not_reach_the_bus_at_first_is_read_once_it_can(self):
        # This test's own connection comes first: the bus runs, and its launcher has said where.
        Atspi.get_desktop(0).get_child_count()
        real = root_property("AT_SPI_BUS") or subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
             "--method", "org.a11y.Bus.GetAddress"], capture_output=True, text=True, check=True).stdout.split("'")[1]
        bus = BusThatFailsFirst(os.path.join(self.root, "a11y-bus"), real)
        had_property = root_property("AT_SPI_BUS") is not None
        subprocess.run(["xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", bus.address], check=True)
        try:
            app = self.start_app(os.path.join(self.root, "home"))
            self.assertTrue(desktop.wait_for(lambda: app.loads >= 1, 30, 0.2), "the page never loaded")
            self.assertTrue(desktop.wait_for(lambda: bus.refused == 1, 10, 0.2), "nothing tried the bus")
            wanted = [("entry", "Email"), ("push button", "Sign in")]
            walk = self.tree_with(app, wanted, find=lambda _: application_named(TITLE))
            names = {(role, name) for role, name, _ in walk}
            for item in wanted:
                self.assertIn(item, names, "not in the tree after a failed first registration:\n" + self.describe(walk))
        finally:
            if had_property:
                subprocess.run(["xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", real], check=True)
            else:
                subprocess.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], check=True)
            bus.close()

    def test_signed_in_home_view_cards_are_read_by_name(self):
        self.sign_in_demo()
        app = self.start_app(os.path.join(self.root, "home"))
        self.assertTrue(desktop.wait_for(lambda: app.loads >= 1, 30, 0.2), "the page never loaded")

        def card_buttons(walk):
            return [name for role, name, _ in walk if role == "push button"]

        walk = self.tree_with(app, [("push button", "Install")])
        buttons = card_buttons(walk)
        self.assertIn("Install", buttons, "no Install button in:\n" + self.describe(walk))
        self.assertTrue(any(b == "Get free" for b in buttons), "no Get free button in %r" % buttons)
        self.assertTrue(any(b.startswith("Buy · £") for b in buttons), "no Buy · £… button in %r" % buttons)


if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
