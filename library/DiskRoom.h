#pragma once
#include <juce_core/juce_core.h>

#include <atomic>

// Whether the disk that holds a folder still has more than a reserve free, looked at while an
// install writes the archive and its unpack side by side: counted together, a crafted archive
// could otherwise fill the user's disk. Once it has run out it stays so, and each writer stops.
//
// Threads: left() from any thread (the download's and the unpack's), before each piece they write.
class DiskRoom
{
public:
    DiskRoom (const juce::File& folderOnTheDisk, juce::int64 reserveBytes)
        : folder (folderOnTheDisk), reserve (reserveBytes) {}

    bool left()
    {
        // One statfs, a microsecond or two: cheap beside the piece written before each call.
        if (! ranOut.load() && folder.getBytesFreeOnVolume() < reserve)
            ranOut = true;
        return ! ranOut.load();
    }

    bool hasRunOut() const  { return ranOut.load(); }

private:
    const juce::File folder;
    const juce::int64 reserve;
    std::atomic<bool> ranOut { false };
};
