#pragma once
#include "library/PluginFolders.h"

// Puts a new bundle where an installed one may be, so that at every instant, crash or not, the
// plug-in folder holds a complete bundle under its name or a complete backup beside it:
//
//   1. the new bundle is moved (or, across file systems, copied) to "<name>.pelko-new" beside
//      the destination, which the host never looks at;
//   2. the installed bundle is renamed to "<name>.pelko-old";
//   3. "<name>.pelko-new" is renamed to the destination; then the backup is deleted.
//
// Renames within one folder are atomic, so a bundle under its real name is always complete.
// recoverInterruptedInstalls puts the folder right after a crash at any of these steps.
//
// Threads: blocking file work; the install thread only (the one that installs and removes).
namespace BundlePlacement
{
    // True when `source` now lives at `destination`. On false the destination holds what it
    // held before (or, when only a backup was left by an earlier crash, that backup).
    bool placeBundle (const juce::File& source, const juce::File& destination);

    // The backup and staging names beside a destination.
    juce::File backupOf (const juce::File& destination);
    juce::File stagingOf (const juce::File& destination);

    // After a crash: every "<name>.pelko-old" whose bundle is missing is put back, every other
    // backup is deleted (its bundle was placed whole), every "<name>.pelko-new" is deleted, and
    // every work folder under `downloads` is removed.
    void recoverInterruptedInstalls (const PluginFolder& userFolder, const juce::File& downloads);
}
