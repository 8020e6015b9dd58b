#pragma once

// Ties a dialog to the window it belongs to, as the window manager reads it: WM_TRANSIENT_FOR
// names the owner, and the type is a dialog (_NET_WM_WINDOW_TYPE_DIALOG). Window managers then
// keep it above its owner and small, where a tiling one would give any plain top-level window
// half the screen. JUCE 7.0.5 sets neither for its alert windows on Linux. Both are read when a
// window is mapped: call this after the dialog is on the desktop and before it is shown.
//
// Threads: message thread. Both are X11 window ids as JUCE's peers give them; nothing is done
// when either is missing or there is no X display.
namespace DialogWindow
{
    void tieToOwner (void* dialogWindow, void* ownerWindow);
}
