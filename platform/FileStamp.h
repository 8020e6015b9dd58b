#pragma once
#include <juce_core/juce_core.h>

#include <string>

// What a file was when a view of it was drawn: which file it is (device, inode), its size, and its
// modification and change times. The change time catches a same-size file put back with an
// archive's old modification time, which the first two alone would miss; and no program can set
// it back, so it also tells a file changed while the app was not running.
//
// Threads: any; stampOf is one stat.
struct FileStamp
{
    juce::uint64 device = 0, inode = 0;
    juce::int64 size = -1, modified = 0, changed = 0;   // size -1: missing

    bool operator== (const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified == other.modified && changed == other.changed;
    }
};

// The file as it is now (links followed); a missing one has size -1.
FileStamp stampOf (const std::string& path);
