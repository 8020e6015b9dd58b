#pragma once

// The older X11 system tray (XEmbed), still the only tray of some panels (trayer, tint2, older
// Xfce and LXDE set-ups). Threads: message thread.
namespace XEmbedTray
{
    // Whether a tray manager owns _NET_SYSTEM_TRAY_S<n> of the default screen, so an icon
    // window docked there would be shown rather than left as a stray window.
    bool managerPresent();

    // The window of the tray manager that owns the selection now, or 0 when none does. A
    // different window than before is a new tray (a restarted panel), which knows nothing of
    // icons docked in the old one.
    unsigned long managerWindow();
}
