#include "platform/webhost/helper/AccessibleRoot.h"

#include <atk-bridge.h>
#include <cstdlib>

namespace
{
    bool bridgeWanted = false;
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
            g_setenv ("NO_AT_BRIDGE", "1", TRUE);
    }

    void start (GtkWidget* plug)
    {
        if (! bridgeWanted)
            return;

        // Only this process was meant to skip GTK's bridge; WebKit's processes must not inherit it.
        g_unsetenv ("NO_AT_BRIDGE");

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

        atk_bridge_adaptor_init (nullptr, nullptr);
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
