#pragma once
#include <juce_core/juce_core.h>

#include <string>
#include <unordered_set>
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

    // A symbol an object takes from the others the loader has loaded.
    struct Reference
    {
        std::string name;
        std::string version;   // the version it asks for (GLIBC_2.34); empty when none
    };

    // Which of an object's dynamic symbols to read, beyond the entry point.
    enum class Symbols { none, references, definitions };

    struct Facts
    {
        Shape shape = Shape::notElf;
        std::vector<std::string> needed;            // DT_NEEDED, in order
        std::vector<std::string> runPath, rPath;    // DT_RUNPATH and DT_RPATH, split at ':', as written
        bool exportsEntry = false;                  // entryPoint is defined and exported
        // With Symbols::references: what it takes from other objects, weak references left out
        // (the loader lets those stay unresolved).
        std::vector<Reference> references;
        // With Symbols::definitions: what it offers others, as the loader matches references
        // (glibc's check_match): "name" for what an unversioned reference binds to (a symbol
        // without a version, or the default one, name@@V), "name@V" for each version defined,
        // and "name@" for a symbol without a version, which a reference of any version takes.
        std::unordered_set<std::string> definitions;
        // Whether the symbols asked for were read; false when the tables are missing, damaged
        // or past this reader's bounds, and nothing can be said of them.
        bool symbolsRead = false;
    };

    // Reads the object open at fd, size bytes long. entryPoint names the symbol a host looks up
    // (lv2_descriptor, GetPluginFactory), or is null when none is asked for.
    Facts read (int fd, juce::int64 size, const char* entryPoint, Symbols symbols = Symbols::none);

    // Whether a reference binds to one of the definitions an object offers.
    bool defines (const std::unordered_set<std::string>& definitions, const Reference& reference);

    // The ELF machine (EM_*) and class (ELFCLASS*) of a binary for this computer.
    struct Machine { int elfMachine; int elfClass; };
    Machine thisMachine();

    // Debian's multiarch name of this computer's libraries, e.g. "x86_64-linux-gnu".
    std::string multiarchTriplet();
}
