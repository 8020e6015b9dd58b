#pragma once

// Makes JUCE handle X events that Xlib read off the socket while the message thread waited for
// a reply.
//
// JUCE 7.0.5 reads X events only when the display's socket is readable (the fd callback in
// juce_linux_XWindowSystem.cpp). Any round trip made elsewhere on the message thread, such as
// XQueryPointer for the pointer's position, XSync or the check for finished shared-memory
// paints, reads whatever has arrived into Xlib's own queue and leaves the socket empty: a click
// that came in at that moment then waits until some later event wakes the loop, and on a quiet
// screen that can be never. The same fault is known from other Xlib loops (pugl PR #23, tint3
// issue #11). Can go once JUCE looks at Xlib's queue before it waits (XEventsQueued with
// QueuedAlready), as those projects now do.
//
// Every event Xlib queues marks the wake; on its next turn the loop looks whether JUCE left
// events in the queue and, if so, sends the app one harmless event of its own, whose arrival
// makes the socket readable and JUCE empty the queue.
//
// Threads: message thread only. Does nothing without an X display.
class XEventQueueWake
{
public:
    // Idempotent: later calls do nothing.
    static void install();
};
