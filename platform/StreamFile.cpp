/*
 * Streams bytes to a descriptor opened in the constructor. After the first failure write refuses
 * more data and close reports it; the destructor closes too but drops the result, so a caller that
 * needs it must call close.
 */
#include "platform/StreamFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

StreamFile::StreamFile (const juce::File& file)
    : fd (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600))
{
}

StreamFile::~StreamFile()
{
    close();
}

bool StreamFile::write (const char* data, size_t size)
{
    while (size > 0 && fd >= 0 && ! failed)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failed = true;
        else
        {
            data += written;
            size -= (size_t) written;
        }
    }
    return fd >= 0 && ! failed;
}

bool StreamFile::close()
{
    // A second close also returns false, so only the first one tells the outcome.
    if (fd < 0)
        return false;

    // Some file systems report a failed write only here.
    if (::close (fd) != 0)
        failed = true;
    // Keeps the destructor from closing this number again, when it may already belong to another
    // file.
    fd = -1;
    return ! failed;
}
