// JUCE's own display is reachable only through its X headers, which this file alone opts into.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/desktop/XEventQueueWake.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlibint.h>   // XESetWireToEvent, xEvent

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
    using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);

    // Lives as long as the process: Xlib keeps calling the converters below until the display
    // closes.
    struct Wake
    {
        Display* display = nullptr;
        int eventFd = -1;
        ::Window target = 0;   // never mapped; JUCE ignores events for windows it does not know
        Atom wakeAtom = 0;
        std::atomic<bool> marked { false };
        WireToEvent previous[GenericEvent] {};
    };

    Wake* wake = nullptr;

    // Called by Xlib, with the display locked, for every core event it takes off the socket,
    // whoever asked it to read. Only marks: no Xlib call may be made from here.
    Bool eventQueued (Display* display, XEvent* event, xEvent* wire)
    {
        const Bool keep = wake->previous[wire->u.u.type & 0x7f] (display, event, wire);
        if (! wake->marked.exchange (true))
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wake->eventFd, &one, sizeof one);
        }
        return keep;
    }

    void wakeIfEventsWait()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read (wake->eventFd, &count, sizeof count);
        wake->marked = false;

        // JUCE closes its display as it shuts down; this callback may still run once after that.
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (system == nullptr || system->getDisplay() != wake->display)
            return;

        juce::XWindowSystemUtilities::ScopedXLock lock;

        // Events JUCE read itself are handled by now; any still here came in during a round trip.
        if (XEventsQueued (wake->display, QueuedAlready) == 0)
            return;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = wake->target;
        event.xclient.message_type = wake->wakeAtom;
        event.xclient.format = 32;
        XSendEvent (wake->display, wake->target, False, NoEventMask, &event);
        XFlush (wake->display);
    }
}

void XEventQueueWake::install()
{
    if (wake != nullptr)
        return;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;

    const int eventFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd < 0)
        return;

    wake = new Wake();
    wake->display = display;
    wake->eventFd = eventFd;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        wake->wakeAtom = XInternAtom (display, "_PELKO_HUB_WAKE", False);
        wake->target = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, InputOnly,
                                      nullptr, 0, nullptr);
        for (int type = 2; type < GenericEvent; ++type)   // the core events, from KeyPress on
            wake->previous[type] = XESetWireToEvent (display, type, eventQueued);
    }

    juce::LinuxEventLoop::registerFdCallback (eventFd, [] (int) { wakeIfEventsWait(); });
}
