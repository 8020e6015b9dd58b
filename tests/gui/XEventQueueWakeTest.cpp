// A click that reaches the app while its message thread waits on an X round trip: Xlib reads the
// click off the socket into its own queue, so the socket has nothing left to wake the event loop.
// The click must still be handled at once, not when the next event happens to arrive.
#include <gtest/gtest.h>   // before Xlib's headers, whose macros (None, Bool) break it

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "GuiTestSupport.h"
#include "platform/desktop/XEventQueueWake.h"

#include <poll.h>

namespace
{
    // Sends a click to a window from a connection of its own, as another client (the X server
    // for a pointer, xdotool for a test) would, and returns once the server has passed it on.
    void clickFromAnotherClient (::Window window, int x, int y)
    {
        auto* other = XOpenDisplay (nullptr);
        ASSERT_NE (other, nullptr);
        for (const int type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.window = window;
            event.xbutton.root = DefaultRootWindow (other);
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonPress ? 0 : Button1Mask;
            event.xbutton.same_screen = True;
            XSendEvent (other, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XSync (other, False);
        XCloseDisplay (other);
    }

    bool socketHasData (::Display* display)
    {
        pollfd fd { ConnectionNumber (display), POLLIN, 0 };
        return ::poll (&fd, 1, 2000) == 1;
    }

    struct ButtonWindow : juce::Component
    {
        juce::TextButton button { "OK" };
        int clicks = 0;

        ButtonWindow()
        {
            button.onClick = [this] { ++clicks; };
            addAndMakeVisible (button);
            button.setBounds (20, 20, 120, 40);
            setBounds (100, 100, 200, 100);
            addToDesktop (0);
            setVisible (true);
        }
    };
}

// JUCE 7.0.5 alone leaves the click in Xlib's queue until some other event arrives.
TEST (XEventQueueWake, AClickReadDuringARoundTripIsHandledAtOnce)
{
    XEventQueueWake::install();

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);

    ButtonWindow window;
    ASSERT_TRUE (guitest::pumpUntil ([&] { return window.getPeer() != nullptr && window.isShowing(); }));
    guitest::pumpFor (300);   // mapped, exposed and painted: nothing more is on its way

    clickFromAnotherClient ((::Window) window.getPeer()->getNativeHandle(), 60, 40);
    ASSERT_TRUE (socketHasData (display));

    // A round trip on the message thread, as JUCE makes for the pointer's position, reads the
    // click into Xlib's queue.
    juce::Desktop::getMousePosition();
    ASSERT_GT (XEventsQueued (display, QueuedAlready), 0);

    EXPECT_TRUE (guitest::pumpUntil ([&] { return window.clicks == 1; }, 3000)) << "the click waited in Xlib's queue";
}
