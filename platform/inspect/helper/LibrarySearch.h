#pragma once
#include "platform/inspect/helper/ElfObject.h"

#include <string>
#include <vector>

// Where the dynamic loader would find the libraries a shared object needs (DT_NEEDED), found
// as glibc's loader finds them, without loading anything: a name with a slash as it stands;
// otherwise the object's DT_RPATH (when it has no DT_RUNPATH), LD_LIBRARY_PATH, its DT_RUNPATH
// (with $ORIGIN, $LIB and $PLATFORM put in), the loader's cache /etc/ld.so.cache, then the
// default folders. A candidate counts only when it is a shared object for this computer, as the
// loader skips the others. The libraries found are searched in turn, for what they need. Then
// each symbol the object takes from others (Symbols::references) must be defined by one of them,
// as a host's loader (dlopen with RTLD_NOW) binds them all before the object may run.
//
// Threads: any; blocking file reads. The loader's cache is read again whenever it changes; the
// symbols a library defines are kept while its file is unchanged.
namespace LibrarySearch
{
    constexpr const char* loaderCache = "/etc/ld.so.cache";

    // The absolute folders of LD_LIBRARY_PATH, split on ':' and ';' as glibc's loader splits it.
    std::vector<std::string> environmentFolders();

    struct Outcome
    {
        std::string missing;               // the first library that cannot be found; empty when none
        std::vector<std::string> found;    // the files of the libraries found, as paths
        // With a library missing: the folders it was looked for in that exist, since one put
        // there later (beside the binary, say) is found then.
        std::vector<std::string> searched;
        // With every library found: the first symbol the object takes that none of them defines.
        std::string missingSymbol;
    };

    // object is what ElfObject::read found in the binary at `objectPath`; its symbols are
    // matched when it was read with Symbols::references.
    Outcome resolve (const ElfObject::Facts& object, const std::string& objectPath);
}
