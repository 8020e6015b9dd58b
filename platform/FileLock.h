#pragma once
#include <juce_core/juce_core.h>

#include <memory>

// An advisory lock on a file (flock), shared or exclusive, held while the object lives. The
// kernel drops it when the process ends however it ends, so a killed holder never leaves a lock
// behind. Two holders in one process conflict as two processes do (each opens the file anew).
//
// Threads: any; tryTake never blocks.
class FileLock
{
public:
    enum class Kind { shared, exclusive };

    // The lock, or nothing when another holder's lock conflicts or the file cannot be opened.
    // The file is created (0600) when missing.
    static std::unique_ptr<FileLock> tryTake (const juce::File& file, Kind kind);

    ~FileLock();

private:
    explicit FileLock (int descriptor);
    int fd;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
