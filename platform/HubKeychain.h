#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// The one secret the application keeps: items of the service "com.pelkoaudio.hub", keyed by
// an account name, in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
//
// Threads: worker threads only. Every call is a D-Bus round trip and may block for as long
// as the Secret Service takes (or D-Bus's own time-out when it hangs). Failures are silent:
// a missing Secret Service reads as no item, and writes and deletes simply do not happen.
// Calls are not meant to overlap: HubAuth makes them all under its callLock. (Overlapping
// calls from many threads once made GLib report a task answered twice.)
namespace HubKeychain
{
    // The item's secret text, or nothing when there is no item or it cannot be read.
    std::optional<juce::String> read (const juce::String& account);

    // Deletes the item, if there is one.
    void remove (const juce::String& account);

    // Whether a Secret Service answers on the session bus now (a session with it can be opened).
    // An SSH login on a machine without a desktop usually has none, or no session bus at all.
    bool answers();

    // Adds an item with this label and secret (stored as UTF-8 text) to the default keyring.
    void add (const juce::String& account, const juce::String& label, const juce::String& secret);
}
