#include "platform/desktop/StatusNotifierItem.h"

#include <juce_events/juce_events.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-glib/client.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
    // Sends what is still queued on the connection (the name given up, the object gone), waiting
    // at most timeoutMs: a bus that stops reading must not hold up the quit. A flush still under
    // way then goes on in the background, holding the connection, until the process ends.
    void flushWithin (GDBusConnection* bus, int timeoutMs)
    {
        struct Flush { std::mutex lock; std::condition_variable done; bool finished = false; };
        auto flush = std::make_shared<Flush>();
        g_object_ref (bus);
        std::thread ([bus, flush]
        {
            g_dbus_connection_flush_sync (bus, nullptr, nullptr);
            g_object_unref (bus);
            const std::lock_guard<std::mutex> guard (flush->lock);
            flush->finished = true;
            flush->done.notify_all();
        }).detach();

        std::unique_lock<std::mutex> guard (flush->lock);
        flush->done.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return flush->finished; });
    }

    constexpr const char* itemPath = "/StatusNotifierItem";
    constexpr const char* menuPath = "/MenuBar";
    constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
    constexpr const char* watcherPath = "/StatusNotifierWatcher";
    constexpr const char* indexKey = "pelko-entry-index";

    constexpr const char* itemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

    // IconPixmap wants ARGB32 in network byte order, not premultiplied.
    std::vector<guint8> argbBytes (const juce::Image& image)
    {
        std::vector<guint8> bytes;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        bytes.reserve ((size_t) (image.getWidth() * image.getHeight() * 4));

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                bytes.insert (bytes.end(), { c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue() });
            }

        return bytes;
    }

    // dbusmenu reads "_" as the mnemonic marker.
    juce::String menuLabel (const juce::String& text)  { return text.replace ("_", "__"); }

    // libdbusmenu-glib queues its work (a panel's clicks, the LayoutUpdated signal) with
    // g_idle_add and g_timeout_add, which always go to GLib's global default context, never to a
    // thread's own. The tray thread owns that context as well and runs it from its own loop
    // through this source: prepare, query, check and dispatch, as a foreign main loop does.
    struct DefaultContextSource
    {
        static constexpr int maxFds = 16;

        GSource source;
        GMainContext* inner;
        gint priority;
        gboolean checked;
        gint count;
        GPollFD fds[maxFds];

        static gboolean prepare (GSource* s, gint* timeout)
        {
            auto* self = reinterpret_cast<DefaultContextSource*> (s);

            const gboolean ready = g_main_context_prepare (self->inner, &self->priority);
            gint innerTimeout = -1;
            GPollFD wanted[maxFds];
            auto count = g_main_context_query (self->inner, self->priority, &innerTimeout, wanted, maxFds);

            // More descriptors than fit: poll those that do, and come back soon for the rest.
            if (count > maxFds)
            {
                count = maxFds;
                innerTimeout = innerTimeout < 0 ? 10 : std::min (innerTimeout, 10);
            }

            // Adding or removing a poll wakes the outer context, so the set is touched only when
            // it changed: redoing it on every pass would wake the loop at once, for ever.
            bool same = count == self->count;
            for (int i = 0; same && i < count; ++i)
                same = wanted[i].fd == self->fds[i].fd && wanted[i].events == self->fds[i].events;

            if (same)
            {
                for (int i = 0; i < count; ++i)
                    self->fds[i].revents = 0;
            }
            else
            {
                for (int i = 0; i < self->count; ++i)
                    g_source_remove_poll (s, &self->fds[i]);

                self->count = count;
                for (int i = 0; i < count; ++i)
                {
                    self->fds[i] = wanted[i];
                    g_source_add_poll (s, &self->fds[i]);
                }
            }

            self->checked = FALSE;
            *timeout = innerTimeout;
            return ready;
        }

        static gboolean check (GSource* s)
        {
            auto* self = reinterpret_cast<DefaultContextSource*> (s);
            self->checked = TRUE;
            return g_main_context_check (self->inner, self->priority, self->fds, self->count);
        }

        static gboolean dispatch (GSource* s, GSourceFunc, gpointer)
        {
            auto* self = reinterpret_cast<DefaultContextSource*> (s);

            // A source ready at prepare is never checked by the outer loop; the inner context
            // only dispatches what a check has collected.
            if (! self->checked)
            {
                for (int i = 0; i < self->count; ++i)
                    self->fds[i].revents = 0;

                g_main_context_check (self->inner, self->priority, self->fds, self->count);
            }

            g_main_context_dispatch (self->inner);
            return G_SOURCE_CONTINUE;
        }

        // Attached to outer; the calling thread must own inner.
        static GSource* attach (GMainContext* inner, GMainContext* outer)
        {
            static GSourceFuncs funcs { &prepare, &check, &dispatch, nullptr, nullptr, nullptr };
            auto* s = g_source_new (&funcs, sizeof (DefaultContextSource));
            auto* self = reinterpret_cast<DefaultContextSource*> (s);
            self->inner = inner;
            self->priority = G_PRIORITY_DEFAULT;
            self->checked = FALSE;
            self->count = 0;
            g_source_attach (s, outer);
            return s;
        }
    };
}

