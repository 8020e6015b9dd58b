#pragma once
#include <juce_core/juce_core.h>

// Opens an address (a web page, a folder, a file) with the desktop's default handler for it
// (xdg-open), with no shell between: the address is one argument, whatever characters it holds.
// The glue's own way to hand something to the desktop, so that what lives beside it (revealing
// a folder) needs none of the rooms above it; HubDesktop offers the same to the app.
//
// Threads: any. The outcome is not reported; the child is reaped in the background.
namespace DefaultHandler
{
    void open (const juce::String& address);
}
