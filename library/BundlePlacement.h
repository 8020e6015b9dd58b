#pragma once
#include "library/PluginFolders.h"

#include <atomic>
#include <vector>

// Puts new bundles where installed ones may be, so that at every instant, crash or power loss
// or not, the plug-in folder holds a complete bundle under its name or a complete backup beside
// it:
//
//   1. each new bundle is moved (or, across file systems, copied) to "<name>.pelko-new" beside
//      its destination, which hosts never look at, and is flushed to the disk;
//   2. each installed bundle is renamed to "<name>.pelko-old", and its "<name>.pelko-new" to
//      the destination; the renames are flushed to the disk;
//   3. then the backups are deleted.
//
// Renames within one folder are atomic, so a bundle under its real name is always complete.
// When one bundle of a product cannot be swapped in, those already swapped are put back, so a
// product is never left half new. recoverInterruptedInstalls puts the folder right after a
// crash at any of these steps.
//
// Threads: blocking file work; the install thread only (the one that installs and removes).
namespace BundlePlacement
{
    struct Move
    {
        juce::File source;
        juce::File destination;
    };

    // All or nothing: -1 when every source now lives at its destination; else the index of the
    // move that failed, with every destination holding what it held before (or, when only a
    // backup was left by an earlier crash, that backup). `stop`, when set during the copy
    // across file systems, ends the placement within one piece of a file, as a failure.
    int placeBundles (const std::vector<Move>& moves, const std::atomic<bool>* stop = nullptr);

    // One bundle: true when `source` now lives at `destination`.
    bool placeBundle (const juce::File& source, const juce::File& destination);

    // The backup and staging names beside a destination.
    juce::File backupOf (const juce::File& destination);
    juce::File stagingOf (const juce::File& destination);

    // Deletes a file, link or folder tree, making read-only folders writable first (archives
    // may carry 0555 folders). True when it is gone.
    bool removeEntry (const juce::File& entry);

    // After a crash: every "<name>.pelko-old" whose bundle is missing is put back, every other
    // backup is deleted (its bundle was placed whole), every "<name>.pelko-new" is deleted, and
    // every work folder under `downloads` is removed.
    void recoverInterruptedInstalls (const PluginFolder& userFolder, const juce::File& downloads);
}
