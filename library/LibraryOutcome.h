#pragma once
#include <juce_core/juce_core.h>

// The outcome of an install or a removal, for the layer above to turn into the page's object.
struct LibraryOutcome
{
    bool ok = false;
    juce::var version;        // success of an install: the version the download reply named
    juce::String code;        // failure: short code such as "install_failed", "offline"
    juce::String message;     // failure: a finished sentence for the user
    int status = 0;           // failure: the site's HTTP status, 0 when it was not the site

    static LibraryOutcome success (const juce::var& version = {})
    {
        LibraryOutcome outcome;
        outcome.ok = true;
        outcome.version = version;
        return outcome;
    }

    static LibraryOutcome failure (const juce::String& message,
                                   const juce::String& code = "install_failed",
                                   int status = 0)
    {
        LibraryOutcome outcome;
        outcome.code = code;
        outcome.message = message;
        outcome.status = status;
        return outcome;
    }
};
