#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// The tray icon's menu: open the window, the plug-in update count, updating the app itself,
// quit. Built afresh from the current values each time it is shown. Threads: message thread.
struct TrayMenuActions
{
    std::function<void()> openWindow, showUpdates, checkForUpdates, quit;
};

// "1 update available", "2 updates available".
juce::String updateCountText (int updateCount);

void fillTrayMenu (juce::PopupMenu& menu, int updateCount, const juce::String& selfUpdateVersion,
                   const TrayMenuActions& actions);
