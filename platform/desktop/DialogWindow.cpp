#include "platform/desktop/DialogWindow.h"

#include <juce_core/juce_core.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

void DialogWindow::tieToOwner (void* dialogWindow, void* ownerWindow)
{
    if (dialogWindow == nullptr || ownerWindow == nullptr)
        return;

    // A connection of our own: JUCE's is private to its windowing code. Properties belong to the
    // window, whichever connection sets them.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto dialog = (Window) (juce::pointer_sized_uint) dialogWindow;
    XSetTransientForHint (display, dialog, (Window) (juce::pointer_sized_uint) ownerWindow);

    const Atom dialogType = XInternAtom (display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty (display, dialog, XInternAtom (display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&dialogType), 1);

    // Round trip before closing, so the window manager sees both before the map that follows.
    XSync (display, False);
    XCloseDisplay (display);
}
