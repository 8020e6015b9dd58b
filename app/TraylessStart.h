#pragma once
#include "platform/desktop/DesktopNotification.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>

// A login-time start on a desktop that shows no tray. The app would otherwise run on unseen,
// with no icon and no Quit, and each login would add another such copy. It waits a little for
// a panel that comes up late; if no tray appears and the window has not been opened meanwhile,
// it runs the update check once, tells of updates in one desktop notification whose button
// opens the Updates page, and ends the app soon after. The whole run ends within 90 s, also when
// the check or the notification never answers.
//
// Threads: message thread only; the hooks are called there.
class TraylessStart : private juce::Timer
{
public:
    int trayWaitMs = 30000;   // a panel that starts with the session is up by then
    int endAfterMs = 80000;   // from start: the end of the update check and of the notification

    std::function<bool()> trayShown, windowShown;
    // Runs the update check once; calls back with the count, or nothing when it could not count.
    std::function<void (std::function<void (std::optional<int>)>)> checkForUpdates;
    std::function<void()> showUpdates;
    std::function<void()> end;
    // The notification's wording for a count.
    std::function<DesktopNotification::Content (int)> notificationFor;

    // Starts waiting for a tray.
    void start();

private:
    enum class Stage { idle, waitingForTray, checking, notifying, done };

    void timerCallback() override;
    void checked (std::optional<int> count);
    // Ends the app unless the user or a panel gave it a reason to stay.
    void endUnlessNeeded();
    // Until endAfterMs from the start, but at least a second.
    int remainingMs() const;

    Stage stage = Stage::idle;
    juce::uint32 startedAt = 0;
    std::unique_ptr<DesktopNotification> notification;
    JUCE_DECLARE_WEAK_REFERENCEABLE (TraylessStart)
};
