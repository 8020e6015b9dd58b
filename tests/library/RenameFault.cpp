// rename(2), and for the call log syncfs, fsync, unlink, unlinkat and rmdir, are interposed in
// this test executable: the definitions below take the place of the C library's for the app
// code linked in (BundlePlacement, juce::File), and hand every call they do not refuse on to the
// real one found with dlsym (RTLD_NEXT).
#include "RenameFault.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Written while armed is false and read only after armed is seen true, so the atomic flag
    // publishes the text and rename needs no lock.
    char failingPath[4096];
    std::atomic<bool> armed { false };
    std::atomic<int> refused { 0 };

    std::atomic<bool> logging { false };
    // Guards callLog, which any thread's file calls may append to.
    std::mutex logLock;
    std::vector<std::string> callLog;

    template <typename Function>
    Function real (const char* name)
    {
        // RTLD_NEXT searches past this executable; an ordinary lookup would find the wrapper again
        // and recurse without end. The cast is unchecked, so Function must match the C signature.
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    void record (const char* call, const std::string& path)
    {
        if (! logging.load())
            return;
        const std::lock_guard<std::mutex> guard (logLock);
        callLog.push_back (std::string (call) + " " + path);
    }

    std::string pathOfDescriptor (int fd)
    {
        char path[4096];
        // readlink adds no terminator, so the string is built from the returned length. If it
        // fails, the entry reads like "fd 7".
        const auto n = readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof path - 1);
        return n > 0 ? std::string (path, (size_t) n) : "fd " + std::to_string (fd);
    }

    std::string pathAt (int folder, const char* path)
    {
        // Only a path relative to a real folder descriptor needs joining: "c" under a descriptor
        // for /a/b becomes "/a/b/c". Relative to the working directory, it is logged as given.
        if (path == nullptr || path[0] == '/' || folder == AT_FDCWD)
            return path != nullptr ? path : "";
        return pathOfDescriptor (folder) + "/" + path;
    }
}

extern "C" int rename (const char* from, const char* to) noexcept
{
    static const auto next = real<int (*) (const char*, const char*)> ("rename");

    // The match is by exact text, so another spelling of the same path, or a path below it, goes
    // through.
    if (armed.load() && from != nullptr && std::strcmp (from, failingPath) == 0)
    {
        ++refused;
        errno = EBUSY;   // what a folder held open elsewhere can give
        return -1;
    }

    const int result = next (from, to);
    // Only renames that succeeded are logged. The other wrappers log before the real call, so
    // their entries show attempts and errno is left as the real call set it.
    if (result == 0)
        record ("rename", std::string (from) + " -> " + to);
    return result;
}

extern "C" int syncfs (int fd) noexcept
{
    static const auto next = real<int (*) (int)> ("syncfs");
    record ("syncfs", pathOfDescriptor (fd));
    return next (fd);
}

// Not noexcept, unlike its neighbours, because glibc declares fsync as a cancellation point
// without it.
extern "C" int fsync (int fd)
{
    static const auto next = real<int (*) (int)> ("fsync");
    record ("fsync", pathOfDescriptor (fd));
    return next (fd);
}

extern "C" int unlink (const char* path) noexcept
{
    static const auto next = real<int (*) (const char*)> ("unlink");
    record ("unlink", path != nullptr ? path : "");
    return next (path);
}

extern "C" int unlinkat (int folder, const char* path, int flags) noexcept
{
    static const auto next = real<int (*) (int, const char*, int)> ("unlinkat");
    // With AT_REMOVEDIR the call removes a folder, so it is logged like rmdir itself.
    record ((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", pathAt (folder, path));
    return next (folder, path, flags);
}

extern "C" int rmdir (const char* path) noexcept
{
    static const auto next = real<int (*) (const char*)> ("rmdir");
    record ("rmdir", path != nullptr ? path : "");
    return next (path);
}

ScopedRenameFailure::ScopedRenameFailure (const juce::File& from)
{
    const auto path = from.getFullPathName();
    // The byte count leaves out the terminator, so it must be strictly smaller than the buffer.
    jassert ((size_t) path.getNumBytesAsUTF8() < sizeof (failingPath));
    path.copyToUTF8 (failingPath, sizeof (failingPath));
    refused = 0;
    // Armed last, once the path and the count are ready.
    armed = true;
}

ScopedRenameFailure::~ScopedRenameFailure()
{
    armed = false;
}

int ScopedRenameFailure::refusals() const
{
    return refused.load();
}

ScopedFileCallLog::ScopedFileCallLog()
{
    const std::lock_guard<std::mutex> guard (logLock);
    // Cleared at the start, not the end, so each log begins empty.
    callLog.clear();
    logging = true;
}

ScopedFileCallLog::~ScopedFileCallLog()
{
    logging = false;
}

juce::StringArray ScopedFileCallLog::calls() const
{
    // Copies under the lock, since other threads may still be appending.
    const std::lock_guard<std::mutex> guard (logLock);
    juce::StringArray lines;
    for (const auto& line : callLog)
        lines.add (juce::String::fromUTF8 (line.c_str()));
    return lines;
}
