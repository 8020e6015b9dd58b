#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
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

        return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
    }

    bool replaceWithText (const juce::File& file, const juce::String& text)
    {
        const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp-"
                                                    + juce::String::toHexString (juce::Random().nextInt64()));
        const auto path = temporary.getFullPathName();

        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;

        const bool written = writeAll (fd, text.toRawUTF8(), text.getNumBytesAsUTF8()) && ::fsync (fd) == 0;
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
