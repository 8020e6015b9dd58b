/*
 * Works out from an ELF file's bytes what the dynamic loader would make of it: whether it fits
 * this machine, which libraries and search paths it names and whether it exports a given symbol.
 * ElfObject::read checks the identification bytes and picks the 32-bit or 64-bit Reader, which
 * goes from the header to the program headers, the dynamic entries, the strings and last a symbol
 * hash table. Each step needs the one before: addresses become file offsets only once the loadable
 * segments are known, and names can be read only once the string table is found. File reads go
 * through Source, which holds them to the given size.
 */
#include "platform/ElfObject.h"

#include <elf.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace
{
    using ElfObject::Facts;
    using ElfObject::Shape;

    // Far above what any plug-in binary has; past them the file is not read further.
    constexpr size_t maxProgramHeaders = 512;
    // Entries past this count are ignored rather than making the file fail.
    constexpr size_t maxDynamicEntries = 8192;
    // Also bounds a whole run path, which is one string until it is split.
    constexpr size_t maxNameBytes = 4096;
    // A SysV chain is a linked list of indices taken from the file and may run in a circle; the
    // cap ends such a walk.
    constexpr size_t maxChainSteps = 1u << 20;

    std::string machineName()
    {
        struct utsname names {};
        return uname (&names) == 0 ? std::string (names.machine) : std::string();
    }

    // Borrows the descriptor and does not close it. pread leaves the file position alone, so the
    // caller's own position does not move.
    struct Source
    {
        int fd;
        juce::uint64 size;

        bool readAt (juce::uint64 offset, void* into, size_t bytes) const
        {
            // Subtracting after the first test avoids the overflow that offset + bytes could have.
            // With size 100 and offset 90, 10 bytes pass and 20 do not.
            if (offset > size || bytes > size - offset)
                return false;

            for (size_t have = 0; have < bytes;)
            {
                const auto n = ::pread (fd, static_cast<char*> (into) + have, bytes - have, (off_t) (offset + have));
                if (n < 0 && errno == EINTR)
                    continue;
                // Zero here means the file has shrunk since its size was taken, as the range was
                // checked above.
                if (n <= 0)
                    return false;
                have += (size_t) n;
            }
            return true;
        }

        template <typename T>
        bool readAt (juce::uint64 offset, T& value) const  { return readAt (offset, &value, sizeof value); }
    };

    // The SysV and GNU symbol hashes, as the loader computes them to look a name up.
    juce::uint32 sysvHash (const char* name)
    {
        juce::uint32 h = 0;
        // Bytes are taken as unsigned, since a negative char would give another hash than the one
        // stored in the file.
        for (auto* c = reinterpret_cast<const unsigned char*> (name); *c != 0; ++c)
        {
            h = (h << 4) + *c;
            // The top four bits are folded back in and cleared, so the hash stays below
            // 0x10000000. For "ab" nothing is folded yet: 97 * 16 + 98 = 1650.
            const auto g = h & 0xf0000000u;
            h ^= g >> 24;
            h &= ~g;
        }
        return h;
    }

    juce::uint32 gnuHash (const char* name)
    {
        juce::uint32 h = 5381;
        for (auto* c = reinterpret_cast<const unsigned char*> (name); *c != 0; ++c)
            h = h * 33 + *c;
        return h;
    }

    // Empty parts are dropped: "/a::/b:" gives "/a" and "/b", and an empty list gives nothing.
    std::vector<std::string> splitPath (const std::string& list)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= list.size())
        {
            const auto end = std::min (list.find (':', start), list.size());
            if (end > start)
                parts.push_back (list.substr (start, end - start));
            // After the last part this is one past the list's size, which ends the loop.
            start = end + 1;
        }
        return parts;
    }

    // The ELF structures differ in field width and order between the classes, so they come in as
    // parameters; Addr serves only for the size of a bloom word. A Reader serves one file, as
    // read() fills loads and strings along the way, and the Source it refers to must outlive it.
    template <typename Ehdr, typename Phdr, typename Dyn, typename Sym, typename Addr>
    struct Reader
    {
        const Source& file;
        std::vector<Phdr> loads;
        juce::uint64 strings = 0, stringsSize = 0;   // the dynamic string table, as a file offset

        // The file offset of `length` bytes at a virtual address that a loadable segment maps
        // from the file.
        std::optional<juce::uint64> offsetOf (juce::uint64 address, juce::uint64 length) const
        {
            // A segment with p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500 puts address
            // 0x2100 at offset 0x1100. The range must fit in one segment's file bytes; an address
            // in the zero-filled memory after them has no offset. The subtractions keep hostile
            // values from overflowing.
            for (const auto& p : loads)
                if (address >= p.p_vaddr && address - p.p_vaddr <= p.p_filesz && length <= p.p_filesz - (address - p.p_vaddr))
                    return p.p_offset + (address - p.p_vaddr);
            return std::nullopt;
        }

        // `at` counts from the start of the string table. Gives nothing when it lies past the
        // table, or when no terminator comes before the table's end or the name limit, so a cut
        // name is never returned as a whole one.
        std::optional<std::string> stringAt (juce::uint64 at) const
        {
            std::string text;
            char block[256];
            for (auto position = at; position < stringsSize && text.size() < maxNameBytes;)
            {
                // The last block shrinks to what the table has left: at 900 of 1000 bytes, 100 are
                // read.
                const auto bytes = (size_t) std::min<juce::uint64> (sizeof block, stringsSize - position);
                if (! file.readAt (strings + position, block, bytes))
                    return std::nullopt;
                if (const auto* end = static_cast<const char*> (std::memchr (block, 0, bytes)))
                    return text.append (block, (size_t) (end - block));
                text.append (block, bytes);
                position += bytes;
            }
            return std::nullopt;
        }

        // Whether symbol `index` of the table at `symbols` is `name`, defined and exported.
        bool isExported (juce::uint64 symbols, juce::uint64 index, const char* name) const
        {
            Sym symbol {};
            const auto at = offsetOf (symbols + index * sizeof (Sym), sizeof (Sym));
            if (! at || ! file.readAt (*at, symbol))
                return false;

            // The upper four bits of st_info are the binding and the lower four the type: 0x12 is
            // a global (1) function (2). Visibility is the low two bits of st_other.
            const auto bind = symbol.st_info >> 4;
            const auto visibility = symbol.st_other & 0x3;
            const auto text = stringAt (symbol.st_name);
            // An undefined section index marks a symbol this file imports, which must not pass for
            // one it provides.
            return text && *text == name && symbol.st_shndx != SHN_UNDEF
                   && (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE)
                   && (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
        }

        bool exportedThroughGnuHash (juce::uint64 table, juce::uint64 symbols, const char* name) const
        {
            juce::uint32 head[4] {};   // buckets, first hashed symbol, bloom words, bloom shift
            const auto at = offsetOf (table, sizeof head);
            if (! at || ! file.readAt (*at, head) || head[0] == 0)
                return false;

            const auto hash = gnuHash (name);
            // The table is a 16-byte head, the bloom words, the buckets and then the chains. In a
            // 64-bit file with 2 bloom words and 3 buckets, the buckets start at 16 + 16 = 32 and
            // the chains at 32 + 12 = 44. The bloom words only speed up misses, so they are
            // skipped.
            const auto buckets = table + sizeof head + (juce::uint64) head[2] * sizeof (Addr);
            const auto chains = buckets + (juce::uint64) head[0] * 4;
            juce::uint32 index = 0;
            const auto bucket = offsetOf (buckets + (hash % head[0]) * 4, 4);
            // An empty bucket holds 0. Symbols below head[1] are not hashed and have no chain
            // entry, and index - head[1] would wrap for them.
            if (! bucket || ! file.readAt (*bucket, index) || index < head[1])
                return false;

            for (size_t step = 0; step < maxChainSteps; ++step, ++index)
            {
                juce::uint32 chainHash = 0;
                const auto link = offsetOf (chains + (juce::uint64) (index - head[1]) * 4, 4);
                if (! link || ! file.readAt (*link, chainHash))
                    return false;
                // The lowest bit of a chain value marks the chain's end and is no part of the
                // hash, so it is left out of the comparison: 0x1234 matches 0x1235. Different
                // names can share a hash, so isExported has the last word.
                if ((chainHash | 1) == (hash | 1) && isExported (symbols, index, name))
                    return true;
                if ((chainHash & 1) != 0)
                    return false;
            }
            return false;
        }

        bool exportedThroughSysvHash (juce::uint64 table, juce::uint64 symbols, const char* name) const
        {
            juce::uint32 head[2] {};   // buckets, chain length
            const auto at = offsetOf (table, sizeof head);
            if (! at || ! file.readAt (*at, head) || head[0] == 0)
                return false;

            juce::uint32 index = 0;
            const auto bucket = offsetOf (table + 8 + (sysvHash (name) % head[0]) * 4, 4);
            if (! bucket || ! file.readAt (*bucket, index))
                return false;

            // A sound chain visits a symbol at most once, so head[1] steps are enough for it.
            for (size_t step = 0; index != STN_UNDEF && step < std::min<size_t> (head[1], maxChainSteps); ++step)
            {
                if (isExported (symbols, index, name))
                    return true;
                // The chain follows the buckets and is indexed by symbol number. With 3 buckets,
                // the link of symbol 5 is at 8 + 12 + 20 = 40.
                const auto link = offsetOf (table + 8 + (juce::uint64) head[0] * 4 + (juce::uint64) index * 4, 4);
                if (! link || ! file.readAt (*link, index))
                    return false;
            }
            return false;
        }

        // Returns at the first thing that does not hold, with the shape known so far. Lists filled
        // before a later failure stay in the result, so the shape has to be looked at first.
        Facts read (const char* entryPoint)
        {
            Facts facts;
            Ehdr header {};
            if (! file.readAt (0, header))
                return facts;

            const auto here = ElfObject::thisMachine();
            if (header.e_machine != here.elfMachine)
                return facts.shape = Shape::otherMachine, facts;
            if (header.e_type != ET_DYN)
                return facts.shape = Shape::notLibrary, facts;
            // The table is read straight into an array of Phdr, so the file's entry size must be
            // exactly that of the structure.
            if (header.e_phentsize != sizeof (Phdr) || header.e_phnum == 0 || header.e_phnum > maxProgramHeaders)
                return facts;

            std::vector<Phdr> headers (header.e_phnum);
            // A table that starts at or past the end of the file shows a file cut short; one that
            // starts inside but cannot be read whole counts as notElf.
            if (! file.readAt (header.e_phoff, headers.data(), headers.size() * sizeof (Phdr)))
                return facts.shape = (header.e_phoff >= file.size ? Shape::cutShort : Shape::notElf), facts;

            std::optional<Phdr> dynamic;
            for (const auto& p : headers)
            {
                // The loader maps these bytes; past the end of the file they raise SIGBUS in the host.
                if ((p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC)
                    && (p.p_offset > file.size || p.p_filesz > file.size - p.p_offset))
                    return facts.shape = Shape::cutShort, facts;
                if (p.p_type == PT_LOAD)
                    loads.push_back (p);
                if (p.p_type == PT_DYNAMIC)
                    dynamic = p;
            }
            if (loads.empty())
                return facts;

            // Holds from here unless the dynamic data turns out to be damaged. A file without a
            // dynamic segment stays loadable, with empty lists and no entry point looked up.
            facts.shape = Shape::loadable;
            if (! dynamic)
                return facts;

            // The division drops a partial last entry: 100 bytes of 16-byte entries give 6.
            std::vector<Dyn> entries ((size_t) std::min<juce::uint64> (dynamic->p_filesz / sizeof (Dyn), maxDynamicEntries));
            if (! file.readAt (dynamic->p_offset, entries.data(), entries.size() * sizeof (Dyn)))
                return facts.shape = Shape::notElf, facts;

            // Names are only noted as string table offsets here, since their entries may come
            // before the one that says where the table is.
            std::vector<juce::uint64> neededAt, runPathAt, rPathAt;
            juce::uint64 stringsAddress = 0, symbols = 0, gnuHashTable = 0, sysvHashTable = 0;
            for (const auto& entry : entries)
            {
                if (entry.d_tag == DT_NULL)
                    break;
                // d_val and d_ptr share a union, so this reads addresses as well as sizes and
                // offsets.
                const juce::uint64 value = entry.d_un.d_val;
                switch (entry.d_tag)
                {
                    case DT_NEEDED:   neededAt.push_back (value); break;
                    case DT_RUNPATH:  runPathAt.push_back (value); break;
                    case DT_RPATH:    rPathAt.push_back (value); break;
                    case DT_STRTAB:   stringsAddress = value; break;
                    case DT_STRSZ:    stringsSize = value; break;
                    case DT_SYMTAB:   symbols = value; break;
                    case DT_GNU_HASH: gnuHashTable = value; break;
                    case DT_HASH:     sysvHashTable = value; break;
                    default: break;
                }
            }

            // Checking the whole table here lets stringAt add offsets to `strings` with only
            // stringsSize to keep to.
            if (const auto at = offsetOf (stringsAddress, stringsSize))
                strings = *at;
            else
                return facts.shape = Shape::notElf, facts;

            // Stops at the first string that cannot be read. Search paths are split at colons,
            // while a needed library's name is kept whole.
            const auto collect = [this] (const std::vector<juce::uint64>& offsets, std::vector<std::string>& into, bool split)
            {
                for (const auto offset : offsets)
                {
                    const auto text = stringAt (offset);
                    if (! text)
                        return false;
                    for (auto& part : split ? splitPath (*text) : std::vector<std::string> { *text })
                        into.push_back (std::move (part));
                }
                return true;
            };

            if (! collect (neededAt, facts.needed, false) || ! collect (runPathAt, facts.runPath, true)
                || ! collect (rPathAt, facts.rPath, true))
                return facts.shape = Shape::notElf, facts;

            // When there is a GNU table its answer is final; the SysV table is asked only in its
            // absence. With neither table the entry point counts as not exported.
            if (entryPoint != nullptr && symbols != 0)
                facts.exportsEntry = gnuHashTable != 0 ? exportedThroughGnuHash (gnuHashTable, symbols, entryPoint)
                                                       : sysvHashTable != 0 && exportedThroughSysvHash (sysvHashTable, symbols, entryPoint);
            return facts;
        }
    };
}

