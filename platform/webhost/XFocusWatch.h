#pragma once
#include <functional>
#include <memory>

// Follows X's keyboard focus around one top-level window, on a connection of its own, and tells
// three things:
// - the focus came into the window (onto it or a window inside it) from outside it. JUCE 7.0.5's
//   own answer, Process::isForegroundProcess, never turns true under some window managers (sway's
//   Xwayland among them) although X's focus is on the window, so the page would never hear that
//   the app came back; this is read from X itself.
// - it went out of the window, to a window outside it.
// - it landed on the window itself. JUCE hands X's focus to an embedded XEmbed client only when
//   the embedding component gains the keyboard. When X's focus later moves from the client onto
//   the top-level window (a window manager or a tool focusing the window that is already
//   active), JUCE still counts the window as focused and does nothing (JUCE 7.0.5,
//   XWindowSystem::handleFocusInEvent), so the keys go to the top-level window and the page
//   never sees them, unless the pointer happens to be over it. The owner hands the focus back
//   when told. Can go once JUCE passes the focus on to the focused XEmbedComponent's client
//   whenever its window receives it.
// Focus moves made by keyboard grabs (a menu open elsewhere) are not reported.
// It also tells when the embedded page's own window is mapped. JUCE 7.0.5's XEmbedComponent gives
// that window X's focus when it gains the keyboard, which can come before the window is mapped:
// X refuses the focus (BadMatch, which JUCE ignores), the keys go to JUCE's own key window, and
// JUCE, which counts the page as focused, does nothing more, not even for a click into the page.
// At a start by a link the window manager has focused the window before the page is embedded, so
// nothing else comes to put it right. The owner hands the focus over again once the page's window
// is mapped. Can go once XEmbedComponent focuses its client only once that is mapped.
//
// Message thread only: the notices come from JUCE's event loop. Does nothing without an X
// display.
class XFocusWatch
{
public:
    XFocusWatch();
    ~XFocusWatch();

    // Watches this window (an X window id; 0 stops watching), leaving the one watched before.
    void watch (unsigned long topLevelWindow);
    // Watches the embedded page's window (an X window of the web host) for being mapped; 0 stops.
    void watchPage (unsigned long pageWindow);

    std::function<void()> onFocusCameIn;
    std::function<void()> onFocusWentOut;
    // X's focus is now on the watched window itself.
    std::function<void()> onFocusOnWindowItself;
    // The page's window was mapped (or already shows when watching starts).
    std::function<void()> onPageMapped;

private:
    struct Connection;
    void connect();
    void handle (int type, int mode, int detail);

    std::unique_ptr<Connection> connection;
    unsigned long watched = 0, page = 0;
};
