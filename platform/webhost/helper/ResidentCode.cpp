#include "platform/webhost/helper/ResidentCode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

namespace residentCode
{
namespace
{
    struct Pass
    {
        int pagemap = -1;
        std::initializer_list<const char*> prefixes;   // empty: every object
        uintptr_t vdso = 0;
        uintptr_t page = 4096;
        size_t bytes = 0;
    };

    // Whether any page of [start, end) is this process's own copy rather than the file's page
    // (ld.so's text relocations, a debugger's breakpoints, code patched in place), in memory or
    // in swap: giving back such a page would lose what was written to it. Unknown counts as written.
    bool anyPageWritten (int pagemap, uintptr_t start, uintptr_t end, uintptr_t page)
    {
        constexpr uint64_t present = 1ull << 63, swapped = 1ull << 62, filePage = 1ull << 61;
        uint64_t entries[512];

        for (auto at = start; at < end;)
        {
            const auto count = std::min<uintptr_t> ((end - at) / page, 512);
            const auto bytes = (ssize_t) (count * sizeof (uint64_t));
            if (::pread (pagemap, entries, (size_t) bytes, (off_t) (at / page * sizeof (uint64_t))) != bytes)
                return true;
            for (uintptr_t i = 0; i < count; ++i)
                if ((entries[i] & swapped) != 0 || ((entries[i] & present) != 0 && (entries[i] & filePage) == 0))
                    return true;
            at += count * page;
        }
        return false;
    }

    bool holds (const dl_phdr_info& info, uintptr_t address)
    {
        for (int i = 0; i < info.dlpi_phnum; ++i)
        {
            const auto& header = info.dlpi_phdr[i];
            const auto start = info.dlpi_addr + header.p_vaddr;
            if (header.p_type == PT_LOAD && address >= start && address < start + header.p_memsz)
                return true;
        }
        return false;
    }

    bool overlapsRelro (const dl_phdr_info& info, uintptr_t start, uintptr_t end)
    {
        for (int i = 0; i < info.dlpi_phnum; ++i)
        {
            const auto& header = info.dlpi_phdr[i];
            if (header.p_type != PT_GNU_RELRO)
                continue;
            const auto relroStart = info.dlpi_addr + header.p_vaddr;
            const auto relroEnd = relroStart + header.p_memsz;
            if (start < relroEnd && relroStart < end)
                return true;
        }
        return false;
    }

    bool chosen (const Pass& pass, const char* path)
    {
        if (pass.prefixes.size() == 0)
            return true;
        if (path == nullptr)
            return false;

        const char* slash = std::strrchr (path, '/');
        const char* name = slash != nullptr ? slash + 1 : path;
        for (const auto* prefix : pass.prefixes)
            if (std::strncmp (name, prefix, std::strlen (prefix)) == 0)
                return true;
        return false;
    }

    int visit (dl_phdr_info* info, size_t, void* data)
    {
        auto& pass = *static_cast<Pass*> (data);

        if ((pass.vdso != 0 && holds (*info, pass.vdso)) || ! chosen (pass, info->dlpi_name))
            return 0;

        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& header = info->dlpi_phdr[i];
            if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0)
                continue;

            // Whole pages inside the segment only: a page it shares with a neighbouring writable
            // segment may hold written data.
            const uintptr_t start = (info->dlpi_addr + header.p_vaddr + pass.page - 1) & ~(pass.page - 1);
            const uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(pass.page - 1);
            if (end <= start || overlapsRelro (*info, start, end) || anyPageWritten (pass.pagemap, start, end, pass.page))
                continue;

            // For a private file mapping never written, MADV_DONTNEED drops only this process's
            // mapping of the page; the next access maps the file's page again.
            if (::madvise (reinterpret_cast<void*> (start), end - start, MADV_DONTNEED) == 0)
                pass.bytes += end - start;
        }
        return 0;
    }

    size_t releaseChosen (std::initializer_list<const char*> prefixes)
    {
        Pass pass;
        pass.prefixes = prefixes;
        pass.pagemap = ::open ("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        if (pass.pagemap < 0)
            return 0;

        pass.vdso = (uintptr_t) getauxval (AT_SYSINFO_EHDR);
        pass.page = (uintptr_t) sysconf (_SC_PAGESIZE);
        dl_iterate_phdr (visit, &pass);
        ::close (pass.pagemap);
        return pass.bytes;
    }
}

size_t release()
{
    return releaseChosen ({});
}

size_t releaseLibraries (std::initializer_list<const char*> prefixes)
{
    return prefixes.size() == 0 ? 0 : releaseChosen (prefixes);
}
}
