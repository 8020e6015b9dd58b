#include "platform/desktop/XEmbedTray.h"

#include <X11/Xlib.h>
#include <string>

namespace XEmbedTray
{
    bool managerPresent()
    {
        // A connection of our own: JUCE's is private to its windowing code.
        Display* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
        const Atom atom = XInternAtom (display, selection.c_str(), False);
        const bool present = XGetSelectionOwner (display, atom) != None;
        XCloseDisplay (display);
        return present;
    }
}
