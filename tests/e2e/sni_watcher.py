"""A panel's side of the tray, for the end-to-end tests: a StatusNotifierWatcher on the session
bus that takes items' registrations, reads their menus over dbusmenu (GetLayout) and clicks them.
Needs Debian's python3-gi: run the tests that use it with /usr/bin/python3."""
import threading

from gi.repository import Gio, GLib

from bus_thread import BusThread

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


class Watcher(BusThread):
    """What a panel runs: the watcher name, the items that registered, and reading their menus."""

    def __init__(self):
        self.items = []
        self.owner = None
        super().__init__()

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

    def watchers_items(self):
        """The bus names of the items that the session's watcher holds: a real panel's, when it
        owns the watcher name."""
        reply = self._call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                           "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")))
        # A host's watcher may keep an item as "service/path".
        return [item.split("/", 1)[0] for item in reply.unpack()[0]]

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


if __name__ == "__main__":
    # Serves as the desktop's tray for other tests (tests/e2e/with-tray.sh): owns the watcher name
    # until the process is ended, and says "ready" once it does.
    Watcher().start()
    print("ready", flush=True)
    threading.Event().wait()
