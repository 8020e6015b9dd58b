#include "platform/webhost/XEmbedActivation.h"

#include <X11/Xlib.h>

namespace
{
    constexpr long xembedWindowActivate = 1;
    constexpr long xembedWindowDeactivate = 2;

    // A connection of its own: JUCE's is not reachable without its X headers in every file.
    // Opened once and kept, since windows are activated often.
    Display* display()
    {
        static Display* const connection = XOpenDisplay (nullptr);
        return connection;
    }
}

void sendXEmbedActivation (unsigned long clientWindow, bool active)
{
    auto* dpy = display();
    if (dpy == nullptr || clientWindow == 0)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = clientWindow;
    event.xclient.message_type = XInternAtom (dpy, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = active ? xembedWindowActivate : xembedWindowDeactivate;

    // A client that died meanwhile makes this fail with BadWindow. That reaches JUCE's X error
    // handler (it is per process), which ignores it; the helper's restart path handles the death.
    XSendEvent (dpy, clientWindow, False, NoEventMask, &event);
    XFlush (dpy);
}