namespace ElfObject
{
    Facts read (int fd, juce::int64 size, const char* entryPoint)
    {
        // A negative size becomes 0, so the first read fails; cast as it is, it would turn into a
        // huge length.
        const Source file { fd, (juce::uint64) juce::jmax ((juce::int64) 0, size) };
        unsigned char ident[EI_NIDENT] {};
        if (! file.readAt (0, ident) || std::memcmp (ident, ELFMAG, SELFMAG) != 0)
            return {};

        const auto here = thisMachine();
        // The Reader's structures take the file's bytes as they lie, so class and byte order must
        // be settled before one is used. A big-endian file of a known class ends as otherMachine.
        if (ident[EI_CLASS] != here.elfClass || ident[EI_DATA] != ELFDATA2LSB)
        {
            Facts facts;
            facts.shape = ident[EI_CLASS] == ELFCLASS32 || ident[EI_CLASS] == ELFCLASS64 ? Shape::otherMachine : Shape::notElf;
            return facts;
        }

        if (here.elfClass == ELFCLASS64)
            return Reader<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Sym, Elf64_Addr> { file, {} }.read (entryPoint);
        return Reader<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Sym, Elf32_Addr> { file, {} }.read (entryPoint);
    }

    Machine thisMachine()
    {
        // Set up once, even when several threads come first together, so later calls do not ask
        // uname again.
        static const Machine machine = []() -> Machine
        {
            const auto name = machineName();
            if (name == "x86_64")                                     return { EM_X86_64, ELFCLASS64 };
            if (name == "aarch64")                                    return { EM_AARCH64, ELFCLASS64 };
            if (name.rfind ("arm", 0) == 0)                           return { EM_ARM, ELFCLASS32 };
            // Takes i386 to i686 alike: four characters, starting with i and ending in 86.
            if (name.size() == 4 && name[0] == 'i' && name.substr (2) == "86") return { EM_386, ELFCLASS32 };
            if (name == "riscv64")                                    return { EM_RISCV, ELFCLASS64 };
            if (name == "ppc64le")                                    return { EM_PPC64, ELFCLASS64 };
            return { EM_NONE, ELFCLASSNONE };
        }();
        return machine;
    }

    // Names the library folder of a multiarch system, which is not always the uname name: i686
    // gives "i386-linux-gnu", and each arm name gives the hard-float triplet. A machine not listed
    // keeps its own name, so s390x gives "s390x-linux-gnu".
    std::string multiarchTriplet()
    {
        const auto name = machineName();
        if (name == "x86_64")                                     return "x86_64-linux-gnu";
        if (name == "aarch64")                                    return "aarch64-linux-gnu";
        if (name.rfind ("arm", 0) == 0)                           return "arm-linux-gnueabihf";
        if (name.size() == 4 && name[0] == 'i' && name.substr (2) == "86") return "i386-linux-gnu";
        if (name == "riscv64")                                    return "riscv64-linux-gnu";
        if (name == "ppc64le")                                    return "powerpc64le-linux-gnu";
        return name + "-linux-gnu";
    }
}
