#pragma once
#include <juce_core/juce_core.h>

// Makes rename(2) fail for one source path while the object lives; every other rename goes
// through. The tests run as root, where no permission stops a rename, so a plug-in folder that
// a running DAW keeps busy can only be played this way. Test-thread only; nothing else may be
// renaming that path meanwhile.
class ScopedRenameFailure
{
public:
    explicit ScopedRenameFailure (const juce::File& from);
    ~ScopedRenameFailure();

    // How many renames of the path were refused so far.
    int refusals() const;
};
