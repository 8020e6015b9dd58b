// pelko-hub-webhost: one WebKitGTK view in a GtkPlug, embedded into the app's window through
// XEmbed, and published to screen readers under the app's window title (AccessibleRoot). The
// app owns every decision: it serves the page's resources, decides each navigation and receives
// the page's messages; this process only relays them over the socket on fd 3.
//
// Usage: pelko-hub-webhost --fd N   (N is the socket inherited from the app)

#include "platform/webhost/WebHostFrame.h"
#include "platform/webhost/RestartBackoff.h"
#include "platform/webhost/BridgeOrigin.h"
#include "platform/webhost/helper/AccessibleRoot.h"
#include "platform/webhost/helper/ResidentCode.h"
#include "platform/webhost/helper/MemoryRelease.h"
#include "platform/webhost/helper/WebProcessSandbox.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
    constexpr const char* scheme = "juce";
    constexpr const char* messageHandlerName = "__JUCE__";

    // The bridge's own script world. The message handler lives only there, so the page's frames
    // cannot post to it: only the bridge script, injected into the top frame of the provider's
    // pages alone, can, on behalf of the page's window.__JUCE__ object.
    constexpr const char* bridgeWorld = "pelko-bridge";

    // The page's side of the bridge, in the page's world. The page emits events with
    // emitEvent; the app answers by evaluating emitByBackend with the payload as JSON text.
    constexpr const char* pageScript = R"JS(
(function () {
  if (window.__JUCE__) return;
  const post = (text) => document.dispatchEvent (new CustomEvent ("__pelko_bridge_post__", { detail: text }));
  class ListenerList {
    constructor () { this.listeners = new Map(); this.next = 0; }
    add (fn) { const id = this.next++; this.listeners.set (id, fn); return id; }
    remove (id) { this.listeners.delete (id); }
    call (payload) { for (const fn of Array.from (this.listeners.values())) fn (payload); }
  }
  class Backend {
    constructor () { this.lists = new Map(); }
    addEventListener (eventId, fn) {
      if (! this.lists.has (eventId)) this.lists.set (eventId, new ListenerList());
      return [eventId, this.lists.get (eventId).add (fn)];
    }
    removeEventListener (token) {
      const [eventId, id] = token || [];
      if (this.lists.has (eventId)) this.lists.get (eventId).remove (id);
    }
    emitEvent (eventId, payload) {
      post (JSON.stringify ({ eventId: eventId, payload: payload }));
    }
    emitByBackend (eventId, json) {
      const list = this.lists.get (eventId);
      if (! list) return;
      list.call (typeof json === "string" ? JSON.parse (json) : json);
    }
  }
  Object.defineProperty (window, "__JUCE__", {
    value: Object.freeze ({ backend: new Backend(), initialisationData: {} }),
    writable: false, configurable: false
  });
})();
)JS";

    // The bridge's world: hands the page's posts (text only) to the app.
    constexpr const char* relayScript = R"JS(
