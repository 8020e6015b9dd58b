// The dock request goes over JUCE's own display, so it reaches the tray after the request that
// created the window; JUCE's display is reachable only through its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/desktop/XEmbedTray.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <string>

namespace
{
    constexpr long systemTrayRequestDock = 0;
    constexpr unsigned long xembedVersion = 0, xembedMapped = 1;

    // A connection of our own for questions: JUCE reads events only when its socket is
    // readable, and a round trip on its display would leave events it cannot see in Xlib's queue.
    // Opened once and kept, with the selection's atom: the tray is asked about every second while
    // no StatusNotifierWatcher runs. It selects no events, so only replies ever arrive on it.
    struct OwnDisplay
    {
        Display* display = nullptr;
        Atom traySelection = None;

        static const OwnDisplay& get()
        {
            static const OwnDisplay own = []
            {
                OwnDisplay opened;
                opened.display = XOpenDisplay (nullptr);
                if (opened.display != nullptr)
                {
                    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (opened.display));
                    opened.traySelection = XInternAtom (opened.display, selection.c_str(), False);
                }
                return opened;
            }();
            return own;
        }
    };

    // With JUCE's display locked.
    void setMinimumSize (Display* display, ::Window window)
    {
        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize;
            hints->min_width = hints->min_height = XEmbedTray::iconSize;
            XSetWMNormalHints (display, window, hints);
            XFree (hints);
        }
    }
}

namespace XEmbedTray
{
    unsigned long managerWindow()
    {
        const auto& own = OwnDisplay::get();
        return own.display != nullptr ? XGetSelectionOwner (own.display, own.traySelection) : 0;
    }

    void requestDock (void* nativeWindow, unsigned long manager)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (juce::pointer_sized_int) nativeWindow;

        if (display == nullptr || window == 0 || manager == 0)
            return;

        juce::XWindowSystemUtilities::ScopedXLock lock;

        const Atom xembedInfo = XInternAtom (display, "_XEMBED_INFO", False);
        const unsigned long info[2] = { xembedVersion, xembedMapped };
        XChangeProperty (display, window, xembedInfo, xembedInfo, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (info), 2);

        setMinimumSize (display, window);

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = (::Window) manager;
        event.xclient.message_type = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = systemTrayRequestDock;
        event.xclient.data.l[2] = (long) window;
        XSendEvent (display, (::Window) manager, False, NoEventMask, &event);
        XFlush (display);
    }

    void keepIconSize (void* nativeWindow)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (juce::pointer_sized_int) nativeWindow;

        if (display == nullptr || window == 0)
            return;

        juce::XWindowSystemUtilities::ScopedXLock lock;
        setMinimumSize (display, window);
    }

    bool isEmbedded (void* nativeWindow)
    {
        const auto& own = OwnDisplay::get();
        const auto window = (::Window) (juce::pointer_sized_int) nativeWindow;

        if (own.display == nullptr || window == 0)
            return false;

        // A window that is gone is an error, which JUCE's handler (the process's) only logs.
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (own.display, window, &root, &parent, &children, &count) == 0)
            return false;

        if (children != nullptr)
            XFree (children);

        return parent != 0 && parent != root;
    }
}
