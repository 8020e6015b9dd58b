#pragma once
#include <juce_core/juce_core.h>

// Hands a window the activation token a desktop gave for it (a tray's click, a launcher), so
// the window manager lets it come to the front instead of blocking the raise as focus stealing.
// On X11 that is the window's _NET_STARTUP_ID, which window managers read when the window is
// mapped or activated; set it before showing or raising the window, as GTK's
// gtk_window_set_startup_id does. Threads: message thread.
namespace WindowActivation
{
    // nativeWindow is the X11 window id as JUCE's peer gives it; an empty token changes nothing.
    void setStartupId (void* nativeWindow, const juce::String& token);

    // The window's _NET_STARTUP_ID, or empty: for tests.
    juce::String startupIdOf (void* nativeWindow);
}
