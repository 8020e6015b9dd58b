#pragma once
#include <string>

// Whether this process can show windows at all: an X display that opens (a Wayland session is
// reached through Xwayland). Without one JUCE 7.0.5 starts anyway, with no displays, and the
// first window it places crashes the app (Component::centreWithSize reads the primary display,
// which is null), so the entry point asks first and says why it cannot start.
//
// Any thread; meant for before JUCE starts. Opens and closes a connection of its own.
namespace GraphicalSession
{
    // Empty when the display opens; otherwise the one line to tell the user, such as "Pelko Hub
    // needs a graphical session: no X display could be opened (DISPLAY is not set)."
    std::string missingDisplayMessage();
}
