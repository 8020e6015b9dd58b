// Loaded by WebKit into the page's web process (the web host names its folder): the one piece of
// the app that runs there. It gives back memory the page can do without while the window is
// hidden, when the web host asks; WebKit has no call for that from outside the process.

#include "ResidentCode.h"

#include <webkit2/webkit-web-extension.h>

#include <cstdlib>
#include <iostream>
#include <malloc.h>

namespace
{
    constexpr const char* releaseMessage = "pelko-hub.release-memory";

    gboolean onMessage (WebKitWebExtension*, WebKitUserMessage* message, gpointer)
    {
        if (g_strcmp0 (webkit_user_message_get_name (message), releaseMessage) != 0)
            return FALSE;

        malloc_trim (0);
        const auto bytes = residentCode::release();

        if (std::getenv ("PELKO_HUB_TRACE_LOAD") != nullptr)
            std::cerr << "pelko-hub web process: gave back " << (bytes >> 20) << " MB of code pages" << std::endl;
        return TRUE;
    }
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize (WebKitWebExtension* extension)
{
    g_signal_connect (extension, "user-message-received", G_CALLBACK (onMessage), nullptr);
}
