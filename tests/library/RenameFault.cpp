// rename(2) is interposed in this test executable: the definition below takes the place of the
// C library's for the app code linked in (BundlePlacement, juce::File), and hands every call
// it does not refuse on to the real one found with dlsym (RTLD_NEXT).
#include "RenameFault.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace
{
    char failingPath[4096];
    std::atomic<bool> armed { false };
    std::atomic<int> refused { 0 };
}

extern "C" int rename (const char* from, const char* to) noexcept
{
    using Rename = int (*) (const char*, const char*);
    static const auto real = reinterpret_cast<Rename> (dlsym (RTLD_NEXT, "rename"));

    if (armed.load() && from != nullptr && std::strcmp (from, failingPath) == 0)
    {
        ++refused;
        errno = EBUSY;   // what a folder held open elsewhere can give
        return -1;
    }

    return real (from, to);
}

ScopedRenameFailure::ScopedRenameFailure (const juce::File& from)
{
    const auto path = from.getFullPathName();
    jassert ((size_t) path.getNumBytesAsUTF8() < sizeof (failingPath));
    path.copyToUTF8 (failingPath, sizeof (failingPath));
    refused = 0;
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
