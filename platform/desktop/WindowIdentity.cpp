#include "platform/desktop/WindowIdentity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace
{
    // _NET_WM_ICON: width, height, then that many ARGB pixels, per image; 32-bit values are
    // passed to Xlib as longs.
    std::vector<unsigned long> iconData (const std::vector<juce::Image>& icons)
    {
        std::vector<unsigned long> data;

        for (const auto& icon : icons)
        {
            data.push_back ((unsigned long) icon.getWidth());
            data.push_back ((unsigned long) icon.getHeight());

            // One look at the pixels per image: getPixelAt would open them anew for each pixel.
            const juce::Image::BitmapData pixels (icon, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < icon.getHeight(); ++y)
                for (int x = 0; x < icon.getWidth(); ++x)
                    data.push_back ((unsigned long) pixels.getPixelColour (x, y).getARGB());
        }

        return data;
    }
}

void WindowIdentity::apply (void* nativeWindow, const Identity& identity)
{
    if (nativeWindow == nullptr)
        return;

    // A connection of our own: JUCE's is private to its windowing code. Properties belong to
    // the window, whichever connection sets them.
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto window = (Window) (juce::pointer_sized_uint) nativeWindow;
    const Atom utf8 = XInternAtom (display, "UTF8_STRING", False);

    const auto title = identity.title.toStdString();
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (title.data()), (int) title.size());
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_ICON_NAME", False), utf8, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (title.data()), (int) title.size());

    char host[256] = {};
    if (gethostname (host, sizeof (host) - 1) == 0)
        XChangeProperty (display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (host), (int) strlen (host));

    auto instanceName = identity.instanceName.toStdString(), className = identity.className.toStdString();
    XClassHint hint { instanceName.data(), className.data() };
    XSetClassHint (display, window, &hint);

    const auto icon = iconData (identity.icons);
    if (! icon.empty())
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (icon.data()), (int) icon.size());

    XCloseDisplay (display);   // flushes
}
