/*
 * Plays the desktop panel's side of the tray protocol on the session bus, so tests can see what a
 * tray item registers and signals and can call the item and its menu. A private GLib context runs
 * on its own thread, and onLoop() carries work there and waits for it; start(), stop() and the
 * signal subscription go this way. Bus callbacks append to lists under a mutex, and the test
 * thread takes copies. Calls to an item run on the caller's thread instead, and block it until the
 * reply or a timeout.
 */
#include "SessionBusWatcher.h"

#include <condition_variable>

namespace
{
    // GDBus checks incoming calls against this description before the callbacks run, so methodCall
    // and getProperty see only names and argument types declared here.
    constexpr const char* watcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";
}

SessionBusWatcher::SessionBusWatcher()
{
    context = g_main_context_new();
    loop = g_main_loop_new (context, FALSE);
    node = g_dbus_node_info_new_for_xml (watcherXml, nullptr);

    // A connection of its own, as a panel is another process on the bus.
    bus = g_dbus_connection_new_for_address_sync (g_getenv ("DBUS_SESSION_BUS_ADDRESS"),
                                                  GDBusConnectionFlags (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                        | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    thread = std::thread ([this]
    {
        // GDBus delivers callbacks to the context that is the thread default where a subscription
        // or registration is made, so this must precede any work queued by onLoop().
        g_main_context_push_thread_default (context);
        g_main_loop_run (loop);
        g_main_context_pop_thread_default (context);
    });

    // Subscribed on the watcher's thread, so the signals are delivered there.
    onLoop ([] (SessionBusWatcher* w)
    {
        // The connection is null when the bus could not be reached; the signal id then stays 0 and
        // the destructor skips unsubscribing.
        if (w->bus == nullptr)
            return;
        // No sender, member or path is given, so signals of this interface from every item on the
        // bus are heard.
        w->signalId = g_dbus_connection_signal_subscribe (w->bus, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE,
                                                          [] (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                                              GVariant* parameters, gpointer self)
                                                          {
                                                              auto* watcher = static_cast<SessionBusWatcher*> (self);
                                                              std::string entry (name);
                                                              const gchar* text = nullptr;
                                                              // A signal with one string is stored with it, so
                                                              // NewStatus carrying "Active" becomes "NewStatus
                                                              // Active"; other signals keep only their name. The
                                                              // text is borrowed from the parameters and copied
                                                              // into the entry.
                                                              if (g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(s)")))
                                                              {
                                                                  g_variant_get (parameters, "(&s)", &text);
                                                                  entry += std::string (" ") + text;
                                                              }
                                                              std::lock_guard<std::mutex> g (watcher->lock);
                                                              watcher->heard.push_back (entry);
                                                          },
                                                          w, nullptr);
    });
}

std::vector<std::string> SessionBusWatcher::itemSignals() const
{
    std::lock_guard<std::mutex> g (lock);
    return heard;
}

SessionBusWatcher::~SessionBusWatcher()
{
    // The loop must still be running here: stop() and the two calls after it wait for work done on
    // its thread.
    stop();
    onLoop ([] (SessionBusWatcher* w)
    {
        if (w->signalId != 0)
            g_dbus_connection_signal_unsubscribe (w->bus, w->signalId);
    });
    // Quitting from inside the loop means it is certainly running; a quit that came before
    // g_main_loop_run would be lost and the join would hang.
    onLoop ([] (SessionBusWatcher* w) { g_main_loop_quit (w->loop); });
    thread.join();
    if (bus != nullptr)
        g_object_unref (bus);
    g_dbus_node_info_unref (node);
    g_main_loop_unref (loop);
    g_main_context_unref (context);
}

// Runs fn on the watcher's thread and returns when it has finished. Work queued before the loop
// starts waits in the context. On the watcher's own thread fn runs at once, so the wait below
// finds done already set.
void SessionBusWatcher::onLoop (void (*fn) (SessionBusWatcher*))
{
    struct Call { void (*fn) (SessionBusWatcher*); SessionBusWatcher* w; std::mutex m; std::condition_variable cv; bool done = false; };
    Call call { fn, this, {}, {}, false };
    g_main_context_invoke (context, [] (gpointer data) -> gboolean
    {
        auto* c = static_cast<Call*> (data);
        c->fn (c->w);
        std::lock_guard<std::mutex> g (c->m);
        c->done = true;
        // Notified with the mutex held, because the Call lives on the waiting thread's stack and
        // must not go before notify_all has finished.
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
    }, &call);
    std::unique_lock<std::mutex> g (call.m);
    call.cv.wait (g, [&] { return call.done; });
}

void SessionBusWatcher::start()
{
    onLoop ([] (SessionBusWatcher* w)
    {
        // A non-zero ownerId marks the watcher as started, so a second start() changes nothing.
        if (w->ownerId != 0 || w->bus == nullptr)
            return;
        static const GDBusInterfaceVTable vtable { &SessionBusWatcher::methodCall, &SessionBusWatcher::getProperty, nullptr, {} };
        // The object is registered before the name is requested, so an item that reacts to the
        // name appearing finds something to call.
        w->objectId = g_dbus_connection_register_object (w->bus, "/StatusNotifierWatcher", w->node->interfaces[0],
                                                         &vtable, w, nullptr, nullptr);
        // This only sends off the request: start() can return before the bus has granted the name.
        w->ownerId = g_bus_own_name_on_connection (w->bus, "org.kde.StatusNotifierWatcher",
                                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    });
}

void SessionBusWatcher::stop()
{
    onLoop ([] (SessionBusWatcher* w)
    {
        if (w->ownerId == 0)
            return;
        g_bus_unown_name (w->ownerId);
        g_dbus_connection_unregister_object (w->bus, w->objectId);
        w->ownerId = w->objectId = 0;
        // Registrations last for one run, so a restarted watcher begins with none, while the
        // signals heard are kept.
        std::lock_guard<std::mutex> g (w->lock);
        w->registered.clear();
    });
}

std::vector<std::string> SessionBusWatcher::registrations() const
{
    std::lock_guard<std::mutex> g (lock);
    return registered;
}

void SessionBusWatcher::methodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* w = static_cast<SessionBusWatcher*> (self);

    if (g_strcmp0 (method, "RegisterStatusNotifierItem") == 0)
    {
        const gchar* service = nullptr;
        g_variant_get (parameters, "(&s)", &service);
        std::lock_guard<std::mutex> g (w->lock);
        // Stored as sent, repeats included, and before the reply, so a caller that has its answer
        // is already in registrations().
        w->registered.push_back (service);
    }

    // A null value sends an empty reply. RegisterStatusNotifierHost gets it too, with nothing
    // recorded.
    g_dbus_method_invocation_return_value (invocation, nullptr);
}

GVariant* SessionBusWatcher::getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* name, GError**, gpointer self)
{
    auto* w = static_cast<SessionBusWatcher*> (self);

    if (g_strcmp0 (name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean (TRUE);
    if (g_strcmp0 (name, "ProtocolVersion") == 0)
        return g_variant_new_int32 (0);

    // Only RegisteredStatusNotifierItems is left here; with no registrations the builder still
    // gives a valid empty array.
    std::lock_guard<std::mutex> g (w->lock);
    GVariantBuilder items;
    g_variant_builder_init (&items, G_VARIANT_TYPE ("as"));
    for (const auto& s : w->registered)
        g_variant_builder_add (&items, "s", s.c_str());
    return g_variant_builder_end (&items);
}

// Returns the value out of its variant wrapper, for the caller to unref, or null on any failure.
// The item must be served by another thread or process, since this one is blocked for up to five
// seconds.
GVariant* SessionBusWatcher::property (const std::string& service, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync (bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                                   "Get", g_variant_new ("(ss)", "org.kde.StatusNotifierItem", name),
                                                   G_VARIANT_TYPE ("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get (reply, "(v)", &value);
    g_variant_unref (reply);
    return value;
}

// An empty result means the call succeeded; otherwise it is the D-Bus error name, or the plain
// message for a local error such as a timeout.
std::string SessionBusWatcher::callItem (const std::string& service, const char* method, GVariant* arguments)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync (bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                   method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr)
    {
        g_variant_unref (reply);
        return {};
    }

    gchar* remote = g_dbus_error_get_remote_error (error);
    std::string name = remote != nullptr ? remote : (error != nullptr ? error->message : "?");
    g_free (remote);
    g_clear_error (&error);
    return name;
}

GVariant* SessionBusWatcher::callMenu (const std::string& service, const char* method, GVariant* arguments)
{
    // Takes ownership of the floating arguments, so they are freed below even when the item has no
    // menu path and no call is made.
    g_variant_ref_sink (arguments);
    GVariant* reply = nullptr;
    if (GVariant* path = property (service, "Menu"))
    {
        reply = g_dbus_connection_call_sync (bus, service.c_str(), g_variant_get_string (path, nullptr), "com.canonical.dbusmenu",
                                             method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_variant_unref (path);
    }
    g_variant_unref (arguments);
    return reply;
}

std::vector<SessionBusWatcher::Entry> SessionBusWatcher::menuOf (const std::string& service)
{
    std::vector<Entry> entries;
    // Asks for the whole tree from root 0, with depth -1 for no limit and an empty name list for
    // all properties.
    GVariant* reply = callMenu (service, "GetLayout", g_variant_new ("(ii@as)", 0, -1, g_variant_new_strv (nullptr, 0)));
    if (reply == nullptr)
        return entries;

    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get (reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value (layout, 2);

    for (gsize i = 0; i < g_variant_n_children (children); ++i)
    {
        GVariant* boxed = g_variant_get_child_value (children, i);
        GVariant* child = g_variant_get_variant (boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        // The null skips the child's own children, so only top-level entries are listed.
        g_variant_get (child, "(i@a{sv}av)", &id, &props, nullptr);

        Entry entry { id, {}, false };
        const gchar* text = nullptr;
        // Without a label the entry keeps an empty one. The text belongs to props and is copied
        // before props is released.
        if (g_variant_lookup (props, "label", "&s", &text))
            entry.label = text;
        if (g_variant_lookup (props, "type", "&s", &text))
            entry.separator = g_strcmp0 (text, "separator") == 0;
        entries.push_back (entry);

        g_variant_unref (props);
        g_variant_unref (child);
        g_variant_unref (boxed);
    }

    g_variant_unref (children);
    g_variant_unref (layout);
    g_variant_unref (reply);
    return entries;
}

// True means the menu answered the event, not that the entry did anything; no menu path or a
// failed call gives false.
bool SessionBusWatcher::sendEvent (const std::string& service, int id, const char* event)
{
    GVariant* reply = callMenu (service, "Event", g_variant_new ("(isvu)", id, event, g_variant_new_int32 (0), 0u));
    if (reply == nullptr)
        return false;
    g_variant_unref (reply);
    return true;
}
