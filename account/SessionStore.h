#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// Where HubAuth keeps the session between runs: the refresh token and e-mail address as one
// JSON text. The app keeps it in the Secret Service (inSecretService); pelko may be told to keep
// it in a file of the user's own instead, where no Secret Service answers.
//
// Threads: the members are called by HubAuth under its callLock, on worker threads.
struct SessionStore
{
    std::function<std::optional<juce::String>()> read;   // nothing when there is no stored session
    std::function<void (const juce::String& secret)> write;
    std::function<void()> remove;

    // The Secret Service item the app has always used: service "com.pelkoaudio.hub", account
    // "session", label "Pelko Hub". Failures are silent, as the keychain's are.
    static SessionStore inSecretService();

    // A file readable and writable by the user alone (0600, replaced whole). A file that is not
    // so (open to group or others, not a regular file, another user's) is never read: the
    // caller asks fileProblem first and refuses it.
    static SessionStore inFile (const juce::File& file);

    // Why this file cannot hold the session, as a sentence for the user; empty when it can (it
    // is the user's own with mode 0600 or stricter, or it does not exist yet). Any thread.
    static juce::String fileProblem (const juce::File& file);
};
