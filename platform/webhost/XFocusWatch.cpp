#include "platform/webhost/XFocusWatch.h"

#include <juce_events/juce_events.h>
#include <X11/Xlib.h>

// A connection of its own, read from JUCE's event loop: the focus events JUCE reads on its own
// connection are not passed on to anyone.
struct XFocusWatch::Connection
{
    Display* display = XOpenDisplay (nullptr);

    ~Connection()
    {
        if (display != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
            XCloseDisplay (display);
        }
    }
};

XFocusWatch::XFocusWatch() = default;

XFocusWatch::~XFocusWatch()
{
    watchPage (0);
    watch (0);
}

void XFocusWatch::connect()
{
    if (connection == nullptr)
    {
        connection = std::make_unique<Connection>();
        if (connection->display != nullptr)
        {
            juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (connection->display), [this] (int)
            {
                auto* display = connection->display;
                while (XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);

                    if ((event.type == FocusIn || event.type == FocusOut) && event.xfocus.window == watched)
                        handle (event.type, event.xfocus.mode, event.xfocus.detail);

                    if (event.type == MapNotify && event.xmap.window == page && page != 0 && onPageMapped != nullptr)
                        onPageMapped();
                }
            });
        }
    }
}

void XFocusWatch::watch (unsigned long topLevelWindow)
{
    if (topLevelWindow == watched)
        return;
    if (topLevelWindow != 0)
        connect();
    if (connection == nullptr || connection->display == nullptr)
        return;

    // A window that is gone meanwhile makes XSelectInput fail with BadWindow, which JUCE's
    // process-wide X error handler ignores.
    if (watched != 0)
        XSelectInput (connection->display, watched, NoEventMask);
    if (topLevelWindow != 0)
        XSelectInput (connection->display, topLevelWindow, FocusChangeMask);
    XFlush (connection->display);
    watched = topLevelWindow;
}

void XFocusWatch::watchPage (unsigned long pageWindow)
{
    if (pageWindow == page)
        return;
    if (pageWindow != 0)
        connect();
    if (connection == nullptr || connection->display == nullptr)
        return;

    auto* display = connection->display;
    if (page != 0)
        XSelectInput (display, page, NoEventMask);
    page = pageWindow;

    if (page == 0)
    {
        XFlush (display);
        return;
    }

    XSelectInput (display, page, StructureNotifyMask);

    // Mapped before the selection took effect, it sends no MapNotify to this connection.
    XWindowAttributes attributes;
    if (XGetWindowAttributes (display, page, &attributes) != 0 && attributes.map_state == IsViewable
         && onPageMapped != nullptr)
        onPageMapped();
}

void XFocusWatch::handle (int type, int mode, int detail)
{
    // Onto the window itself: from outside it (Ancestor, Nonlinear) or from inside (Inferior).
    if (type == FocusIn && (detail == NotifyInferior || detail == NotifyAncestor || detail == NotifyNonlinear)
         && onFocusOnWindowItself != nullptr)
        onFocusOnWindowItself();

    // Ancestor, Nonlinear and their Virtual kinds cross the window's edge (onto it or into a
    // window inside it, or away from both); Inferior moves within it. A keyboard grab (Grab,
    // Ungrab) lends the keys out for a moment and gives them back: neither leaving nor coming.
    const bool acrossTheEdge = detail == NotifyAncestor || detail == NotifyVirtual
                               || detail == NotifyNonlinear || detail == NotifyNonlinearVirtual;
    if (! acrossTheEdge || mode == NotifyGrab || mode == NotifyUngrab)
        return;

    if (type == FocusIn && onFocusCameIn != nullptr)
        onFocusCameIn();

    if (type == FocusOut && onFocusWentOut != nullptr)
        onFocusWentOut();
}