struct StatusNotifierItem::Loop : std::enable_shared_from_this<Loop>
{
    // Message thread only: the owner to call back, cleared when it goes.
    StatusNotifierItem* owner = nullptr;

    // Written before the thread starts, read-only afterwards.
    std::string id, title, serviceName, iconName, iconThemePath;
    struct Pixmap { int width, height; std::vector<guint8> argb; };
    std::vector<Pixmap> pixmaps, attentionPixmaps;

    // Made before the thread starts and freed after it ends. Everything for the tray thread is
    // queued on context, which it takes as its own as it starts, so work posted before the loop
    // runs (a menu, a quit) waits for it instead of running on the caller's thread.
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    GCancellable* cancellable = nullptr;   // cancelled, from any thread, when the item goes

    // The GLib thread only.
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    DbusmenuServer* menuServer = nullptr;
    DbusmenuMenuitem* root = nullptr;
    guint objectId = 0, ownerId = 0, watchId = 0;
    int callsInFlight = 0;
    bool nameOwned = false, watcherPresent = false, menuOpen = false, needsAttention = false;
    std::string activationToken;   // from ProvideXdgActivationToken, for the next activation
    std::vector<MenuEntry> wantedEntries, shownEntries;

    std::thread thread;

    void post (std::function<void (StatusNotifierItem&)> call)
    {
        juce::MessageManager::callAsync ([self = shared_from_this(), call = std::move (call)]
        {
            if (self->owner != nullptr)
                call (*self->owner);
        });
    }

    void postRegistration (bool registered)
    {
        post ([registered] (StatusNotifierItem& item) { if (item.onRegistrationChanged) item.onRegistrationChanged (registered); });
    }

    // Runs a function on the GLib thread, always later, never on the calling thread.
    void onLoop (std::function<void()> fn)
    {
        auto* heap = new std::function<void()> (std::move (fn));
        GSource* source = g_idle_source_new();
        g_source_set_priority (source, G_PRIORITY_DEFAULT);
        g_source_set_callback (source,
                               [] (gpointer data) -> gboolean { (*static_cast<std::function<void()>*> (data))(); return G_SOURCE_REMOVE; },
                               heap, [] (gpointer data) { delete static_cast<std::function<void()>*> (data); });
        g_source_attach (source, context);
        g_source_unref (source);
    }

    void run()
    {
        g_main_context_push_thread_default (context);

        GSource* defaultSource = nullptr;

        if (g_main_context_acquire (g_main_context_default()))
            defaultSource = DefaultContextSource::attach (g_main_context_default(), context);
        else
            std::cerr << "Pelko Hub: GLib's default context runs elsewhere; the tray menu may not answer" << std::endl;

        // Connecting may take long (a busy or hung bus): it must not hold up a quit.
        g_bus_get (G_BUS_TYPE_SESSION, cancellable, &Loop::busReady, this);
        g_main_loop_run (mainLoop);
        tearDown();

        if (defaultSource != nullptr)
        {
            g_source_destroy (defaultSource);
            g_source_unref (defaultSource);
            g_main_context_release (g_main_context_default());
        }

        g_main_context_pop_thread_default (context);
    }

