/*
 * Opens the file anew for each lock and ties the flock to that descriptor, which the object owns
 * and its destructor closes to give the lock up.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<FileLock> FileLock::tryTake (const juce::File& file, Kind kind)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return nullptr;

    int taken;
    do
        taken = ::flock (descriptor, (kind == Kind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    while (taken != 0 && errno == EINTR);

    // LOCK_NB makes a conflict fail at once; no object owns the descriptor yet, so it is closed
    // here.
    if (taken != 0)
    {
        ::close (descriptor);
        return nullptr;
    }

    return std::unique_ptr<FileLock> (new FileLock (descriptor));
}

FileLock::FileLock (int descriptor) : fd (descriptor) {}

FileLock::~FileLock()
{
    ::close (fd);
}
