#include "platform/BoundedRead.h"
#include "platform/ReaderGuards.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace
{
    using BoundedRead::Status;

    struct Fd
    {
        int fd = -1;
        ~Fd() { if (fd >= 0) ::close (fd); }
    };

    bool resolved (const juce::File& file, std::string& out, int& error)
    {
        char path[PATH_MAX];
        if (::realpath (file.getFullPathName().toRawUTF8(), path) == nullptr)
        {
            error = errno;
            return false;
        }
        out = path;
        return true;
    }

    thread_local unsigned long refused = 0;

    Status statusOfOpenError (int error)
    {
        if (error == EACCES || error == EPERM)
            ++refused;
        switch (error)
        {
            case ENOENT: case ENOTDIR:  return Status::missing;
            case EXDEV: case ELOOP:     return Status::outside;   // a link out of root, or one too many
            default:                    return Status::failed;
        }
    }

    // The slow way, for kernels without openat2: both paths resolved, then compared.
    int openResolved (const juce::File& root, const juce::File& file, Status& status)
    {
        std::string rootPath, filePath;
        int error = 0;
        if (! resolved (root, rootPath, error))
            return (status = Status::failed), -1;

        if (! resolved (file, filePath, error))
            return (status = statusOfOpenError (error)), -1;

        if (filePath.size() <= rootPath.size() + 1 || filePath.compare (0, rootPath.size(), rootPath) != 0
            || filePath[rootPath.size()] != '/')
            return (status = Status::outside), -1;

        // The resolved path has no links left; O_NOFOLLOW catches one put there since.
        const int fd = ::open (filePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            status = statusOfOpenError (errno);
        return fd;
    }

    // Whether a path below root has only plain names as steps (no empty, "." or ".." step), so
    // that without links it cannot lead out of root.
    bool onlyNamedSteps (const char* rest)
    {
        for (const char* step = rest;; )
        {
            const char* end = std::strchr (step, '/');
            const size_t size = end != nullptr ? (size_t) (end - step) : std::strlen (step);
            if (size == 0 || (step[0] == '.' && (size == 1 || (size == 2 && step[1] == '.'))))
                return false;
            if (end == nullptr)
                return true;
            step = end + 1;
        }
    }

    // Opens the file read-only once it is known to be a regular file inside root. The kernel
    // resolves the path beneath root (openat2 with RESOLVE_BENEATH): a link is followed only
    // while it stays inside, at the cost of one open, where resolving both paths by hand costs
    // a stat per path step.
    Status openInside (const juce::File& root, const juce::File& file, Fd& opened, struct stat& info)
    {
        const auto rootPath = root.getFullPathName().toStdString();
        const auto filePath = file.getFullPathName().toStdString();

        if (! ReaderGuards::on())
        {
            opened.fd = ::open (filePath.c_str(), O_RDONLY | O_CLOEXEC);
            if (opened.fd < 0)
                return statusOfOpenError (errno);
            return ::fstat (opened.fd, &info) == 0 ? Status::read : Status::failed;
        }

        if (rootPath == "/")
        {
            opened.fd = ::open (filePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (opened.fd < 0)
                return statusOfOpenError (errno);
            if (::fstat (opened.fd, &info) != 0)
                return Status::failed;
            return S_ISREG (info.st_mode) ? Status::read : Status::notRegular;
        }

        if (filePath.size() <= rootPath.size() + 1 || filePath.compare (0, rootPath.size(), rootPath) != 0
            || filePath[rootPath.size()] != '/')
            return Status::outside;

        open_how how {};
        how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

        // Most files are reached by a path with no link anywhere along it; such a path stays
        // inside root by its names alone, so it is opened as it is, saving the open and close
        // of root (a scan reads a file of every bundle). Any failure, a link on the way among
        // them, takes the way beneath root below, which tells each case apart as before.
        if (onlyNamedSteps (filePath.c_str() + rootPath.size() + 1))
        {
            how.resolve = RESOLVE_NO_SYMLINKS;
            opened.fd = (int) ::syscall (SYS_openat2, AT_FDCWD, filePath.c_str(), &how, sizeof how);
        }

        Status status = Status::read;
        if (opened.fd < 0)
        {
            Fd rootFd;
            rootFd.fd = ::open (rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (rootFd.fd < 0)
                return Status::failed;

            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            opened.fd = (int) ::syscall (SYS_openat2, rootFd.fd, filePath.c_str() + rootPath.size() + 1, &how, sizeof how);

            if (opened.fd < 0 && errno == ENOSYS)
                opened.fd = openResolved (root, file, status);
            else if (opened.fd < 0)
                status = statusOfOpenError (errno);
        }

        if (opened.fd < 0)
            return status;

        if (::fstat (opened.fd, &info) != 0)
            return Status::failed;

        return S_ISREG (info.st_mode) ? Status::read : Status::notRegular;
    }

    // Everything there is, for as long as it lasts: what the guards keep the reader from.
    BoundedRead::Result readUnbounded (int fd, BoundedRead::Result& result)
    {
        char block[65536];
        for (;;)
        {
            const auto n = ::read (fd, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                result.status = n == 0 ? Status::read : Status::failed;
                return result;
            }
            result.bytes.append (block, (size_t) n);
        }
    }

    BoundedRead::Result readUpTo (const juce::File& root, const juce::File& file, size_t limit, bool wholeFile)
    {
        BoundedRead::Result result;
        Fd opened;
        struct stat info {};
        result.status = openInside (root, file, opened, info);
        if (result.status != Status::read)
            return result;

        if (! ReaderGuards::on())
            return readUnbounded (opened.fd, result);

        if (wholeFile && (juce::uint64) info.st_size > limit)
        {
            result.status = Status::tooLarge;
            return result;
        }

        // One byte past the limit tells a file that grew since fstat from one that fits.
        const size_t want = wholeFile ? limit + 1 : limit;
        result.bytes.resize (juce::jmin (want, (size_t) info.st_size + 1));
        size_t have = 0;

        while (have < want)
        {
            if (have == result.bytes.size())
                result.bytes.resize (juce::jmin (want, have * 2 + 4096));

            const auto n = ::read (opened.fd, result.bytes.data() + have, result.bytes.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                result.status = Status::failed;
                result.bytes.clear();
                return result;
            }
            if (n == 0)
                break;
            have += (size_t) n;
        }

        if (wholeFile && have > limit)
        {
            result.status = Status::tooLarge;
            result.bytes.clear();
            return result;
        }

        result.bytes.resize (have);
        return result;
    }
}

namespace BoundedRead
{
    Result whole (const juce::File& root, const juce::File& file, size_t maxBytes)
    {
        return readUpTo (root, file, maxBytes, true);
    }

    Result head (const juce::File& root, const juce::File& file, size_t bytes)
    {
        return readUpTo (root, file, bytes, false);
    }

    Opened::Opened (Opened&& other) noexcept
        : status (other.status), fd (std::exchange (other.fd, -1)), size (other.size)
    {
    }

    Opened::~Opened()
    {
        if (fd >= 0)
            ::close (fd);
    }

    Opened open (const juce::File& root, const juce::File& file)
    {
        Opened result;
        Fd opened;
        struct stat info {};
        result.status = openInside (root, file, opened, info);
        if (result.status == Status::read)
        {
            result.fd = std::exchange (opened.fd, -1);
            result.size = (juce::int64) info.st_size;
        }
        return result;
    }

    Status check (const juce::File& root, const juce::File& file, size_t maxBytes)
    {
        Fd opened;
        struct stat info {};
        const auto status = openInside (root, file, opened, info);
        if (status != Status::read || ! ReaderGuards::on())
            return status;
        return (juce::uint64) info.st_size > maxBytes ? Status::tooLarge : Status::read;
    }

    unsigned long refusedOpens()
    {
        return refused;
    }

    bool isCleanUtf8 (const char* text, size_t size)
    {
        return isUtf8 (text, size) && std::find (text, text + size, '\0') == text + size;
    }

    // Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): JUCE's own
    // check lets through sequences its decoder then reads past the end of.
    bool isUtf8 (const char* text, size_t size)
    {
        if (size >= (size_t) INT_MAX)
            return false;

        const auto* p = reinterpret_cast<const unsigned char*> (text);
        const auto* end = p + size;

        while (p < end)
        {
            const unsigned c = *p++;
            if (c < 0x80)
                continue;

            int extra = 0;
            unsigned low = 0x80, high = 0xbf;   // the allowed range of the first continuation byte
            if (c >= 0xc2 && c <= 0xdf)      extra = 1;
            else if (c == 0xe0)              { extra = 2; low = 0xa0; }
            else if (c == 0xed)              { extra = 2; high = 0x9f; }
            else if (c >= 0xe1 && c <= 0xef) extra = 2;
            else if (c == 0xf0)              { extra = 3; low = 0x90; }
            else if (c == 0xf4)              { extra = 3; high = 0x8f; }
            else if (c >= 0xf1 && c <= 0xf3) extra = 3;
            else
                return false;

            if (end - p < extra || *p < low || *p > high)
                return false;
            for (int i = 0; i < extra; ++i)
                if ((p[i] & 0xc0) != 0x80)
                    return false;
            p += extra;
        }

        return true;
    }
}
