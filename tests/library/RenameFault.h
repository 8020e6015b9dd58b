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

// Records, while the object lives, the calls by which files are placed, flushed and removed, in
// the order they were made: "rename <from> -> <to>", "syncfs <folder>", "fsync <path>" (the
// path an open descriptor names), "unlink <path>" and "rmdir <path>". A power loss keeps only
// what was flushed, so the order is what the tests check. One at a time; any thread may make
// the calls meanwhile.
class ScopedFileCallLog
{
public:
    ScopedFileCallLog();
    ~ScopedFileCallLog();

    juce::StringArray calls() const;
};
