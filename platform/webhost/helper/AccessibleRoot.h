#pragma once
// The helper's accessibility root, so screen readers reach the page.
//
// The view lives in a GtkPlug embedded in the app's window. GTK 3 leaves plugs out of its
// application root and expects the embedder to hold an AtkSocket for them; the app's window is
// JUCE's, which has no accessibility on Linux, so the page would hang from nothing. This root
// stands in for GTK's: it lists the plug (as the app's window, a frame with the app's title)
// followed by GTK's own top levels (menus, dialogs).
//
// Use: accessibleRoot::prepare() before gtk_init and before any thread starts (holds back GTK's
// AT-SPI bridge), then accessibleRoot::start (plug) once the plug exists; when the accessibility
// bus cannot be reached, start keeps trying in the background. Message (GTK) thread only.

#include <gtk/gtk.h>
#include <string>

namespace accessibleRoot
{
    // Holds back GTK's own bridge start, which would publish GTK's root. Does nothing when the
    // user turned accessibility off (NO_AT_BRIDGE), which start() then respects.
    void prepare();

    // Puts the plug under the new root and starts the AT-SPI bridge with it.
    void start (GtkWidget* plug);

    // The app's window title: the name a reader announces for the window and the application.
    void setTitle (const std::string& title);
}
