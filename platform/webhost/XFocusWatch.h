#pragma once
#include <functional>
#include <memory>

// Tells when X's keyboard focus lands on a top-level window itself rather than inside it.
//
// JUCE hands X's focus to an embedded XEmbed client only when the embedding component gains
// the keyboard. When X's focus later moves from the client onto the top-level window (a window
// manager or a tool focusing the window that is already active), JUCE still counts the window
// as focused and does nothing (JUCE 7.0.5, XWindowSystem::handleFocusInEvent), so the keys go
// to the top-level window and the page never sees them, unless the pointer happens to be over
// it. The owner hands the focus back when told. Can go once JUCE passes the focus on to the
// focused XEmbedComponent's client whenever its window receives it.
//
// Message thread only: the notice comes from JUCE's event loop. Does nothing without an X
// display.
class XFocusWatch
{
public:
    XFocusWatch();
    ~XFocusWatch();

    // Watches this window (an X window id; 0 stops watching), leaving the one watched before.
    void watch (unsigned long topLevelWindow);

    // X's focus is now on the watched window itself.
    std::function<void()> onFocusOnWindowItself;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    unsigned long watched = 0;
};
