/*
 * Hands the item to GIO's trash call and reduces the outcome to a bool; the error is freed unread,
 * so callers learn only that it failed.
 */
#include "platform/HubTrash.h"

#include <gio/gio.h>

namespace HubTrash
{
    bool moveToTrash (const juce::File& item)
    {
        GFile* file = g_file_new_for_path (item.getFullPathName().toRawUTF8());
        GError* error = nullptr;
        const bool trashed = g_file_trash (file, nullptr, &error);

        if (error != nullptr)
            g_error_free (error);

        g_object_unref (file);
        return trashed;
    }
}
