#pragma once
// A StatusNotifierWatcher on the test's private session bus, as a panel runs one: it owns the
// watcher name, records who registers, and reads an item's menu over dbusmenu like a panel does.
// It has its own bus connection and its own GLib thread, apart from the app's.
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SessionBusWatcher
{
public:
    SessionBusWatcher();
    ~SessionBusWatcher();

    // Owning the watcher name, or giving it up: a panel starting and stopping.
    void start();
    void stop();

    std::vector<std::string> registrations() const;

    // The org.kde.StatusNotifierItem signals heard since the start, as "NewStatus NeedsAttention"
    // (the name, then a string argument if any).
    std::vector<std::string> itemSignals() const;

    struct Entry { int id; std::string label; bool separator; };

    // The menu of the item registered as service, read with GetLayout; empty when unreadable.
    std::vector<Entry> menuOf (const std::string& service);
    // Sends a dbusmenu event ("clicked", "opened", "closed") to an entry (0: the menu itself).
    bool sendEvent (const std::string& service, int id, const char* event);
    GVariant* property (const std::string& service, const char* name);   // caller unrefs
    // Calls a method of the item itself (Activate, Scroll …), as a panel does on a click; gives
    // the D-Bus error's name, or "" when the call succeeded. Takes the arguments, floating or not.
    std::string callItem (const std::string& service, const char* method, GVariant* arguments);

private:
    // Calls a dbusmenu method on the item's menu (its Menu property); the reply, or nullptr.
    // Takes the arguments, floating or not.
    GVariant* callMenu (const std::string& service, const char* method, GVariant* arguments);
    static void methodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant*, GDBusMethodInvocation*, gpointer);
    static GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer);
    void onLoop (void (*fn) (SessionBusWatcher*));

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint objectId = 0, ownerId = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::string> registered, heard;
    guint signalId = 0;
};
