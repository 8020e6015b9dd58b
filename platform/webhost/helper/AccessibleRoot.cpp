#include "platform/webhost/helper/AccessibleRoot.h"

#include <atk-bridge.h>
#include <algorithm>
#include <cstdlib>

namespace
{
    bool bridgeWanted = false;

    // NO_AT_BRIDGE as this process holds it: put in the environment before any thread starts,
    // and later changed in place (a putenv string is the environment's own), never with
    // setenv or unsetenv, which may move the environment while GLib's threads read it.
    char heldBridge[] = "NO_AT_BRIDGE=1";
    AtkObject* gtkRoot = nullptr;   // GTK's root: its top levels, without plugs
    AtkObject* plugAccessible = nullptr;
    AtkObject* root = nullptr;

    struct HubRoot
    {
        AtkObject parent;
    };

    struct HubRootClass
    {
        AtkObjectClass parent;
    };

    G_DEFINE_TYPE (HubRoot, hub_root, ATK_TYPE_OBJECT)

    gint gtkChildCount()
    {
        return gtkRoot != nullptr ? atk_object_get_n_accessible_children (gtkRoot) : 0;
    }

    gint hubRootChildCount (AtkObject*)
    {
        return (plugAccessible != nullptr ? 1 : 0) + gtkChildCount();
    }

    AtkObject* hubRootChild (AtkObject*, gint index)
    {
        if (plugAccessible != nullptr)
        {
            if (index == 0)
                return ATK_OBJECT (g_object_ref (plugAccessible));
            --index;
        }

        return gtkRoot != nullptr && index >= 0 ? atk_object_ref_accessible_child (gtkRoot, index) : nullptr;
    }

    void hub_root_class_init (HubRootClass* klass)
    {
        auto* atkClass = ATK_OBJECT_CLASS (klass);
        atkClass->get_n_children = hubRootChildCount;
        atkClass->ref_child = hubRootChild;
    }

    void hub_root_init (HubRoot*) {}

    AtkObject* getHubRoot()
    {
        return root;
    }

    // GTK tells readers of a window's activation from its X focus events, which a plug never
    // gets: its activation comes from the embedder (XEMBED_WINDOW_ACTIVATE) and only changes
    // is-active. Without this, a reader never hears that the app's window came back.
    void onPlugActiveChanged (GObject* plug, GParamSpec*, gpointer)
    {
        if (plugAccessible == nullptr)
            return;

        const bool active = gtk_window_is_active (GTK_WINDOW (plug));
        atk_object_notify_state_change (plugAccessible, ATK_STATE_ACTIVE, active);
        g_signal_emit_by_name (plugAccessible, active ? "activate" : "deactivate");
    }

    // The bridge's first connection to the accessibility bus can fail at login, or on a busy
    // machine ("Couldn't register with accessibility bus: Did not receive a reply"). The bridge
    // then forgets it was started, so starting it again tries again: without that a reader would
    // get nothing from the page until the app restarts. Each attempt blocks this thread until the
    // bus answers or D-Bus gives up, as the first one does; pauses grow to half a minute.
    guint bridgePauseMs = 1000;

    // WebKit hands the view's AtkSocket the id of the page's tree in its web process once, when
    // the page is made. AtkSocket keeps that id only while some embed hook is set, and the bridge
    // sets its own only when it starts; until then this one keeps the id for it.
    void keepPlugId (AtkSocket*, const gchar*) {}

    // Tells the running bridge of every socket below object that kept a page's tree.
    void embedKeptPlugs (AtkObject* object, int depth)
    {
        if (ATK_IS_SOCKET (object) && ATK_SOCKET (object)->embedded_plug_id != nullptr)
        {
            const std::string plugId (ATK_SOCKET (object)->embedded_plug_id);
            atk_socket_embed (ATK_SOCKET (object), plugId.c_str());
        }

        if (depth == 0)
            return;

        for (gint i = 0; i < atk_object_get_n_accessible_children (object); ++i)
            if (auto* child = atk_object_ref_accessible_child (object, i))
            {
                embedKeptPlugs (child, depth - 1);
                g_object_unref (child);
            }
    }

    gboolean startBridge (gpointer)
    {
        const bool firstAttempt = bridgePauseMs == 1000;

        if (atk_bridge_adaptor_init (nullptr, nullptr) == 0)
        {
            if (! firstAttempt)
            {
                g_message ("registered with the accessibility bus");
                embedKeptPlugs (plugAccessible, 4);
            }
            return G_SOURCE_REMOVE;
        }

        if (firstAttempt)
        {
            auto* socketClass = ATK_SOCKET_CLASS (g_type_class_ref (ATK_TYPE_SOCKET));
            if (socketClass->embed == nullptr)
                socketClass->embed = keepPlugId;
            g_type_class_unref (socketClass);
        }

        g_message ("no accessibility bus yet; trying again in %u ms", bridgePauseMs);
        g_timeout_add (bridgePauseMs, startBridge, nullptr);
        bridgePauseMs = std::min (bridgePauseMs * 2, 30000u);
        return G_SOURCE_REMOVE;
    }

    // GTK's windows come and go (a context menu, say); a reader hears of them from this root.
    void relayChildrenChanged (AtkObject*, guint index, gpointer child, gpointer, const char* detail)
    {
        const auto offset = plugAccessible != nullptr ? 1u : 0u;
        g_signal_emit_by_name (root, detail, index + offset, child);
    }
}

namespace accessibleRoot
{
    void prepare()
    {
        bridgeWanted = g_getenv ("NO_AT_BRIDGE") == nullptr;
        if (bridgeWanted)
            putenv (heldBridge);
    }

    void start (GtkWidget* plug)
    {
        if (! bridgeWanted)
            return;

        // Only GTK's own bridge start was to be held back: the bridge started below, and WebKit's
        // processes, read "0" as not turned off.
        heldBridge[sizeof (heldBridge) - 2] = '0';

        gtkRoot = ATK_OBJECT (g_object_ref (atk_get_root()));

        root = ATK_OBJECT (g_object_new (hub_root_get_type(), nullptr));
        atk_object_set_role (root, ATK_ROLE_APPLICATION);
        // Named after the app's window once the app says its title.
        atk_object_set_name (root, g_get_prgname());

        plugAccessible = gtk_widget_get_accessible (plug);
        atk_object_set_parent (plugAccessible, root);
        g_signal_connect (plug, "notify::is-active", G_CALLBACK (onPlugActiveChanged), nullptr);

        g_signal_connect (gtkRoot, "children-changed::add",
                          G_CALLBACK (+[] (AtkObject* o, guint i, gpointer c, gpointer d) { relayChildrenChanged (o, i, c, d, "children-changed::add"); }),
                          nullptr);
        g_signal_connect (gtkRoot, "children-changed::remove",
                          G_CALLBACK (+[] (AtkObject* o, guint i, gpointer c, gpointer d) { relayChildrenChanged (o, i, c, d, "children-changed::remove"); }),
                          nullptr);

        // The bridge publishes whatever atk_get_root answers when it starts.
        auto* utilClass = ATK_UTIL_CLASS (g_type_class_ref (ATK_TYPE_UTIL));
        utilClass->get_root = getHubRoot;
        g_type_class_unref (utilClass);

        startBridge (nullptr);
    }
}

void accessibleRoot::setTitle (const std::string& title)
{
    // Only the accessible names: an X title on the plug would make it a second window of that
    // name to anything that looks windows up by title.
    if (plugAccessible != nullptr)
        atk_object_set_name (plugAccessible, title.c_str());
    if (root != nullptr)
        atk_object_set_name (root, title.c_str());
}
