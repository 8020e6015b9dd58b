#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// One desktop notification, shown through org.freedesktop.Notifications (every Linux desktop's
// notification server), with buttons whose choice comes back to us. It is the app's voice where
// the desktop shows no tray.
//
// The bus work runs on a thread of its own, on GIO's shared session connection with a GLib main
// context made for it (its replies and signals are delivered there), so neither the message
// thread nor the tray's bus thread waits for the server.
//
// Threads: construct, destroy and set the callbacks on the message thread; every callback is
// delivered there, and none after destruction. Destruction ends within a moment even while the
// server is slow to answer; the notification itself stays with the server.
class DesktopNotification
{
public:
    struct Content
    {
        juce::String appName, iconName, summary, body;
        juce::String desktopEntry;   // the desktop entry's name, so the server can tie it to the app
        std::vector<std::pair<juce::String, juce::String>> actions;   // key, label; "default" is a click on it
    };

    // Starts showing it at once.
    explicit DesktopNotification (const Content& content);
    ~DesktopNotification();

    // Whether the server took it (false: no session bus, no server, or it refused). Once.
    std::function<void (bool)> onShown;
    // The user chose an action, by its key.
    std::function<void (const juce::String&)> onAction;
    // The server closed it: dismissed, expired or replaced.
    std::function<void()> onClosed;

private:
    struct Loop;
    std::shared_ptr<Loop> loop;

    JUCE_DECLARE_NON_COPYABLE (DesktopNotification)
};
