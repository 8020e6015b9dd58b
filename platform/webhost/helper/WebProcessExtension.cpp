// Loaded by WebKit into the page's web process (the web host names its folder): the one piece of
// the app that runs there. It gives back memory the page can do without (idle libraries once the
// page is up, code pages while the window is hidden) when the web host asks; WebKit has no call
// for that from outside the process.

#include "platform/webhost/helper/MemoryRelease.h"

#include <webkit2/webkit-web-extension.h>

#include <malloc.h>

namespace
{
    void trace (size_t bytes, const char* what)
    {
        memoryRelease::trace ("pelko-hub web process", bytes, what);
    }

    gboolean onMessage (WebKitWebExtension*, WebKitUserMessage* message, gpointer)
    {
        const auto* name = webkit_user_message_get_name (message);

        if (g_strcmp0 (name, memoryRelease::codePagesMessage) == 0)
        {
            malloc_trim (0);
            trace (residentCode::release(), "code pages");
            return TRUE;
        }

        if (g_strcmp0 (name, memoryRelease::idleLibrariesMessage) == 0)
        {
            trace (memoryRelease::releaseIdleLibraries(), "idle libraries");
            return TRUE;
        }

        return FALSE;
    }
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize (WebKitWebExtension* extension)
{
    g_signal_connect (extension, "user-message-received", G_CALLBACK (onMessage), nullptr);
}