    // Only ever runs on the tray thread while it runs its loop: a connection that comes after
    // the quit is never delivered.
    static void busReady (GObject*, GAsyncResult* result, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish (result, &error);

        if (connection == nullptr)
        {
            if (! g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            {
                std::cerr << "Pelko Hub: no session bus for the tray icon: " << (error != nullptr ? error->message : "?") << std::endl;
                loop->postRegistration (false);
            }

            g_clear_error (&error);
            return;
        }

        loop->setUp (connection);
    }

    void setUp (GDBusConnection* connection)
    {
        GError* error = nullptr;
        bus = connection;
        node = g_dbus_node_info_new_for_xml (itemXml, nullptr);

        static const GDBusInterfaceVTable vtable { &Loop::methodCall, &Loop::getProperty, nullptr, {} };
        objectId = g_dbus_connection_register_object (bus, itemPath, node->interfaces[0], &vtable, this, nullptr, &error);
        g_clear_error (&error);

        // The server finds the session bus and exports itself on this thread's context.
        menuServer = dbusmenu_server_new (menuPath);
        root = dbusmenu_menuitem_new();
        g_signal_connect (root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK (&Loop::aboutToShow), this);
        g_signal_connect (root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK (&Loop::rootEvent), this);
        dbusmenu_server_set_root (menuServer, root);
        showMenu();

        // A watcher checks that the name it is given is on the bus, so registering waits for it.
        ownerId = g_bus_own_name_on_connection (bus, serviceName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                &Loop::nameAcquired, &Loop::nameLost, this, nullptr);
        watchId = g_bus_watch_name_on_connection (bus, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Loop::watcherAppeared, &Loop::watcherVanished, this, nullptr);
    }

    void tearDown()
    {
        if (bus == nullptr)
            return;

        g_bus_unwatch_name (watchId);
        g_bus_unown_name (ownerId);
        g_cancellable_cancel (cancellable);

        // Cancelled calls still report back; they must do so while this object exists.
        while (callsInFlight > 0)
            g_main_context_iteration (context, TRUE);

        g_dbus_connection_unregister_object (bus, objectId);
        g_object_unref (menuServer);
        g_object_unref (root);
        root = nullptr;
        g_dbus_node_info_unref (node);
        flushWithin (bus, 500);
        g_object_unref (bus);
    }

    // A menu set before the bus has answered is shown once it has.
    void setMenu (const std::vector<MenuEntry>& entries)
    {
        wantedEntries = entries;
        showMenu();
    }

    void showMenu()
    {
        // Rebuilding gives the entries new ids; a panel that has the menu open would then click
        // ids that no longer exist. An unchanged menu is left as it is.
        if (root == nullptr || wantedEntries == shownEntries)
            return;

        shownEntries = wantedEntries;
        const auto& entries = shownEntries;
        GList* old = dbusmenu_menuitem_take_children (root);
        g_list_free_full (old, g_object_unref);

        int index = 0;

        for (const auto& entry : entries)
        {
            auto* item = dbusmenu_menuitem_new();

            if (entry.isSeparator)
            {
                dbusmenu_menuitem_property_set (item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            }
            else
            {
                dbusmenu_menuitem_property_set (item, DBUSMENU_MENUITEM_PROP_LABEL, menuLabel (entry.text).toRawUTF8());
                g_object_set_data (G_OBJECT (item), indexKey, GINT_TO_POINTER (index));
                g_signal_connect (item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK (&Loop::itemActivated), this);
            }

            dbusmenu_menuitem_child_append (root, item);
            g_object_unref (item);
            ++index;
        }
    }

    void registerWithWatcher()
    {
        if (! (nameOwned && watcherPresent))
            return;

        ++callsInFlight;
        g_dbus_connection_call (bus, watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
                                g_variant_new ("(s)", serviceName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                cancellable, &Loop::registered, this);
    }

    void menuOpened()
    {
        if (menuOpen)
            return;

        menuOpen = true;
        post ([] (StatusNotifierItem& item) { if (item.onMenuOpened) item.onMenuOpened(); });
    }

    void menuClosed()
    {
        if (! menuOpen)
            return;

        menuOpen = false;
        post ([] (StatusNotifierItem& item) { if (item.onMenuClosed) item.onMenuClosed(); });
    }

    //==============================================================================================
    static void nameAcquired (GDBusConnection*, const gchar*, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        loop->nameOwned = true;
        loop->registerWithWatcher();
    }

    static void nameLost (GDBusConnection*, const gchar* name, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);

        if (loop->nameOwned)
            std::cerr << "Pelko Hub: lost the tray icon's bus name " << name << std::endl;

        loop->nameOwned = false;
    }

    static void watcherAppeared (GDBusConnection*, const gchar*, const gchar*, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        loop->watcherPresent = true;
        loop->registerWithWatcher();
    }

    static void watcherVanished (GDBusConnection*, const gchar*, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        loop->watcherPresent = false;
        loop->postRegistration (false);
    }

    static void registered (GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        --loop->callsInFlight;

        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);

        if (reply != nullptr)
        {
            g_variant_unref (reply);
            loop->postRegistration (true);
            return;
        }

        if (! g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        {
            std::cerr << "Pelko Hub: the tray refused the icon: " << error->message << std::endl;
            loop->postRegistration (false);
        }

        g_clear_error (&error);
    }

    static gboolean aboutToShow (DbusmenuMenuitem*, gpointer self)
    {
        static_cast<Loop*> (self)->menuOpened();
        return FALSE;
    }

    static gboolean rootEvent (DbusmenuMenuitem*, gchar* name, GVariant*, guint, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);

        if (g_strcmp0 (name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0)
            loop->menuOpened();
        else if (g_strcmp0 (name, DBUSMENU_MENUITEM_EVENT_CLOSED) == 0)
            loop->menuClosed();

        return FALSE;
    }

    static void itemActivated (DbusmenuMenuitem* item, guint, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        const int index = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (item), indexKey));

        // A choice closes the menu; hosts send "closed" after "clicked", or not at all.
        loop->menuClosed();
        loop->post ([index] (StatusNotifierItem& owner) { if (owner.onEntryChosen) owner.onEntryChosen (index); });
    }

