#pragma once
#include <juce_core/juce_core.h>

#include <vector>

// What an unpacked archive may hold before any of it is placed: folders, regular files, and
// symbolic links that stay inside the bundle they are in. A FIFO, socket or device would hang
// or flood whatever reads the bundle; a link out of a bundle would make a host (or the scan)
// read a file the archive does not hold.
//
// Threads: blocking file reads; the install thread.
namespace ArchiveEntries
{
    // True when everything under `unpacked` is a folder, a regular file or a link, and every
    // link inside one of `bundles` (invalid files are ignored) names a place inside that
    // bundle. Links are read, never followed.
    bool onlyPlainEntries (const juce::File& unpacked, const std::vector<juce::File>& bundles);
}
