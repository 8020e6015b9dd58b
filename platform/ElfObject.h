#pragma once
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// What the dynamic loader reads of an ELF shared object before it runs any of the object's
// code: the header, the program headers, the dynamic section and the exported symbols. Read in
// small pieces from an open descriptor (pread), never mapped, never loaded, each piece bounded,
// so a damaged or hostile binary costs a few reads and a verdict.
//
// Threads: any; blocking reads of the descriptor it is given.
namespace ElfObject
{
    enum class Shape
    {
        notElf,         // no ELF header, or headers that point nowhere sensible
        otherMachine,   // built for another kind of computer
        notLibrary,     // neither a shared object nor a position-independent executable
        cutShort,       // a part the loader maps lies past the file's end (an interrupted copy)
        loadable
    };

    struct Facts
    {
        Shape shape = Shape::notElf;
        std::vector<std::string> needed;            // DT_NEEDED, in order
        std::vector<std::string> runPath, rPath;    // DT_RUNPATH and DT_RPATH, split at ':', as written
        bool exportsEntry = false;                  // entryPoint is defined and exported
    };

    // Reads the object open at fd, size bytes long. entryPoint names the symbol a host looks up
    // (lv2_descriptor, GetPluginFactory), or is null when none is asked for.
    Facts read (int fd, juce::int64 size, const char* entryPoint);

    // The ELF machine (EM_*) and class (ELFCLASS*) of a binary for this computer.
    struct Machine { int elfMachine; int elfClass; };
    Machine thisMachine();

    // Debian's multiarch name of this computer's libraries, e.g. "x86_64-linux-gnu".
    std::string multiarchTriplet();
}
