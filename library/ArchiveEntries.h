#pragma once
#include <juce_core/juce_core.h>

#include <vector>

// What an unpacked archive may hold before any of it is placed: folders, regular files, and
// symbolic links that lead to a place inside the bundle they are in. A FIFO, socket or device
// would hang or flood whatever reads the bundle; a link out of a bundle would make a host (or
// the scan) read a file the archive does not hold.
//
// Threads: blocking file reads; the install thread.
namespace ArchiveEntries
{
    // True when everything under `unpacked` is a folder, a regular file or a link, and every
    // link inside one of `bundles` (invalid files are ignored) leads to a place inside that
    // bundle, resolved as the kernel will resolve it: through the other links of the bundle,
    // at most 40 of them. Links are read and their targets looked at, never opened.
    bool onlyPlainEntries (const juce::File& unpacked, const std::vector<juce::File>& bundles);
}
