#pragma once
#include <juce_core/juce_core.h>

// A working folder for the calling thread alone. Linux keeps the working folder per process
// unless a thread unshares it (CLONE_FS); after that, chdir moves only this thread. An unpack
// writes relative names from inside its folder, so the archive writer's checks against ".."
// and absolute names can stay on, as bsdtar's -C allows, without moving the whole app.
//
// Threads: call only on a thread made for the job and ended after it: the thread keeps the
// folder (and its own copy of the umask and root) for the rest of its life.
namespace ThreadFolder
{
    // False when the thread could not get a folder of its own or could not enter `folder`.
    bool enter (const juce::File& folder);
}
