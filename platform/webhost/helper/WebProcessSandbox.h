#pragma once
// WebKit's sandbox for the page's web process: WebKitGTK starts it under bubblewrap (its own
// mount, PID, network and IPC namespaces over a read-only view of the system) and lets it reach
// D-Bus only through xdg-dbus-proxy. A fault in what the page makes WebKit parse then reaches
// neither the user's files nor the session bus.
//
// WebKit gives up the whole helper (g_error) when bubblewrap cannot make its namespaces, as in
// some containers, and checks for that itself only where /run/.containerenv exists. So the
// helper asks bubblewrap first, the way WebKit does, while GTK starts; where it cannot run, the
// page runs as before, without the sandbox, and the helper says so once on standard error.
//
// Use: startProbe() first thing in main (it only spawns), then apply (context, …) on the context
// before its first view. Main thread only.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace webProcessSandbox
{
    // Starts bubblewrap with the namespaces WebKit asks of it, running nothing but true.
    void startProbe();

    // Waits for the probe (a few milliseconds; at most two seconds) and, when bubblewrap worked,
    // turns the sandbox on for the context with read-only access to the folders given (what the
    // web host's own code in the web process needs outside the system folders WebKit mounts).
    // Returns whether the sandbox is on.
    bool apply (WebKitWebContext* context, const std::vector<std::string>& readOnlyFolders);
}
