/*
 * Asks the desktop's file manager over the session bus to select an item, and opens the parent
 * folder when that call brings no reply. showInFolder hands the work to a detached thread running
 * showInFolderNow, which tries askFileManager first and starts the fallback only when it returns
 * false. Calls share no state of their own.
 */
#include "platform/HubReveal.h"
#include "platform/DefaultHandler.h"

#include <gio/gio.h>

#include <thread>

namespace
{
    // A file manager that is slow to start is still better than a second window later on.
    constexpr int showItemsTimeoutMs = 5000;

    bool askFileManager (const juce::File& item)
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr)
        {
            g_clear_error (&error);
            return false;
        }

        gchar* uri = g_filename_to_uri (item.getFullPathName().toRawUTF8(), nullptr, nullptr);
        if (uri == nullptr)
        {
            g_object_unref (bus);
            return false;
        }

        const gchar* uris[] = { uri, nullptr };
        // The array is read up to its closing nullptr. The call takes over the floating variant,
        // so only uri, bus and the reply are released here.
        GVariant* reply = g_dbus_connection_call_sync (bus,
                                                       "org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1",
                                                       "ShowItems",
                                                       g_variant_new ("(^ass)", uris, ""),
                                                       nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE,
                                                       showItemsTimeoutMs,
                                                       nullptr,
                                                       &error);
        g_free (uri);
        g_object_unref (bus);

        if (reply == nullptr)
        {
            // No file manager on the bus and a time-out both end here.
            g_clear_error (&error);
            return false;
        }

        g_variant_unref (reply);
        return true;
    }
}

namespace HubReveal
{
    bool showInFolderNow (const juce::File& item)
    {
        if (askFileManager (item))
            return true;

        DefaultHandler::open (item.getParentDirectory().getFullPathName());
        return false;
    }

    void showInFolder (const juce::File& item)
    {
        // The item is captured by value, since the caller's reference may be gone before the
        // thread runs.
        std::thread ([item] { showInFolderNow (item); }).detach();
    }
}
