/*
 * Replaces files by filling a temporary one and renaming it over the target, and reads back only
 * files whose type, owner and mode pass. replaceWithText goes through replaceWithBytes, which
 * relies on writeAll. readOwn and standingOf apply the same type, owner and mode rules, the first
 * to an open descriptor, the second to a path.
 */
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // write may take fewer bytes than asked: if 4 of 10 are taken, data moves on by 4 and 6
    // remain. An interrupted call is repeated. Size 0 succeeds at once, so empty content gives an
    // empty file.
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= (size_t) written;
        }
        return true;
    }
}

namespace PrivateFiles
{
    bool makePrivateFolder (const juce::File& folder)
    {
        if (! folder.createDirectory())
            return false;

        // Set explicitly because the folder may have existed before with wider permissions.
        return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
    }

    bool replaceWithText (const juce::File& file, const juce::String& text)
    {
        return replaceWithBytes (file, std::string (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    bool replaceWithBytes (const juce::File& file, const std::string& bytes)
    {
        // A sibling stays on the same file system, which rename needs. The random suffix keeps
        // writers apart, and O_EXCL refuses a name already taken.
        const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp-"
                                                    + juce::String::toHexString (juce::Random().nextInt64()));
        const auto path = temporary.getFullPathName();

        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;

        // The data is flushed before the rename, so a crash cannot leave the final name on
        // half-written content. close runs even after a failed write, so the descriptor never
        // leaks.
        const bool written = writeAll (fd, bytes.data(), bytes.size()) && ::fsync (fd) == 0;
        const bool closed = ::close (fd) == 0;

        if (! written || ! closed
            || std::rename (path.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        {
            ::unlink (path.toRawUTF8());
            return false;
        }

        return true;
    }
}

namespace PrivateFiles
{
    std::optional<std::string> readOwn (const juce::File& file, size_t maxBytes)
    {
        // Non-blocking, so a FIFO put in the file's place cannot hang the reader.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;

        std::optional<std::string> result;
        struct stat info {};

        // Checked on the open descriptor, so swapping the path afterwards changes nothing. Mode
        // 0640 leaves 040 under the mask and is refused; 0600 leaves 0.
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 077) == 0 && (juce::uint64) info.st_size <= maxBytes)
        {
            // One byte past the size tells a file that grew since fstat.
            std::string bytes ((size_t) info.st_size + 1, '\0');
            size_t have = 0;
            bool failed = false;

            while (have < bytes.size())
            {
                const auto n = ::read (fd, bytes.data() + have, bytes.size() - have);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    failed = n < 0;
                    break;
                }
                have += (size_t) n;
            }

            // For a size of 100 the buffer holds 101 bytes: reading 101 means the file grew, 99
            // that it shrank, and both give nullopt.
            if (! failed && have == (size_t) info.st_size)
            {
                bytes.resize (have);
                result = std::move (bytes);
            }
        }

        ::close (fd);
        return result;
    }

    Standing standingOf (const juce::File& file)
    {
        struct stat info {};
        // Only ENOENT counts as missing; another error, such as a folder that may not be searched,
        // gives notAFile.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return errno == ENOENT ? Standing::missing : Standing::notAFile;
        if (! S_ISREG (info.st_mode))
            return Standing::notAFile;
        if (info.st_uid != ::geteuid())
            return Standing::foreign;
        return (info.st_mode & 077) == 0 ? Standing::own : Standing::openToOthers;
    }
}
