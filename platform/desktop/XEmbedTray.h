#pragma once

// The older X11 system tray (XEmbed), still the only tray of some panels (trayer, tint2, Budgie,
// Cinnamon without its status bridge, older Xfce and LXDE set-ups). Threads: message thread.
namespace XEmbedTray
{
    // The size an icon window asks for (its minimum): trays size their slot by it, and without
    // one GNOME's and Xfce's show the icon one pixel wide.
    constexpr int iconSize = 22;

    // The window of the tray manager that owns the selection now, or 0 when none does. A
    // different window than before is a new tray (a restarted panel), which knows nothing of
    // icons docked in the old one.
    unsigned long managerWindow();

    // Asks the tray manager to take in an icon window that was never mapped, as GTK's status
    // icon does: the tray reparents it and maps it itself (the window's _XEMBED_INFO says so).
    // The window must stay unmapped until isEmbedded says the tray has it; mapped while still a
    // child of the root, a window manager takes it for a normal window and some trays (Cinnamon's)
    // then draw an empty slot. nativeWindow is the X11 window id as JUCE's peer gives it.
    void requestDock (void* nativeWindow, unsigned long manager);

    // Puts the icon's minimum size (iconSize) back on its window. JUCE 7.0.5 rewrites the
    // window's WM_NORMAL_HINTS with its current size alone whenever it sets the window's bounds,
    // which it also does on the first paint after its backing image was dropped (an idle window's
    // image goes after 3 s): a tray reads the hints again at once and shrinks the slot to one
    // pixel. Call it after each paint. Can go once JUCE keeps a window's minimum size there.
    void keepIconSize (void* nativeWindow);

    // Whether the window is now a child of another window than the root: a tray took it in.
    // False once the tray has let it go (a tray that dies hands its icons back to the root)
    // and for a window that no longer exists.
    bool isEmbedded (void* nativeWindow);
}
