#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace juce { class Component; }

// The app's self-updater over a signed appcast-style feed (HubSettings::updateFeedUrl, checked
// with the public key HubSettings::updatePublicKey).
//
// Scheduled checks (a minute after start, then every 24 hours, never while another check or an
// update window is open) only publish a waiting version through the callback given to start(),
// and not even that on an install the system owns (its package manager brings the update);
// a user-initiated check (checkNow) shows the updater's window, which offers "Install Update",
// "Remind Me Later" and "Skip This Version". The callback gets the empty text once the user has
// seen the window and again when its session ends. With no usable key, updates are off: start()
// says so on standard error and checkNow() tells the user: in a dialog tied to the app's window
// while that is shown, in a desktop notification while it is hidden.
//
// For tests, PELKO_HUB_UPDATE_FIRST_CHECK_MS and PELKO_HUB_UPDATE_INTERVAL_MS replace the
// schedule, and PELKO_HUB_TRACE_UPDATES=1 writes what the updater publishes and shows to
// standard error.
//
// Threads: every function on the message thread. Feed, download and unpacking run on the
// updater's own worker thread and report back to the message thread; at quit they stop within
// about a second and are waited for, never killed.
class PelkoUpdater
{
public:
    // `beforeQuitForUpdate` runs once an update is installed and the new version started, just
    // before this app quits for it: the app lets go of its single-instance link there.
    static void start (std::function<void (std::string)> updateWaiting,
                       std::function<void()> beforeQuitForUpdate = {});
    // `appWindow` is the app's main window, which an alert belongs to; none counts as hidden.
    static void checkNow (juce::Component* appWindow = nullptr);

    // An updated app is started by the one it replaces, with the argument --updated-from=<pid>:
    // this waits for that process to end (however long its quitting takes, up to two minutes),
    // so the new one takes over as the single instance. Does nothing for any other arguments, or
    // when that process is not this app. At start-up, before anything else.
    static void waitForPreviousRun (const juce::StringArray& arguments);

    // The rule that turns updates off: a key that is missing, shorter than 40 characters, or
    // begins with "REPLACE".
    static bool keyTurnsUpdatesOn (const juce::String& key);

    // Writes "pelko-hub: <line>" to standard error when PELKO_HUB_TRACE_UPDATES is set.
    static void trace (const juce::String& line);
};
