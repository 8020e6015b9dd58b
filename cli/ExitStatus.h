#pragma once
#include <juce_core/juce_core.h>

// pelko's exit statuses, as its manual page documents them. Scripts test these numbers: they
// never change meaning.
namespace ExitStatus
{
    constexpr int ok = 0;
    constexpr int failed = 1;           // the job failed for another reason (its line says why)
    constexpr int usage = 2;            // the command line is wrong
    constexpr int notSignedIn = 3;      // no session, or it has ended
    constexpr int unknownProduct = 4;   // a slug the account's library does not have
    constexpr int notOwned = 5;         // a product the account does not own
    constexpr int offline = 6;          // the services could not be reached
    constexpr int diskFull = 7;         // no room for the download on this computer
    constexpr int noSessionStore = 8;   // no Secret Service answers, or the session file is refused
    constexpr int updatesAvailable = 10;   // pelko check: there are updates
    constexpr int stopped = 130;        // Ctrl+C (128 + SIGINT)

    // The status for a failed install or removal, from its code and message.
    inline int forFailure (const juce::String& code, const juce::String& message)
    {
        if (code == "offline")
            return offline;
        if (code == "not_owned")
            return notOwned;
        if (message.startsWith ("Couldn't save the download") || message.startsWith ("Couldn't make room"))
            return diskFull;
        return failed;
    }
}
