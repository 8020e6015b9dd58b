#include "platform/desktop/WindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

void WindowActivation::setStartupId (void* nativeWindow, const juce::String& token)
{
    if (nativeWindow == nullptr || token.isEmpty())
        return;

    // A connection of our own (JUCE's is private to its windowing code), closed after a sync so
    // the property is on the window before JUCE maps or raises it on its connection.
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto text = token.toStdString();
    XChangeProperty (display, (Window) (juce::pointer_sized_uint) nativeWindow,
                     XInternAtom (display, "_NET_STARTUP_ID", False), XInternAtom (display, "UTF8_STRING", False),
                     8, PropModeReplace, reinterpret_cast<const unsigned char*> (text.data()), (int) text.size());
    XSync (display, False);
    XCloseDisplay (display);
}

juce::String WindowActivation::startupIdOf (void* nativeWindow)
{
    if (nativeWindow == nullptr)
        return {};

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    juce::String id;

    if (XGetWindowProperty (display, (Window) (juce::pointer_sized_uint) nativeWindow,
                            XInternAtom (display, "_NET_STARTUP_ID", False), 0, 1024, False,
                            XInternAtom (display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success
         && data != nullptr)
    {
        if (format == 8)
            id = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
        XFree (data);
    }

    XCloseDisplay (display);
    return id;
}