document.addEventListener ("__pelko_bridge_post__", (e) => {
  if (typeof e.detail === "string") window.webkit.messageHandlers.__JUCE__.postMessage (e.detail);
}, true);
)JS";

    struct Host
    {
        int fd = -1;
        std::string inbox;
        // Frames for the app that the socket did not take yet; written when it is writable
        // again, so a busy app never blocks this process (nor the page's fonts behind it).
        std::string outbox;
        guint writableWatch = 0;
        // Which page is shown: counts committed loads and web-process deaths. Page messages
        // carry it to the app, and a result for another page is not run in this one.
        int64_t pageLoad = 0;
        gint64 pageSince = 0;
        webhost::RestartBackoff reloads;
        guint reloadTimer = 0;
        GtkWidget* plug = nullptr;
        WebKitWebView* view = nullptr;
        std::string pageUrl;
        std::string providerRoot;
        int64_t nextId = 1;
        std::map<int64_t, WebKitURISchemeRequest*> resources;
        std::map<int64_t, WebKitPolicyDecision*> decisions;
        // Pending while the window is hidden, until memory is released.
        guint releaseTimer = 0;
        // The view is hidden to give memory back, until the window is shown again.
        bool viewReleased = false;
        // Pending once the view is released, until the code pages are given back.
        guint codeTimer = 0;
        // Pending after a page has loaded, until the idle libraries' pages are given back.
        guint idleLibrariesTimer = 0;
    };

    Host host;

    void quit()
    {
        gtk_main_quit();
    }

    // More than this waiting for the app means the app is gone or stuck for good.
    constexpr size_t maxOutboxBytes = 4u * webhost::maxFrameBytes;

    gboolean onSocketWritable (gint, GIOCondition, gpointer);

    // Writes what the socket takes now; the rest waits for a G_IO_OUT watch.
    void flush()
    {
        while (! host.outbox.empty())
        {
            // MSG_NOSIGNAL: a vanished app must end this process quietly, not by SIGPIPE.
            const auto n = ::send (host.fd, host.outbox.data(), host.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                if (host.writableWatch == 0)
                    host.writableWatch = g_unix_fd_add (host.fd, G_IO_OUT, onSocketWritable, nullptr);
                return;
            }

            if (n <= 0)
            {
                host.outbox.clear();
                quit();
                return;
            }

            host.outbox.erase (0, (size_t) n);
        }
    }

    gboolean onSocketWritable (gint, GIOCondition, gpointer)
    {
        host.writableWatch = 0;
        flush();
        return G_SOURCE_REMOVE;   // flush adds a new watch while something is left
    }

    void send (const webhost::Frame& frame)
    {
        // A frame too large to send is dropped here rather than breaking the stream.
        const auto bytes = webhost::encode (frame);
        if (! bytes)
            return;

        if (host.outbox.size() + bytes->size() > maxOutboxBytes)
        {
            quit();
            return;
        }

        host.outbox += *bytes;
        if (host.writableWatch == 0)
            flush();
    }

    void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
    {
        const auto id = host.nextId++;
        host.resources[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
        const char* path = webkit_uri_scheme_request_get_path (request);
        send ({ "resource", id, 0, path != nullptr ? path : "" });
    }

    void answerResource (const webhost::Frame& frame)
    {
        auto it = host.resources.find (frame.id);
        if (it == host.resources.end())
            return;

        auto* request = it->second;
        host.resources.erase (it);

        // "mime\0headers\0bytes"
        const auto split = frame.body.find ('\0');
        const auto headersEnd = split == std::string::npos ? split : frame.body.find ('\0', split + 1);
        if (frame.flag == 0 || headersEnd == std::string::npos)
        {
            GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
            webkit_uri_scheme_request_finish_error (request, error);
            g_error_free (error);
        }
        else
        {
            const auto mime = frame.body.substr (0, split);
            auto* bytes = g_bytes_new (frame.body.data() + headersEnd + 1, frame.body.size() - headersEnd - 1);
            auto* stream = g_memory_input_stream_new_from_bytes (bytes);
            auto* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (bytes));
            webkit_uri_scheme_response_set_content_type (response, mime.c_str());

            auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
            size_t line = split + 1;
            while (line < headersEnd)
            {
                auto end = frame.body.find ('\n', line);
                if (end == std::string::npos || end > headersEnd)
                    end = headersEnd;
                const auto text = frame.body.substr (line, end - line);
                const auto colon = text.find (": ");
                if (colon != std::string::npos)
                    soup_message_headers_append (headers, text.substr (0, colon).c_str(), text.substr (colon + 2).c_str());
                line = end + 1;
            }
            webkit_uri_scheme_response_set_http_headers (response, headers);   // takes the headers

            webkit_uri_scheme_request_finish_with_response (request, response);
            g_object_unref (response);
            g_object_unref (stream);
            g_bytes_unref (bytes);
        }

        g_object_unref (request);
    }

    // A new window is never opened inside the app; the app only hears of the request.
    void reportNewWindow (WebKitNavigationAction* action)
    {
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        send ({ "newWindow", 0, 0, uri != nullptr ? uri : "" });
    }

    gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            reportNewWindow (webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision)));
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;

        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

        const auto id = host.nextId++;
        host.decisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
        send ({ "policy", id, 0, uri != nullptr ? uri : "" });
        return TRUE;   // answered when the app replies
    }

    GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer)
    {
        reportNewWindow (action);
        return nullptr;
    }

    void answerPolicy (const webhost::Frame& frame)
    {
        auto it = host.decisions.find (frame.id);
        if (it == host.decisions.end())
            return;

        auto* decision = it->second;
        host.decisions.erase (it);

        if (frame.flag != 0)
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);

        g_object_unref (decision);
    }

    bool isProviderPage (const char* uri)
    {
        return uri != nullptr && webhost::mayUseBridge (uri, host.providerRoot);
    }

    void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
    {
        // The relay runs only in the top frame of a provider page (see installBridge); the shown
        // page is checked again in case it changed since.
        if (! isProviderPage (webkit_web_view_get_uri (host.view)))
            return;

        auto* value = webkit_javascript_result_get_js_value (result);
        if (! jsc_value_is_string (value))
            return;

        gchar* text = jsc_value_to_string (value);
        send ({ "message", host.pageLoad, 0, text != nullptr ? text : "" });
        g_free (text);
    }

    // The bridge goes only into the top frame, and only of pages under the provider root.
    void installBridge (WebKitUserContentManager* content)
    {
        webkit_user_content_manager_remove_all_scripts (content);
        if (host.providerRoot.empty())
            return;

        const auto pattern = host.providerRoot + "*";
        const char* allow[] = { pattern.c_str(), nullptr };

        auto* page = webkit_user_script_new (pageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        auto* relay = webkit_user_script_new_for_world (relayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                        bridgeWorld, allow, nullptr);
        webkit_user_content_manager_add_script (content, page);
        webkit_user_content_manager_add_script (content, relay);
        webkit_user_script_unref (page);
        webkit_user_script_unref (relay);
    }

    // Gives back here what release() does, then asks the page's web process for the same.
    void giveBack (size_t (*release)(), const char* message, const char* what)
    {
        const auto bytes = release();
        webkit_web_context_send_message_to_all_extensions (webkit_web_view_get_context (host.view),
                                                           webkit_user_message_new (message, nullptr));

        memoryRelease::trace ("pelko-hub-webhost", bytes, what);
    }

    gboolean releaseIdleLibraries (gpointer)
    {
        host.idleLibrariesTimer = 0;
        giveBack (memoryRelease::releaseIdleLibraries, memoryRelease::idleLibrariesMessage, "idle libraries");
        return G_SOURCE_REMOVE;
    }

    gboolean releaseCode (gpointer)
    {
        host.codeTimer = 0;

        // Idle code and constant data; a hidden page runs little of it, and what it runs comes
        // back from the page cache.
        giveBack (residentCode::release, memoryRelease::codePagesMessage, "code pages");
        return G_SOURCE_REMOVE;
    }

    void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
    {
        if (event == WEBKIT_LOAD_COMMITTED)
        {
            ++host.pageLoad;
            host.pageSince = g_get_monotonic_time();
        }
        else if (event == WEBKIT_LOAD_FINISHED)
        {
            const char* uri = webkit_web_view_get_uri (view);
            send ({ "loaded", 0, 0, uri != nullptr ? uri : "" });

            // After every load, as a reloaded page may be in a new web process; a little later,
            // so the first paint is not held up.
            if (host.idleLibrariesTimer == 0)
                host.idleLibrariesTimer = g_timeout_add (2000, releaseIdleLibraries, nullptr);

            // A page loaded again while the window is hidden (its web process died) is in a new
            // process that has not given anything back yet.
            if (host.viewReleased && host.codeTimer == 0)
                host.codeTimer = g_timeout_add (2000, releaseCode, nullptr);
        }
    }

    gboolean reloadPage (gpointer)
    {
        host.reloadTimer = 0;
        if (! host.pageUrl.empty())
            webkit_web_view_load_uri (host.view, host.pageUrl.c_str());
        return G_SOURCE_REMOVE;
    }

    void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
    {
        // The page is gone with its process: results meant for it must not reach the next one.
        ++host.pageLoad;
        send ({ "crashed", 0, 0, {} });

        // Bring the page back in a fresh web process, after a pause that grows while the web
        // process keeps dying, so a page that crashes it does not spin this loop.
        const auto ranMs = (g_get_monotonic_time() - host.pageSince) / 1000;
        const int pause = host.reloads.pauseAfter (ranMs);
        if (host.reloadTimer == 0)
            host.reloadTimer = g_timeout_add ((guint) pause, reloadPage, nullptr);
    }

    void onEvaluated (GObject* object, GAsyncResult* result, gpointer)
    {
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);
        if (value != nullptr)
            g_object_unref (value);
        if (error != nullptr)
            g_error_free (error);
    }

    // While the window is hidden the page keeps running (its jobs, timers and calls go on); what
    // it can do without until it is shown again is given back once it has been hidden a while.
    void paintBehindViewDark (GtkWidget* plug)
    {
        // What shows where the view is while it is hidden (or not yet painted once shown again):
        // the page's own background, never the theme's light window colour.
        auto* dark = gtk_css_provider_new();
        gtk_css_provider_load_from_data (dark, "* { background-color: #09090b; }", -1, nullptr);
        gtk_style_context_add_provider (gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (dark),
                                        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref (dark);
    }

    gboolean releaseMemory (gpointer)
    {
        host.releaseTimer = 0;

        // An unmapped view is a hidden page to WebKit (the hidden window alone is not: the plug
        // stays mapped inside it): the helper drops the page's backing store, and the web process
        // stops painting. The page itself stays loaded and running.
        gtk_widget_hide (GTK_WIDGET (host.view));
        host.viewReleased = true;

        // The helper's own heap: freed blocks left in malloc's arenas go back to the system.
        malloc_trim (0);

        // Once both processes have finished hiding the view (the code that does it is mapped
        // again by running it).
        host.codeTimer = g_timeout_add (2000, releaseCode, nullptr);

        if (std::getenv ("PELKO_HUB_TRACE_LOAD") != nullptr)
            std::cerr << "pelko-hub-webhost: released memory while hidden" << std::endl;
        return G_SOURCE_REMOVE;
    }

    void whenHidden (int64_t releaseDelayMs)
    {
        if (host.releaseTimer != 0 || host.viewReleased || releaseDelayMs < 0)
            return;
        host.releaseTimer = g_timeout_add ((guint) std::min<int64_t> (releaseDelayMs, G_MAXUINT), releaseMemory, nullptr);
    }

    void whenShown()
    {
        for (auto* timer : { &host.releaseTimer, &host.codeTimer })
        {
            if (*timer != 0)
                g_source_remove (*timer);
            *timer = 0;
        }

        if (host.viewReleased)
        {
            host.viewReleased = false;
            gtk_widget_show (GTK_WIDGET (host.view));
            gtk_widget_grab_focus (GTK_WIDGET (host.view));
        }
    }

    void handleFrame (const webhost::Frame& frame)
    {
        if (frame.type == "load")
        {
            host.pageUrl = frame.body;
            webkit_web_view_load_uri (host.view, frame.body.c_str());
        }
        else if (frame.type == "root")
        {
            host.providerRoot = frame.body;
            installBridge (webkit_web_view_get_user_content_manager (host.view));
        }
        else if (frame.type == "eval")
        {
            // A script for one page load (a call's result) is not run in any other.
            if (frame.id != 0 && frame.id != host.pageLoad)
                return;

            webkit_web_view_evaluate_javascript (host.view, frame.body.data(), (gssize) frame.body.size(),
                                                 nullptr, nullptr, nullptr, onEvaluated, nullptr);
        }
        else if (frame.type == "resource")
        {
            answerResource (frame);
        }
        else if (frame.type == "policy")
        {
            answerPolicy (frame);
        }
        else if (frame.type == "title")
        {
            accessibleRoot::setTitle (frame.body);
        }
        else if (frame.type == "focus")
        {
            gtk_widget_grab_focus (GTK_WIDGET (host.view));
        }
        else if (frame.type == "hidden")
        {
            whenHidden (frame.id);
        }
        else if (frame.type == "shown")
        {
            whenShown();
        }
    }

    gboolean onSocketReadable (gint fd, GIOCondition, gpointer)
    {
        char chunk[65536];
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return G_SOURCE_CONTINUE;

        if (n <= 0)
        {
            quit();   // the app went away
            return G_SOURCE_REMOVE;
        }

        host.inbox.append (chunk, (size_t) n);

        for (;;)
        {
            bool broken = false;
            auto frame = webhost::decode (host.inbox, broken);

            if (broken)
            {
                quit();
                return G_SOURCE_REMOVE;
            }

            if (! frame)
                break;

            handleFrame (*frame);
        }

        return G_SOURCE_CONTINUE;
    }

    // The page holds the keyboard, so the window's keys (Ctrl+W closes it, Ctrl+Q quits) are
    // caught here, before WebKit sees them, and handed to the app. Only those two chords: every
    // other key, with or without Ctrl, goes to the page as before.
    gboolean onPlugKeyPress (GtkWidget*, GdkEventKey* event, gpointer)
    {
        const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();

        if (modifiers != GDK_CONTROL_MASK)
            return FALSE;

        const auto key = gdk_keyval_to_lower (event->keyval);

        if (key != GDK_KEY_w && key != GDK_KEY_q)
            return FALSE;

        send ({ "key", 0, 0, key == GDK_KEY_w ? "close" : "quit" });
        return TRUE;
    }

    void onPlugEmbedded (GtkPlug*, gpointer)
    {
        gtk_widget_grab_focus (GTK_WIDGET (host.view));
    }

    // web-process/ beside this executable: in the build tree and in every installed version's tree.
    std::string webProcessPartFolder()
    {
        auto* self = g_file_read_link ("/proc/self/exe", nullptr);
        auto* folder = g_path_get_dirname (self != nullptr ? self : ".");
        auto* part = g_build_filename (folder, "web-process", nullptr);
        std::string result (part);
        g_free (part);
        g_free (folder);
        g_free (self);
        return result;
    }

    WebKitWebView* makeView()
    {
        // No cookies, caches or local storage on disk: the page keeps its state in memory and
        // the app holds the session, so nothing needs to outlive the process.
        auto* context = webkit_web_context_new_ephemeral();
        const auto partFolder = webProcessPartFolder();
        webkit_web_context_set_web_extensions_directory (context, partFolder.c_str());
        // The web host's part is all the page's web process needs from outside the system folders
        // (it reads only its own /proc files); WebKit 2.50 mounts an extensions folder by itself too.
        webProcessSandbox::apply (context, { partFolder });
        webkit_web_context_register_uri_scheme (context, scheme, onSchemeRequest, nullptr, nullptr);

        auto* security = webkit_web_context_get_security_manager (context);
        webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme);
        webkit_security_manager_register_uri_scheme_as_secure (security, scheme);

        // The scripts are added once the app has named the provider root (installBridge).
        auto* content = webkit_user_content_manager_new();
        g_signal_connect (content, (std::string ("script-message-received::") + messageHandlerName).c_str(),
                          G_CALLBACK (onScriptMessage), nullptr);
        webkit_user_content_manager_register_script_message_handler_in_world (content, messageHandlerName, bridgeWorld);

        auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                    "web-context", context,
                                                    "user-content-manager", content,
                                                    nullptr));
        g_object_unref (context);
        g_object_unref (content);

        auto* settings = webkit_web_view_get_settings (view);
        // Compositing costs about 60 MB per page here and gains nothing for a flat page.
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras (settings, FALSE);
        // Let every window.open reach the app's new-window rule (which never opens a window here)
        // rather than being swallowed by the pop-up blocker.
        webkit_settings_set_javascript_can_open_windows_automatically (settings, TRUE);

        // A page that is shown again after the window was hidden must not look blank first.
        GdkRGBA background { 9.0 / 255.0, 9.0 / 255.0, 11.0 / 255.0, 1.0 };
        webkit_web_view_set_background_color (view, &background);

        g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
        g_signal_connect (view, "create", G_CALLBACK (onCreate), nullptr);
        g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
        return view;
    }
}

