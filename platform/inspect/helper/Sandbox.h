#pragma once
#include <string>
#include <vector>

// The walls the inspect helper puts up around itself before it opens a single file from outside,
// so that a reader a hostile file has turned can do no more than the reading allowed it:
//   - resource limits: address space, CPU time, open files, no core file;
//   - no new privileges (no set-id program can lift them);
//   - Landlock: the files and folders below `readable` may be read, those below `writable` also
//     written, nothing else opened (a kernel without Landlock: the other walls alone);
//   - seccomp: only the system calls reading files and writing the answer need; no program
//     started, no socket opened, no process traced, no memory made executable, no write to any
//     descriptor but `output` (and, while unpacking, the files Landlock lets it create). A call
//     outside the list ends the process.
//
// Threads: call once, from main, before any other thread is started; the walls hold for the
// rest of the process's life.
namespace Sandbox
{
    enum class Mode { scan, unpack };

    struct Walls
    {
        std::vector<std::string> readable, writable;
        int output = 1;
        unsigned long long maxFileBytes = 0;   // while unpacking: the largest file it may write
    };

    // The Landlock ABI in force (0 when the kernel has none), or -1 when a wall could not be put
    // up, in which case nothing may be read.
    int enter (Mode mode, const Walls& walls);

    // The folders the dynamic loader looks in below `root`, which the check of a binary's
    // libraries reads (with root "/", also those in LD_LIBRARY_PATH).
    std::vector<std::string> libraryFolders (const std::string& root = "/");
}
