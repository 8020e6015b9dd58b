#include "platform/desktop/GraphicalSession.h"

#include <X11/Xlib.h>
#include <cstdlib>

namespace
{
    // Why no display opens, or nothing when one does.
    std::string missingDisplay()
    {
        // JUCE falls back to ":0.0" without DISPLAY, which would put the window on whatever
        // session owns that display (someone else's, from an SSH login); there is none of ours.
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == '\0')
            return "DISPLAY is not set";

        if (auto* display = XOpenDisplay (name))
        {
            XCloseDisplay (display);
            return {};
        }

        return std::string (name) + " could not be opened";
    }
}

std::string GraphicalSession::missingDisplayMessage()
{
    const auto reason = missingDisplay();
    return reason.empty() ? std::string()
                          : "Pelko Hub needs a graphical session: no X display could be opened (" + reason + ").";
}
