"""What the tests' stand-ins for desktop services share: a connection of their own to the
session bus, served by a GLib loop on a thread of their own, so they answer while a test waits.
Needs Debian's python3-gi."""
import os
import threading

from gi.repository import Gio, GLib


class BusThread:
    def __init__(self):
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.started = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.started.wait()

    def _run(self):
        self.context.push_thread_default()
        self.started.set()
        self.loop.run()

    def _on_loop(self, fn):
        """Runs fn on the loop's thread and waits for it (10 s at most)."""
        done = threading.Event()
        def call():
            fn()
            done.set()
            return False
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, call)
        done.wait(10)
