#pragma once
#include "cli/CommandLine.h"
#include "account/HubAuth.h"

#include <atomic>

// pelko's commands over the app's own account and library code. Each returns its exit status
// (ExitStatus) after writing its output to standard output and any failure as one line on
// standard error.
//
// Threads: run on the main thread; installs and removals run there too (one at a time, as on
// the app's install thread). stop may be set from the signal watcher at any time.
class Commands
{
public:
    explicit Commands (const CommandLine& line);

    int run();

    // Set on Ctrl+C: the job in progress stops within one piece of its download, as at the
    // app's quit, and no further job starts.
    std::atomic<bool> stop { false };
    HubAuth auth;
    // Set while the password is asked for on the terminal: a stop then has nothing to wait for.
    std::atomic<bool> prompting { false };

private:
    int signIn();
    int signOut();
    int whoami();
    int list();
    int install (bool updating);
    int remove();
    int check();

    // The session store to use (the Secret Service, or the file of --session-file), or the
    // status to end with when there is none.
    int chooseStore();
    // Restores the session; 0 when there is one to use, else the status to end with.
    int restoreSession();
    // The library reply, fresh or (for list, when the site cannot be reached) the stored one;
    // void with `status` set to the exit status when there is none to use.
    juce::var fetchLibrary (bool storedWillDo, int& status);

    int fail (int status, const juce::String& message) const;

    CommandLine line;
    bool fromStoredLibrary = false;
};
