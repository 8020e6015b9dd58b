#pragma once
#include <juce_core/juce_core.h>

// Shows an item in the desktop's file manager with the item selected
// (org.freedesktop.FileManager1.ShowItems on the session bus); where no file manager answers
// that call, opens the item's parent folder with xdg-open. (juce::File::revealToUser on Linux
// opens the item itself, which for a bundle folder shows its insides.)
//
// Threads: any. Returns at once; the D-Bus call and the fallback run on a thread of their own,
// so a slow or absent file manager never holds the caller.
namespace HubReveal
{
    void showInFolder (const juce::File& item);

    // The same, blocking until the file manager answered or the fallback was started. Returns
    // true when the file manager took the call. Worker threads only.
    bool showInFolderNow (const juce::File& item);
}
