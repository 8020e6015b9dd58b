/*
 * Condenses one stat call into a FileStamp whose fields compare exactly.
 */
#include "platform/FileStamp.h"

#include <sys/stat.h>

namespace
{
    juce::int64 nanoseconds (const timespec& t)  { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; }
}

FileStamp stampOf (const std::string& path)
{
    struct stat info {};
    // Any stat failure, not only a missing file, gives the default stamp with size -1.
    if (::stat (path.c_str(), &info) != 0)
        return {};
    return { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, (juce::int64) info.st_size,
             nanoseconds (info.st_mtim), nanoseconds (info.st_ctim) };
}
