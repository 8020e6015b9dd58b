/*
 * Shows one notification over the session bus with asynchronous GDBus calls, served by a GLib main
 * loop on its own thread. The constructor copies the content into a shared Loop and starts the
 * thread; run asks for the bus, busReady subscribes to the signals and then calls Notify, and
 * notified keeps the server's number, by which signalled recognises its own events. Results go
 * through post to the message thread, where the owner pointer decides whether they are still
 * wanted. The destructor clears that pointer, cancels pending calls, quits the loop and joins the
 * thread before freeing the GLib objects.
 */
#include "platform/desktop/DesktopNotification.h"

#include <juce_events/juce_events.h>
#include <gio/gio.h>

#include <string>
#include <thread>

namespace
{
    constexpr const char* serverName = "org.freedesktop.Notifications";
    constexpr const char* serverPath = "/org/freedesktop/Notifications";
    constexpr const char* serverInterface = "org.freedesktop.Notifications";
    constexpr int callTimeoutMs = 10000;
}

// Shared, because calls queued on the message thread can outlive the notification. The GLib
// callbacks get a bare pointer instead, which holds because the destructor joins the thread before
// it lets go of the Loop.
struct DesktopNotification::Loop : std::enable_shared_from_this<Loop>
{
    // Message thread only: the owner to call back, cleared when it goes.
    DesktopNotification* owner = nullptr;

    // Written before the thread starts, read-only afterwards.
    std::string appName, iconName, summary, body, desktopEntry;
    std::vector<std::pair<std::string, std::string>> actions;

    // Made before the thread starts and freed after it ends; the thread takes context as its own.
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    GCancellable* cancellable = nullptr;   // cancelled, from any thread, when the owner goes

    // The GLib thread only.
    GDBusConnection* bus = nullptr;
    guint actionSignal = 0, closedSignal = 0;
    guint32 id = 0;   // the server's number for it, once shown

    std::thread thread;

    // Runs call on the message thread, if the owner is still there by then. The owner is set,
    // cleared and read on that one thread, so it needs no lock.
    void post (std::function<void (DesktopNotification&)> call)
    {
        // The captured self keeps the Loop alive until the queued call has run, even after the
        // destructor has returned.
        juce::MessageManager::callAsync ([self = shared_from_this(), call = std::move (call)]
        {
            if (self->owner != nullptr)
                call (*self->owner);
        });
    }

    void postShown (bool shown)
    {
        // onShown is looked up on delivery, so a caller can still set it after the constructor
        // returns.
        post ([shown] (DesktopNotification& n) { if (n.onShown) n.onShown (shown); });
    }

    void run()
    {
        // GDBus delivers results and signals to the context that is the thread's default when a
        // call or subscription is made, so this must come before g_bus_get.
        g_main_context_push_thread_default (context);
        g_bus_get (G_BUS_TYPE_SESSION, cancellable, &Loop::busReady, this);
        g_main_loop_run (mainLoop);

        // Calls cancelled by now end on this context: let those already back finish first.
        while (g_main_context_iteration (context, FALSE)) {}

        // busReady makes both subscriptions as soon as it has a bus; with a null bus there is
        // nothing to undo.
        if (bus != nullptr)
        {
            g_dbus_connection_signal_unsubscribe (bus, actionSignal);
            g_dbus_connection_signal_unsubscribe (bus, closedSignal);
            g_object_unref (bus);
        }

        g_main_context_pop_thread_default (context);
    }

