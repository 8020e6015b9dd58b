"""A desktop's notification server, for the end-to-end tests: org.freedesktop.Notifications on
the session bus that keeps what it is asked to show and can press a notification's button.
Needs Debian's python3-gi: run the tests that use it with /usr/bin/python3."""
from gi.repository import Gio, GLib

from bus_thread import BusThread

SERVER_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"


class NotificationServer(BusThread):
    """Owns the server's name while it lives; `shown` lists each Notify call as a dict."""

    def __init__(self):
        self.shown = []
        super().__init__()
        self._on_loop(self._own)

    def _own(self):
        node = Gio.DBusNodeInfo.new_for_xml(SERVER_XML)
        self.object_id = self.bus.register_object(PATH, node.interfaces[0], self._method, None, None)
        self.owner = Gio.bus_own_name_on_connection(self.bus, INTERFACE, Gio.BusNameOwnerFlags.NONE, None, None)

    def _method(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            self.shown.append({"app": app, "icon": icon, "summary": summary, "body": body,
                               "actions": dict(zip(actions[::2], actions[1::2])), "hints": hints})
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "pelko", "1", "1.2")))
        else:
            invocation.return_value(None)

    def press(self, number, key):
        """The user presses a button (or the notification itself, "default") of notification
        number (1 for the first shown); the server then closes it, as servers do."""
        def emit():
            self.bus.emit_signal(None, PATH, INTERFACE, "ActionInvoked", GLib.Variant("(us)", (number, key)))
            self.bus.emit_signal(None, PATH, INTERFACE, "NotificationClosed", GLib.Variant("(uu)", (number, 2)))
        self._on_loop(emit)

    def close(self):
        def disown():
            Gio.bus_unown_name(self.owner)
            self.bus.unregister_object(self.object_id)
        self._on_loop(disown)
        self.loop.quit()