    static void methodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);

        // Plasma hands over a token for the window it is about to let us raise, just before
        // Activate; it stays valid only for that activation.
        if (g_strcmp0 (method, "ProvideXdgActivationToken") == 0)
        {
            const gchar* token = nullptr;
            g_variant_get (parameters, "(&s)", &token);
            loop->activationToken = token != nullptr ? token : "";
            g_dbus_method_invocation_return_value (invocation, nullptr);
            return;
        }

        // A left click on Plasma, MATE and Cinnamon, a double click on GNOME, a middle click on
        // waybar: all open the window.
        if (g_strcmp0 (method, "Activate") == 0 || g_strcmp0 (method, "SecondaryActivate") == 0)
        {
            const auto token = juce::String::fromUTF8 (loop->activationToken.c_str());
            loop->activationToken.clear();
            loop->post ([token] (StatusNotifierItem& item) { if (item.onActivated) item.onActivated (token); });
            g_dbus_method_invocation_return_value (invocation, nullptr);
            return;
        }

        // ContextMenu and Scroll: a host that gets an error shows the dbusmenu itself; a
        // success would tell it the item had done something.
        g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                    "The item shows its menu through com.canonical.dbusmenu");
    }

    static GVariant* pixmapsOf (const std::vector<Pixmap>& list)
    {
        GVariantBuilder pixmaps;
        g_variant_builder_init (&pixmaps, G_VARIANT_TYPE ("a(iiay)"));

        for (const auto& p : list)
            g_variant_builder_add (&pixmaps, "(ii@ay)", p.width, p.height,
                                   g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1));

        return g_variant_builder_end (&pixmaps);
    }

    void setNeedsAttention (bool wanted)
    {
        if (wanted == needsAttention)
            return;

        needsAttention = wanted;

        if (bus == nullptr)
            return;   // read with the other properties once a host looks

        g_dbus_connection_emit_signal (bus, nullptr, itemPath, "org.kde.StatusNotifierItem", "NewAttentionIcon", nullptr, nullptr);
        g_dbus_connection_emit_signal (bus, nullptr, itemPath, "org.kde.StatusNotifierItem", "NewStatus",
                                       g_variant_new ("(s)", statusText()), nullptr);
    }

    const char* statusText() const  { return needsAttention ? "NeedsAttention" : "Active"; }

    static GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        const std::string name (property);

        if (name == "Category")     return g_variant_new_string ("ApplicationStatus");
        if (name == "Id")           return g_variant_new_string (loop->id.c_str());
        if (name == "Title")        return g_variant_new_string (loop->title.c_str());
        if (name == "Status")       return g_variant_new_string (loop->statusText());
        if (name == "WindowId")     return g_variant_new_int32 (0);
        if (name == "IconPixmap")   return pixmapsOf (loop->pixmaps);
        if (name == "AttentionIconPixmap") return pixmapsOf (loop->attentionPixmaps);
        if (name == "IconName")     return g_variant_new_string (loop->iconName.c_str());
        if (name == "IconThemePath") return g_variant_new_string (loop->iconThemePath.c_str());
        // A menu first: hosts that honour this (waybar, Xfce, the AppIndicator-minded ones) open
        // the menu on a left click, which is what the item is for, and Open is its first line.
        // Hosts that do not (Plasma 5.27 calls Activate on a left click whatever it says) get a
        // working Activate. GNOME's AppIndicator extension delays a single click's menu by the
        // double-click time whenever Activate succeeds, whatever this says: turning it off
        // would not spare GNOME the delay but would cost waybar its left-click menu.
        if (name == "ItemIsMenu")   return g_variant_new_boolean (TRUE);
        if (name == "Menu")         return g_variant_new_object_path (menuPath);
        if (name == "OverlayIconPixmap")
            return g_variant_new_array (G_VARIANT_TYPE ("(iiay)"), nullptr, 0);
        if (name == "ToolTip")
            return g_variant_new ("(s@a(iiay)ss)", "", g_variant_new_array (G_VARIANT_TYPE ("(iiay)"), nullptr, 0),
                                  loop->title.c_str(), "");

        return g_variant_new_string ("");   // the overlay and attention names
    }
};