    static void busReady (GObject*, GAsyncResult* result, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        GError* error = nullptr;
        // The reference returned here is ours; run releases it at the end.
        loop->bus = g_bus_get_finish (result, &error);

        if (loop->bus == nullptr)
        {
            // Cancelled means the owner is going and wants no answer; any other error, such as a
            // missing session bus, is reported as not shown.
            if (! g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                loop->postShown (false);
            g_clear_error (&error);
            return;
        }

        // Subscribed before the call, so an action chosen at once is not missed.
        loop->actionSignal = g_dbus_connection_signal_subscribe (loop->bus, serverName, serverInterface, "ActionInvoked",
                                                                 serverPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                 &Loop::signalled, loop, nullptr);
        loop->closedSignal = g_dbus_connection_signal_subscribe (loop->bus, serverName, serverInterface, "NotificationClosed",
                                                                 serverPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                 &Loop::signalled, loop, nullptr);
        loop->notify();
    }

    // Sends the call without waiting: notified gets the reply, or an error once callTimeoutMs (10
    // seconds) has passed.
    void notify()
    {
        GVariantBuilder actionList;
        // A definite array type lets the list end empty when there are no actions. g_variant_new
        // below consumes both builders, so neither is cleared here.
        g_variant_builder_init (&actionList, G_VARIANT_TYPE ("as"));
        // Keys and labels alternate in one flat array: the pairs (default, Open) and (later,
        // Later) become default, Open, later, Later.
        for (const auto& [key, label] : actions)
        {
            g_variant_builder_add (&actionList, "s", key.c_str());
            g_variant_builder_add (&actionList, "s", label.c_str());
        }

        GVariantBuilder hints;
        g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
        if (! desktopEntry.empty())
            g_variant_builder_add (&hints, "{sv}", "desktop-entry", g_variant_new_string (desktopEntry.c_str()));

        // Replaces nothing (0); the server's default time on screen (-1).
        g_dbus_connection_call (bus, serverName, serverPath, serverInterface, "Notify",
                                g_variant_new ("(susssasa{sv}i)", appName.c_str(), 0u, iconName.c_str(),
                                               summary.c_str(), body.c_str(), &actionList, &hints, -1),
                                G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable,
                                &Loop::notified, this);
    }

    static void notified (GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);

        if (reply == nullptr)
        {
            if (! g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                loop->postShown (false);
            g_clear_error (&error);
            return;
        }

        // Written and compared on the GLib thread only, so signalled can read it without a lock.
        g_variant_get (reply, "(u)", &loop->id);
        g_variant_unref (reply);
        loop->postShown (true);
    }

    // Both signals start with the notification's number; other programs' are not ours.
    static void signalled (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                           GVariant* parameters, gpointer self)
    {
        auto* loop = static_cast<Loop*> (self);
        const std::string name (signal);

        // g_variant_get needs arguments of exactly the type it names, so a signal of another shape
        // is passed over.
        if (name == "ActionInvoked" && g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(us)")))
        {
            guint32 id = 0;
            const gchar* key = nullptr;
            // &s borrows the text from parameters, which may be gone when the posted call runs;
            // the juce::String below is a copy.
            g_variant_get (parameters, "(u&s)", &id, &key);
            // The number is 0 until the server has answered, so 0 must never count as a match.
            if (id != 0 && id == loop->id)
                loop->post ([action = juce::String::fromUTF8 (key)] (DesktopNotification& n) { if (n.onAction) n.onAction (action); });
        }
        else if (name == "NotificationClosed" && g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(uu)")))
        {
            guint32 id = 0, reason = 0;
            g_variant_get (parameters, "(uu)", &id, &reason);
            if (id != 0 && id == loop->id)
                loop->post ([] (DesktopNotification& n) { if (n.onClosed) n.onClosed(); });
        }
    }
};

DesktopNotification::DesktopNotification (const Content& content)
    : loop (std::make_shared<Loop>())
{
    loop->owner = this;
    loop->appName = content.appName.toStdString();
    loop->iconName = content.iconName.toStdString();
    loop->summary = content.summary.toStdString();
    loop->body = content.body.toStdString();
    loop->desktopEntry = content.desktopEntry.toStdString();
    for (const auto& [key, label] : content.actions)
        loop->actions.emplace_back (key.toStdString(), label.toStdString());

    loop->context = g_main_context_new();
    loop->mainLoop = g_main_loop_new (loop->context, FALSE);
    loop->cancellable = g_cancellable_new();
    // Started last, since run reads all that is set above without a lock.
    loop->thread = std::thread ([l = loop.get()] { l->run(); });
}

DesktopNotification::~DesktopNotification()
{
    // Comes first, so that calls already queued for this thread find no owner and do nothing.
    loop->owner = nullptr;

    // Makes a pending g_bus_get or Notify end with a cancelled error instead of holding up the
    // join until its timeout.
    g_cancellable_cancel (loop->cancellable);

    // Quit through the context: that also works before the loop has started.
    GSource* source = g_idle_source_new();
    // A direct g_main_loop_quit would be lost if g_main_loop_run began after it; the source waits
    // in the context until it is dispatched.
    g_source_set_callback (source, [] (gpointer ml) -> gboolean { g_main_loop_quit (static_cast<GMainLoop*> (ml)); return G_SOURCE_REMOVE; },
                           loop->mainLoop, nullptr);
    g_source_attach (source, loop->context);
    g_source_unref (source);

    // run uses the context up to its last line, so nothing below may be freed before the join.
    loop->thread.join();
    g_main_loop_unref (loop->mainLoop);
    g_object_unref (loop->cancellable);
    g_main_context_unref (loop->context);
}
