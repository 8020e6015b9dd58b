#!/usr/bin/python3
"""The real app's crown in an XEmbed tray (trayer), with no StatusNotifierWatcher on the bus, as on
Budgie or Cinnamon without its bridge, under a window manager (xfwm4) and on the bare display. Watched from
before the tray and the app start, every window the app puts on the screen: the icon's window is
taken in by the tray without ever having been mapped as a child of the root or given WM_STATE or
_NET_WM_DESKTOP by the window manager (a normal window's marks), and shows the crown. The tray
restarts under the running app and gets the crown again, in the same way. With the tray gone,
closing the window quits rather than leaving the app with no window and no icon.

Run under tests/e2e/with-xfwm4.sh, or without it for the bare display. Needs Debian's python3-xlib, hence /usr/bin/python3.
Usage: xembed_tray_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import select
import subprocess
import threading
import unittest

from Xlib import X, display as xdisplay, error as xerror

import desktop_test_support as desktop
from signed_in_app import SignedInAppTest

# The crown's gold and its tile's dark (app/CrownIcon.cpp).
GOLD = (0xe9, 0xb4, 0x5f)
TILE = (0x1a, 0x16, 0x12)


def wait_for(predicate, timeout=20.0, step=0.1):
    return desktop.wait_for(predicate, timeout, step)


class ScreenWatch:
    """What befalls each window put on the root from now on, in order, on a connection and a
    thread of its own: ("mapped on root",), ("reparented", parent), ("property", name) for
    WM_STATE and _NET_WM_DESKTOP, ("destroyed",)."""

    MARKS = ("WM_STATE", "_NET_WM_DESKTOP")

    def __init__(self):
        self.display = xdisplay.Display()
        self.root = self.display.screen().root
        self.marks = {self.display.intern_atom(name): name for name in self.MARKS}
        self.events = []   # (window, what...)
        self.lock = threading.Lock()
        self.stopped = False
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        self.stopped = True
        self.thread.join(5)
        self.display.close()

    def _note(self, window, *what):
        with self.lock:
            self.events.append((window, *what))

    def _watch(self, window):
        # The window may be gone already; an error then only means there is nothing to watch.
        catch = xerror.CatchError()
        window.change_attributes(event_mask=X.PropertyChangeMask | X.StructureNotifyMask, onerror=catch)
        for atom, name in self.marks.items():
            value = window.get_full_property(atom, X.AnyPropertyType)
            if value is not None:
                self._note(window.id, "property", name)

    def _run(self):
        while not self.stopped:
            if not self.display.pending_events():
                select.select([self.display.fileno()], [], [], 0.1)
                if not self.display.pending_events():
                    continue
            event = self.display.next_event()
            try:
                self._handle(event)
            except xerror.XError:
                pass   # a window that went while we asked about it

    def _handle(self, event):
        if event.type == X.CreateNotify and event.parent == self.root:
            self._note(event.window.id, "created")
            self._watch(event.window)
        elif event.type == X.MapNotify and event.event == self.root:
            self._note(event.window.id, "mapped on root")
        elif event.type == X.ReparentNotify and event.event in (event.window, self.root):
            self._note(event.window.id, "reparented", event.parent.id)
        elif event.type == X.PropertyNotify and event.state == X.PropertyNewValue and event.atom in self.marks:
            self._note(event.window.id, "property", self.marks[event.atom])
        elif event.type == X.DestroyNotify and event.event == event.window:
            self._note(event.window.id, "destroyed")

    def mark(self):
        """A point in the record, for history(until=...)."""
        with self.lock:
            return len(self.events)

    def history(self, window, until=None):
        with self.lock:
            return [what for w, *what in self.events[:until] if w == window]

    def destroyed(self, window):
        return ["destroyed"] in self.history(window)


class XEmbedTrayTest(SignedInAppTest):
    NAME = "xembed-tray"
    ANON_KEY = "xembed-tray-e2e-key"

    def setUp(self):
        super().setUp()
        desktop.intern_window_manager_atoms()
        self.assertFalse(desktop.session_name_owned("org.kde.StatusNotifierWatcher"))
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.display = xdisplay.Display()
        self.watch = ScreenWatch()
        self.trays = []

    def tearDown(self):
        for tray in self.trays:
            if tray.poll() is None:
                tray.kill()
                tray.wait()
        self.watch.close()
        self.display.close()
        super().tearDown()

    def start_tray(self):
        selection = self.display.intern_atom("_NET_SYSTEM_TRAY_S0")
        before = self.display.get_selection_owner(selection)
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.trays.append(tray)
        self.assertTrue(wait_for(lambda: self.display.get_selection_owner(selection) not in (X.NONE, before)),
                        "trayer never took the tray selection")
        return tray

    def stop_tray(self, tray):
        # As a panel that crashes: the X server hands the icons it held back to the root.
        tray.kill()
        tray.wait()

    def icon_windows(self, app, tray):
        """The app's windows that sit inside the tray's."""
        found = []
        pid_atom = self.display.intern_atom("_NET_WM_PID")

        def pid_of(window):
            value = window.get_full_property(pid_atom, X.AnyPropertyType)
            return value.value[0] if value is not None else None

        def walk(window, in_tray):
            try:
                pid = pid_of(window)
                children = window.query_tree().children
            except xerror.XError:
                return
            if in_tray and pid == app.proc.pid:
                found.append(window.id)
            for child in children:
                walk(child, in_tray or pid == tray.pid)

        walk(self.display.screen().root, False)
        return found

    def crown_share(self, window_id):
        """The shares of the window's pixels in the crown's gold and in its tile's dark."""
        window = self.display.create_resource_object("window", window_id)
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
        pixels = [image.data[i:i + 3] for i in range(0, len(image.data), 4)]   # B, G, R, pad

        def near(pixel, colour):
            return all(abs(p - c) <= 24 for p, c in zip(reversed(pixel), colour))

        return (sum(near(p, GOLD) for p in pixels) / len(pixels),
                sum(near(p, TILE) for p in pixels) / len(pixels))

    def assertShownOnlyInTheTray(self, window, until=None):
        history = self.watch.history(window, until)
        normal = [what for what in history if what[0] in ("mapped on root", "property")]
        self.assertEqual(normal, [], "the icon's window was shown as a normal window: %r" % (history,))
        self.assertTrue(any(what[0] == "reparented" for what in history), history)

    def assertShowsTheCrown(self, window):
        # At 22 px the crown's five bars and the tile's edge are about a tenth of the pixels in
        # full gold, the tile more than half; an empty slot has neither.
        enough = lambda shares: shares[0] > 0.05 and shares[1] > 0.3
        # The tray maps the window; the app paints it a moment later.
        wait_for(lambda: enough(self.crown_share(window)), timeout=10)
        shares = self.crown_share(window)
        self.assertTrue(enough(shares), "the docked icon does not show the crown: %.2f gold, %.2f tile" % shares)

    def test_docked_as_the_tray_takes_it_again_in_a_restarted_tray_and_quits_on_close_without_one(self):
        first_tray = self.start_tray()
        app = self.start_app(self.home)
        main = wait_for(app.window, timeout=30)
        self.assertIsNotNone(main, "no visible window")

        first = wait_for(lambda: self.icon_windows(app, first_tray))
        self.assertEqual(len(first), 1, "the tray does not hold one icon of the app's: %r" % (first,))
        self.assertShowsTheCrown(first[0])

        # With the crown in the tray, closing the window hides it; a second launch brings it back.
        desktop.press_close_button(main)
        self.assertTrue(wait_for(lambda: app.window() is None), "closing did not hide the window")
        self.assertFalse(wait_for(lambda: app.proc.poll() is not None, timeout=3), "closing quit the app")
        self.assertEqual(app.launch_again(), 0)
        main = wait_for(app.window)
        self.assertIsNotNone(main, "a second launch did not show the window")

        # The tray restarts. The icon's window the dead tray handed back to the root goes; a new one
        # docks in the new tray.
        restart = self.watch.mark()
        self.stop_tray(first_tray)
        self.assertTrue(wait_for(lambda: self.watch.destroyed(first[0])),
                        "the icon's window stayed on the screen after its tray went: %r" % (self.watch.history(first[0]),))
        second_tray = self.start_tray()
        second = wait_for(lambda: self.icon_windows(app, second_tray))
        self.assertEqual(len(second), 1, "the restarted tray does not hold one icon of the app's: %r" % (second,))
        self.assertNotEqual(second, first)
        self.assertShowsTheCrown(second[0])

        self.assertShownOnlyInTheTray(first[0], until=restart)
        self.assertShownOnlyInTheTray(second[0])

        # With the tray gone for good, closing the window is quitting: nothing could bring it back.
        self.stop_tray(second_tray)
        self.assertTrue(wait_for(lambda: self.watch.destroyed(second[0])), "the icon outlived its tray")
        desktop.press_close_button(main)
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, timeout=15),
                        "the app went on running with its window closed and no tray")
        self.assertEqual(app.proc.returncode, 0)


if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
