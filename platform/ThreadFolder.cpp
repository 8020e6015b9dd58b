/*
 * Unshares first, so a failed unshare never lets chdir move the whole process.
 */
#include "platform/ThreadFolder.h"

#include <sched.h>
#include <unistd.h>

namespace ThreadFolder
{
    bool enter (const juce::File& folder)
    {
        return ::unshare (CLONE_FS) == 0 && ::chdir (folder.getFullPathName().toRawUTF8()) == 0;
    }
}