int main (int argc, char** argv)
{
    // End with the app even if it is killed without closing the socket.
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::string (argv[i]) == "--fd")
            host.fd = std::atoi (argv[i + 1]);
        else if (std::string (argv[i]) == "--reload-pauses" && i + 2 < argc)
            host.reloads = webhost::RestartBackoff (std::atoi (argv[i + 1]), std::atoi (argv[i + 2]));
    }

    if (host.fd < 0)
        return 2;

    fcntl (host.fd, F_SETFL, fcntl (host.fd, F_GETFL) | O_NONBLOCK);

    // WebKit starts its processes with every descriptor not marked close-on-exec
    // (G_SUBPROCESS_FLAGS_INHERIT_FDS); the app's socket must not reach them, least of all the
    // page's web process, which could otherwise speak to the app as this process does.
    fcntl (host.fd, F_SETFD, fcntl (host.fd, F_GETFD) | FD_CLOEXEC);

    // Runs while GTK starts; the view's context waits for its answer.
    webProcessSandbox::startProbe();

    // The environment is set up here, before gtk_init starts GLib's threads: setenv may move
    // the environment while another thread reads it.
    // The view never composites (hardware acceleration is off in makeView), so WebKit's DMA-BUF
    // renderer would draw nothing; left on, it still sets up its GBM device and buffer formats
    // in this process, about 5 MB that the page never uses. Read when the view's context is made.
    g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    // XEmbed needs X11 even where a Wayland session is available.
    gdk_set_allowed_backends ("x11");
    g_set_prgname ("pelko-hub-webhost");
    accessibleRoot::prepare();

    if (! gtk_init_check (&argc, &argv))
        return 3;

    host.view = makeView();
    host.plug = gtk_plug_new (0);
    paintBehindViewDark (host.plug);
    gtk_container_add (GTK_CONTAINER (host.plug), GTK_WIDGET (host.view));
    g_signal_connect (host.plug, "embedded", G_CALLBACK (onPlugEmbedded), nullptr);
    g_signal_connect (host.plug, "key-press-event", G_CALLBACK (onPlugKeyPress), nullptr);
    g_signal_connect (host.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit(); }), nullptr);
    accessibleRoot::start (host.plug);
    gtk_widget_show_all (host.plug);

    g_unix_fd_add (host.fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocketReadable, nullptr);

    send ({ "ready", (int64_t) gtk_plug_get_id (GTK_PLUG (host.plug)), 0, {} });
    gtk_main();
    return 0;
}
