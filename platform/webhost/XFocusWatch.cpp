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
    watch (0);
}

void XFocusWatch::watch (unsigned long topLevelWindow)
{
    if (topLevelWindow == watched)
        return;

    if (connection == nullptr && topLevelWindow != 0)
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

                    // FocusIn on the window with one of these details means the focus is on the
                    // window itself; the others mean it went to a window inside it.
                    const auto& focus = event.xfocus;
                    if (event.type == FocusIn && focus.window == watched
                         && (focus.detail == NotifyInferior || focus.detail == NotifyAncestor || focus.detail == NotifyNonlinear)
                         && onFocusOnWindowItself != nullptr)
                        onFocusOnWindowItself();
                }
            });
        }
    }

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
