#include "platform/desktop/XEmbedTray.h"

#include <X11/Xlib.h>
#include <string>

namespace XEmbedTray
{
    unsigned long managerWindow()
    {
        // A connection of our own: JUCE's is private to its windowing code.
        Display* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 0;

        const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
        const Atom atom = XInternAtom (display, selection.c_str(), False);
        const Window owner = XGetSelectionOwner (display, atom);
        XCloseDisplay (display);
        return owner;
    }

    bool managerPresent()
    {
        return managerWindow() != 0;
    }
}
