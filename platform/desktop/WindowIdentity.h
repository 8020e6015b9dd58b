#pragma once
#include <juce_graphics/juce_graphics.h>

#include <vector>

// What a Linux desktop reads from a top-level window to show and group it: the title in UTF-8
// (_NET_WM_NAME: pagers, wmctrl), the machine beside _NET_WM_PID (WM_CLIENT_MACHINE), a class
// that the desktop entry claims (WM_CLASS, matched against StartupWMClass by docks) and the icon
// in several sizes (_NET_WM_ICON: title bar, task list, Alt+Tab). JUCE 7 sets none of these but a
// WM_CLASS made of the app's name. A window manager reads WM_CLASS when it maps a window, so
// apply this before the window is shown.
//
// Threads: message thread.
namespace WindowIdentity
{
    struct Identity
    {
        juce::String title;
        juce::String instanceName, className;   // WM_CLASS: res_name, res_class
        std::vector<juce::Image> icons;          // square, any sizes
    };

    // nativeWindow is the X11 window id as JUCE's peer gives it.
    void apply (void* nativeWindow, const Identity& identity);
}
