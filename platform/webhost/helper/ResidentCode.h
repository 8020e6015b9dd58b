#pragma once

#include <cstddef>
#include <initializer_list>

// Gives back the memory pages that hold this process's loaded code and constant data, the way a
// working-set trim does: every page stays in the kernel's page cache, and the next use of it maps
// it again from there (a minor fault, no disk read unless the kernel has since reclaimed it).
// Meant for a process whose window has been hidden for a while, when most of that code is idle.
//
// Only the segments a shared object or the executable maps read-only, outside its relocated
// (RELRO) range, are given back, and only where no page of the segment was ever written (text
// relocations, a debugger's breakpoints): their pages equal the file's. The vDSO is left alone.
//
// Any thread; it does not allocate, so it is safe in a process of any kind (the web host, or an
// extension inside WebKit's web process).
namespace residentCode
{
    // The bytes of address range given back (not all of it was resident).
    size_t release();

    // The same for the shared objects whose file name starts with one of the prefixes only: for
    // libraries loaded with the others that this process never runs.
    size_t releaseLibraries (std::initializer_list<const char*> prefixes);
}