StatusNotifierItem::StatusNotifierItem (const juce::String& id, const juce::String& title, const juce::Image& icon,
                                        const juce::String& iconName, const juce::String& iconThemePath)
    : StatusNotifierItem (id, title, Icons { { icon }, {}, iconName, iconThemePath })
{
}

StatusNotifierItem::StatusNotifierItem (const juce::String& id, const juce::String& title, Icons icons)
    : loop (std::make_shared<Loop>())
{
    loop->owner = this;
    loop->id = id.toStdString();
    loop->title = title.toStdString();
    loop->iconName = icons.name.toStdString();
    loop->iconThemePath = icons.themePath.toStdString();
    loop->serviceName = "org.kde.StatusNotifierItem-" + std::to_string (::getpid()) + "-1";

    for (const auto& image : icons.pixmaps)
        if (image.isValid())
            loop->pixmaps.push_back ({ image.getWidth(), image.getHeight(), argbBytes (image) });

    for (const auto& image : icons.attentionPixmaps)
        if (image.isValid())
            loop->attentionPixmaps.push_back ({ image.getWidth(), image.getHeight(), argbBytes (image) });

    loop->context = g_main_context_new();
    loop->mainLoop = g_main_loop_new (loop->context, FALSE);
    loop->cancellable = g_cancellable_new();
    loop->thread = std::thread ([l = loop.get()] { l->run(); });
}

StatusNotifierItem::~StatusNotifierItem()
{
    loop->owner = nullptr;

    // Quitting through the context, not g_main_loop_quit, also works before the loop has started.
    // The cancel ends a connection still under way.
    g_cancellable_cancel (loop->cancellable);
    loop->onLoop ([l = loop.get()] { g_main_loop_quit (l->mainLoop); });
    loop->thread.join();
    g_main_loop_unref (loop->mainLoop);
    g_object_unref (loop->cancellable);
    g_main_context_unref (loop->context);
}

void StatusNotifierItem::setMenu (const std::vector<MenuEntry>& entries)
{
    // The loop is kept alive by the call: it may run after this object has gone.
    loop->onLoop ([l = loop, entries] { l->setMenu (entries); });
}

void StatusNotifierItem::setNeedsAttention (bool needsAttention)
{
    loop->onLoop ([l = loop, needsAttention] { l->setNeedsAttention (needsAttention); });
}

juce::String StatusNotifierItem::getServiceName() const
{
    return juce::String (loop->serviceName);
}
