/*
 * Reads an ELF shared object through a file descriptor with pread, without mapping or running it,
 * and reports its shape, the libraries and search paths it names, and on request its entry point
 * and dynamic symbols. The free read function checks the identification bytes and picks the 32-bit
 * or 64-bit Reader to suit this computer. Reader::read then goes from file header to program
 * headers to dynamic section. It must collect the loadable segments before an address can be
 * turned into a file offset, and find the string table before a name can be read. Symbol reading
 * comes last and may fail without changing the shape.
 */
#include "platform/inspect/helper/ElfObject.h"

#include <elf.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace
{
    using ElfObject::Facts;
    using ElfObject::Shape;

    // Far above what any plug-in binary has; past them the file is not read further.
    constexpr size_t maxProgramHeaders = 512;
    // Entries past this count are ignored, not treated as an error.
    constexpr size_t maxDynamicEntries = 8192;
    // A string with no NUL within this many bytes counts as unreadable, so the longest name
    // accepted is 4095 bytes.
    constexpr size_t maxNameBytes = 4096;
    // Chains are followed by values from the file, so without a bound a damaged one could loop for
    // ever.
    constexpr size_t maxChainSteps = 1u << 20;
    // A large C++ plug-in has some tens of thousands of dynamic symbols; past these bounds the
    // symbols are not read and nothing is said of them.
    constexpr juce::uint64 maxSymbols = 1u << 18;
    constexpr juce::uint64 maxStringTableBytes = 16 * 1024 * 1024;
    constexpr juce::uint64 maxVersions = 4096;

    // An empty name, when uname fails, matches no known machine in thisMachine.
    std::string machineName()
    {
        struct utsname names {};
        return uname (&names) == 0 ? std::string (names.machine) : std::string();
    }

    // A view of an open file: the descriptor is borrowed and never closed here, and size is the
    // length the caller measured, against which reads are checked.
    struct Source
    {
        int fd;
        juce::uint64 size;

        bool readAt (juce::uint64 offset, void* into, size_t bytes) const
        {
            // Comparing with what is left avoids a sum that could wrap. With size 100, offset 90
            // and 20 bytes wanted, 20 is more than the remaining 10, so nothing is read.
            if (offset > size || bytes > size - offset)
                return false;

            // pread may return fewer bytes than asked for, so the loop goes on until all are
            // there. A signal only causes a retry, while 0 means that the file ended early, for
            // instance because it shrank after it was measured, and fails the read.
            for (size_t have = 0; have < bytes;)
            {
                const auto n = ::pread (fd, static_cast<char*> (into) + have, bytes - have, (off_t) (offset + have));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                have += (size_t) n;
            }
            return true;
        }

        // Copies raw bytes into the value, so T must be a plain structure in the file's own byte
        // order. Given an array, sizeof covers all its elements, which is how the hash table heads
        // are read in one go.
        template <typename T>
        bool readAt (juce::uint64 offset, T& value) const  { return readAt (offset, &value, sizeof value); }
    };

    // The SysV and GNU symbol hashes, as the loader computes them to look a name up.
    juce::uint32 sysvHash (const char* name)
    {
        juce::uint32 h = 0;
        // Bytes are taken as unsigned, since a sign-extended byte above 127 would give another
        // hash than the one stored in the file.
        for (auto* c = reinterpret_cast<const unsigned char*> (name); *c != 0; ++c)
        {
            h = (h << 4) + *c;
            // The top four bits are folded back in and then cleared, so the hash stays below 2^28.
            // A short name never reaches them: "ab" gives 0x61 * 16 + 0x62 = 0x672.
            const auto g = h & 0xf0000000u;
            h ^= g >> 24;
            h &= ~g;
        }
        return h;
    }

    juce::uint32 gnuHash (const char* name)
    {
        // The arithmetic wraps at 32 bits, as the stored hashes do. For "a" the result is 5381 *
        // 33 + 97 = 177670.
        juce::uint32 h = 5381;
        for (auto* c = reinterpret_cast<const unsigned char*> (name); *c != 0; ++c)
            h = h * 33 + *c;
        return h;
    }

    // Splits a search path at its colons and drops empty parts: "/a::/b:" gives "/a" and "/b".
    std::vector<std::string> splitPath (const std::string& list)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= list.size())
        {
            const auto end = std::min (list.find (':', start), list.size());
            if (end > start)
                parts.push_back (list.substr (start, end - start));
            start = end + 1;
        }
        return parts;
    }

    // Where the dynamic section says the symbol tables are, as addresses.
    struct Tables
    {
        // Zero stands for a table the dynamic section does not mention. These are virtual
        // addresses and must go through offsetOf before reading.
        juce::uint64 symbols = 0, gnuHash = 0, sysvHash = 0;
        juce::uint64 versions = 0, definedVersions = 0, definedVersionCount = 0, neededVersions = 0, neededVersionCount = 0;
    };

    // One layout-independent reader for both ELF classes: the template arguments supply the
    // structures. It keeps a reference to the Source, which must outlive it, and serves a single
    // file, since read adds to loads without clearing it.
    template <typename Ehdr, typename Phdr, typename Dyn, typename Sym, typename Addr,
              typename Verdef, typename Verdaux, typename Verneed, typename Vernaux>
    struct Reader
    {
        const Source& file;
        std::vector<Phdr> loads;
        juce::uint64 strings = 0, stringsSize = 0;   // the dynamic string table, as a file offset

        // The file offset of `length` bytes at a virtual address that a loadable segment maps
        // from the file.
        std::optional<juce::uint64> offsetOf (juce::uint64 address, juce::uint64 length) const
        {
            // The range must lie within the file-backed part of one segment; zero-filled memory
            // beyond p_filesz has no bytes to read. With p_vaddr 0x2000, p_offset 0x1000 and
            // p_filesz 0x500, address 0x2100 is at offset 0x1100, but 16 bytes at 0x24F8 are
            // refused because only 8 remain.
            for (const auto& p : loads)
                if (address >= p.p_vaddr && address - p.p_vaddr <= p.p_filesz && length <= p.p_filesz - (address - p.p_vaddr))
                    return p.p_offset + (address - p.p_vaddr);
            return std::nullopt;
        }

        // Takes an offset into the string table, not an address. Gives no value when the offset is
        // outside the table, or when the string has no NUL before the table's end or the length
        // limit.
        std::optional<std::string> stringAt (juce::uint64 at) const
        {
            std::string text;
            char block[256];
            for (auto position = at; position < stringsSize && text.size() < maxNameBytes;)
            {
                // The last block is shortened to the table's end, so bytes that follow the table
                // are never taken for part of a name.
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

            // The high four bits of st_info hold the binding, the low two bits of st_other the
            // visibility.
            const auto bind = symbol.st_info >> 4;
            const auto visibility = symbol.st_other & 0x3;
            const auto text = stringAt (symbol.st_name);
            // The full name is compared because the hash only narrows the search. An undefined
            // section index marks a symbol this object merely uses, and hidden or local ones
            // cannot be found from outside.
            return text && *text == name && symbol.st_shndx != SHN_UNDEF
                   && (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE)
                   && (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
        }

        // Looks the name up as the loader would, but without the bloom filter, which only speeds
        // up misses. The table holds a 16-byte head, the bloom words, the buckets and then one
        // chain word for each hashed symbol.
        bool exportedThroughGnuHash (juce::uint64 table, juce::uint64 symbols, const char* name) const
        {
            juce::uint32 head[4] {};   // buckets, first hashed symbol, bloom words, bloom shift
            const auto at = offsetOf (table, sizeof head);
            // No buckets means no symbols to find, and the bucket count is the divisor below.
            if (! at || ! file.readAt (*at, head) || head[0] == 0)
                return false;

            const auto hash = gnuHash (name);
            // Bloom words are address-sized, buckets are 4 bytes. In a 64-bit file with 2 bloom
            // words and 3 buckets, the buckets start 32 bytes into the table and the chains 44.
            const auto buckets = table + sizeof head + (juce::uint64) head[2] * sizeof (Addr);
            const auto chains = buckets + (juce::uint64) head[0] * 4;
            juce::uint32 index = 0;
            const auto bucket = offsetOf (buckets + (hash % head[0]) * 4, 4);
            // An empty bucket holds 0. Symbols below head[1] are not hashed and have no chain
            // word, so such an index would make the subtraction below wrap.
            if (! bucket || ! file.readAt (*bucket, index) || index < head[1])
                return false;

            for (size_t step = 0; step < maxChainSteps; ++step, ++index)
            {
                juce::uint32 chainHash = 0;
                const auto link = offsetOf (chains + (juce::uint64) (index - head[1]) * 4, 4);
                if (! link || ! file.readAt (*link, chainHash))
                    return false;
                // The lowest bit of a chain word marks the chain's end and is not part of the
                // hash, so it is set on both sides: 0x11 in the chain matches a hash of 0x10.
                if ((chainHash | 1) == (hash | 1) && isExported (symbols, index, name))
                    return true;
                // Tested after the comparison, because the last entry of a chain is a candidate
                // too.
                if ((chainHash & 1) != 0)
                    return false;
            }
            return false;
        }

        // This older table has an 8-byte head, the buckets, then one chain word per symbol holding
        // the index of the next symbol to try. Index 0 ends a chain.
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

            // A chain cannot be longer than the table has symbols, so the chain length also stops
            // one that runs in a circle.
            for (size_t step = 0; index != STN_UNDEF && step < std::min<size_t> (head[1], maxChainSteps); ++step)
            {
                if (isExported (symbols, index, name))
                    return true;
                // With 3 buckets, the link of symbol 5 is 8 + 12 + 20 = 40 bytes into the table.
                const auto link = offsetOf (table + 8 + (juce::uint64) head[0] * 4 + (juce::uint64) index * 4, 4);
                if (! link || ! file.readAt (*link, index))
                    return false;
            }
            return false;
        }

        // How many dynamic symbols there are: no header says, but the hash tables do.
        std::optional<juce::uint64> symbolCount (const Tables& tables) const
        {
            // The SysV table is preferred here because it states the count outright; the GNU one
            // has to be walked.
            if (tables.sysvHash != 0)
            {
                juce::uint32 head[2] {};   // buckets, chain length: one chain entry per symbol
                const auto at = offsetOf (tables.sysvHash, sizeof head);
                if (! at || ! file.readAt (*at, head))
                    return std::nullopt;
                return head[1];
            }

            juce::uint32 head[4] {};   // buckets, first hashed symbol, bloom words, bloom shift
            const auto at = offsetOf (tables.gnuHash, sizeof head);
            if (tables.gnuHash == 0 || ! at || ! file.readAt (*at, head) || head[0] > maxSymbols)
                return std::nullopt;

            // The symbol after the highest one a bucket starts at, then to the end of its chain.
            std::vector<juce::uint32> buckets (head[0]);
            const auto bucketsAddress = tables.gnuHash + sizeof head + (juce::uint64) head[2] * sizeof (Addr);
            const auto bucketsAt = offsetOf (bucketsAddress, buckets.size() * 4);
            if (! bucketsAt || ! file.readAt (*bucketsAt, buckets.data(), buckets.size() * 4))
                return std::nullopt;

            auto index = buckets.empty() ? 0 : *std::max_element (buckets.begin(), buckets.end());
            // No bucket leads to a hashed symbol, so the table holds just the unhashed ones, and
            // head[1] is their number.
            if (index < head[1])
                return head[1];

            const auto chains = bucketsAddress + (juce::uint64) head[0] * 4;
            // Chains lie in bucket order, so the one that starts highest is also the last. If it
            // starts at symbol 14 and the end bit is on the word of symbol 16, there are 17
            // symbols.
            for (juce::uint64 step = 0; step < maxSymbols; ++step, ++index)
            {
                juce::uint32 chainHash = 0;
                const auto link = offsetOf (chains + (juce::uint64) (index - head[1]) * 4, 4);
                if (! link || ! file.readAt (*link, chainHash))
                    return std::nullopt;
                if ((chainHash & 1) != 0)
                    return (juce::uint64) index + 1;
            }
            return std::nullopt;
        }

        // The structure at an address a loadable segment maps from the file.
        template <typename Entry>
        std::optional<Entry> entryAt (juce::uint64 address) const
        {
            Entry entry {};
            const auto at = offsetOf (address, sizeof entry);
            if (! at || ! file.readAt (*at, entry))
                return std::nullopt;
            return entry;
        }

        // The names of the versions the object defines (DT_VERDEF) and asks for (DT_VERNEED), by
        // the index its symbols' version entries hold.
        std::optional<std::map<juce::uint32, std::string>> versionNames (const Tables& tables) const
        {
            // An object without version tables gives an empty map, while a damaged table gives no
            // value, which makes readSymbols give up.
            std::map<juce::uint32, std::string> names;
            auto address = tables.definedVersions;
            for (juce::uint64 i = 0; address != 0 && i < std::min (tables.definedVersionCount, maxVersions); ++i)
            {
                const auto definition = entryAt<Verdef> (address);
                // Only the first auxiliary entry is read: it names the version itself, and later
                // ones name the versions it builds on.
                const auto first = definition ? entryAt<Verdaux> (address + definition->vd_aux) : std::nullopt;
                const auto name = first ? stringAt (first->vda_name) : std::nullopt;
                if (! name)
                    return std::nullopt;
                // The top bit is masked off so that the key equals the index readSymbols takes
                // from a symbol's version entry.
                names[definition->vd_ndx & 0x7fff] = *name;
                if (definition->vd_next == 0)
                    break;
                address += definition->vd_next;
            }

            address = tables.neededVersions;
            for (juce::uint64 i = 0; address != 0 && i < std::min (tables.neededVersionCount, maxVersions); ++i)
            {
                const auto need = entryAt<Verneed> (address);
                if (! need)
                    return std::nullopt;

                // Offsets in these records are relative to the record that holds them: vn_aux to
                // the needed library's record, vna_next to the current version entry.
                auto entry = address + need->vn_aux;
                for (juce::uint64 j = 0; j < std::min<juce::uint64> (need->vn_cnt, maxVersions); ++j)
                {
                    const auto version = entryAt<Vernaux> (entry);
                    const auto name = version ? stringAt (version->vna_name) : std::nullopt;
                    if (! name)
                        return std::nullopt;
                    names[version->vna_other & 0x7fff] = *name;
                    if (version->vna_next == 0)
                        break;
                    entry += version->vna_next;
                }

                if (need->vn_next == 0)
                    break;
                address += need->vn_next;
            }
            return names;
        }

        // The dynamic symbols, read whole (a table of a few hundred kilobytes at most), as the
        // loader matches them: by name, version index (DT_VERSYM) and its hidden bit.
        void readSymbols (ElfObject::Symbols wanted, const Tables& tables, Facts& facts) const
        {
            // All or nothing: each early return comes before any symbol is stored and leaves
            // symbolsRead unset, so a caller can tell "not read" from "has none".
            const auto count = symbolCount (tables);
            if (tables.symbols == 0 || ! count || *count > maxSymbols || stringsSize > maxStringTableBytes)
                return;

            std::vector<Sym> symbols ((size_t) *count);
            const auto symbolsAt = offsetOf (tables.symbols, symbols.size() * sizeof (Sym));
            if (! symbolsAt || ! file.readAt (*symbolsAt, symbols.data(), symbols.size() * sizeof (Sym)))
                return;

            // Version entries run parallel to the symbols, two bytes each. Without a version table
            // the list stays empty, and the failed address lookup below does not matter.
            std::vector<juce::uint16> versions (tables.versions != 0 ? symbols.size() : 0);
            const auto versionsAt = offsetOf (tables.versions, versions.size() * 2);
            if (! versions.empty() && (! versionsAt || ! file.readAt (*versionsAt, versions.data(), versions.size() * 2)))
                return;

            // Terminated by the string's own NUL, so a name at the table's end stops there.
            std::string names ((size_t) stringsSize, '\0');
            // The local hides the method of the same name, hence the explicit this.
            const auto versionNames = this->versionNames (tables);
            if (! versionNames || ! file.readAt (strings, names.data(), names.size()))
                return;

            // Symbol 0 is the reserved null entry.
            for (size_t i = 1; i < symbols.size(); ++i)
            {
                const auto& symbol = symbols[i];
                if (symbol.st_name == 0 || symbol.st_name >= names.size())
                    continue;

                const std::string name (names.c_str() + symbol.st_name);
                const auto bind = symbol.st_info >> 4;
                const auto visibility = symbol.st_other & 0x3;
                // The low 15 bits are the version index, the top bit says hidden: 0x8003 is index
                // 3, hidden. Without a version table a symbol counts as index 1, global and
                // unversioned.
                const unsigned index = versions.empty() ? 1 : versions[i] & 0x7fff;
                const bool hidden = ! versions.empty() && (versions[i] & 0x8000) != 0;
                const auto named = versionNames->find (index);
                // Indexes 0 and 1 mean local and global, not a version, even though the object's
                // own base definition may be listed under 1.
                const auto version = index >= 2 && named != versionNames->end() ? named->second : std::string();

                if (wanted == ElfObject::Symbols::references)
                {
                    // Weak references are left out because the loader accepts them unresolved; a
                    // missing one does not stop the library from loading.
                    if (symbol.st_shndx == SHN_UNDEF && bind == STB_GLOBAL)
                        facts.references.push_back ({ name, version });
                    continue;
                }

                if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
                    || (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
                    continue;

                if (version.empty())
                {
                    // Two keys: the bare name answers unversioned references, and the one ending
                    // in "@" lets defines accept this symbol for any version asked for.
                    facts.definitions.insert (name);
                    facts.definitions.insert (name + "@");
                    continue;
                }

                // Hidden foo with version V1 at index 2 is stored as foo@V1 and foo; hidden foo
                // with V2 at index 3 only as foo@V2.
                facts.definitions.insert (name + "@" + version);
                // The first version after the base one binds unversioned references even when
                // hidden; the others only as the default version (name@@V).
                if (index < 3 || ! hidden)
                    facts.definitions.insert (name);
            }
            facts.symbolsRead = true;
        }

        // Works through the file in the order its parts depend on each other. A return that sets
        // no shape leaves the default one of Facts, and later steps may replace loadable by notElf
        // if the dynamic section turns out to be unreadable.
        Facts read (const char* entryPoint, ElfObject::Symbols wanted)
        {
            Facts facts;
            Ehdr header {};
            if (! file.readAt (0, header))
                return facts;

            const auto here = ElfObject::thisMachine();
            // The machine is tested before the type, so a program for another processor is
            // reported as otherMachine, not as notLibrary. The comma sets the shape and then
            // returns facts.
            if (header.e_machine != here.elfMachine)
                return facts.shape = Shape::otherMachine, facts;
            if (header.e_type != ET_DYN)
                return facts.shape = Shape::notLibrary, facts;
            // The headers are read as one array of Phdr, which works only if the file's entry size
            // is the same.
            if (header.e_phentsize != sizeof (Phdr) || header.e_phnum == 0 || header.e_phnum > maxProgramHeaders)
                return facts;

            std::vector<Phdr> headers (header.e_phnum);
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

            // An object without a dynamic section stays loadable, with no libraries, search paths
            // or symbols to report.
            facts.shape = Shape::loadable;
            if (! dynamic)
                return facts;

            // The division drops an incomplete last entry: 500 bytes of 16-byte entries give 31.
            std::vector<Dyn> entries ((size_t) std::min<juce::uint64> (dynamic->p_filesz / sizeof (Dyn), maxDynamicEntries));
            if (! file.readAt (dynamic->p_offset, entries.data(), entries.size() * sizeof (Dyn)))
                return facts.shape = Shape::notElf, facts;

            std::vector<juce::uint64> neededAt, runPathAt, rPathAt;
            // Entries may come in any order, so a name's offset can precede the string table's
            // address. Values are only collected in the loop and resolved after it.
            juce::uint64 stringsAddress = 0;
            Tables tables;
            for (const auto& entry : entries)
            {
                if (entry.d_tag == DT_NULL)
                    break;
                // d_val and d_ptr share the same storage and width, so this reads addresses as
                // well as numbers.
                const juce::uint64 value = entry.d_un.d_val;
                switch (entry.d_tag)
                {
                    case DT_NEEDED:     neededAt.push_back (value); break;
                    case DT_RUNPATH:    runPathAt.push_back (value); break;
                    case DT_RPATH:      rPathAt.push_back (value); break;
                    case DT_STRTAB:     stringsAddress = value; break;
                    case DT_STRSZ:      stringsSize = value; break;
                    case DT_SYMTAB:     tables.symbols = value; break;
                    case DT_GNU_HASH:   tables.gnuHash = value; break;
                    case DT_HASH:       tables.sysvHash = value; break;
                    case DT_VERSYM:     tables.versions = value; break;
                    case DT_VERDEF:     tables.definedVersions = value; break;
                    case DT_VERDEFNUM:  tables.definedVersionCount = value; break;
                    case DT_VERNEED:    tables.neededVersions = value; break;
                    case DT_VERNEEDNUM: tables.neededVersionCount = value; break;
                    default: break;
                }
            }

            // Must come before collect, since stringAt works from strings and stringsSize. The
            // whole table has to lie in one segment.
            if (const auto at = offsetOf (stringsAddress, stringsSize))
                strings = *at;
            else
                return facts.shape = Shape::notElf, facts;

            // Keeps the order of the entries, which is the order the loader uses. Fails on the
            // first unreadable string, so a damaged name is not silently left out.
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

            // The GNU table is used whenever there is one, and a miss there is final; the SysV
            // table is consulted only in its absence.
            if (entryPoint != nullptr && tables.symbols != 0)
                facts.exportsEntry = tables.gnuHash != 0 ? exportedThroughGnuHash (tables.gnuHash, tables.symbols, entryPoint)
                                                         : tables.sysvHash != 0 && exportedThroughSysvHash (tables.sysvHash, tables.symbols, entryPoint);
            if (wanted != ElfObject::Symbols::none)
                readSymbols (wanted, tables, facts);
            return facts;
        }
    };
}

namespace ElfObject
{
    Facts read (int fd, juce::int64 size, const char* entryPoint, Symbols symbols)
    {
        // A negative size, as from a failed measurement, becomes 0, so the first read fails and
        // the default Facts are returned.
        const Source file { fd, (juce::uint64) juce::jmax ((juce::int64) 0, size) };
        unsigned char ident[EI_NIDENT] {};
        if (! file.readAt (0, ident) || std::memcmp (ident, ELFMAG, SELFMAG) != 0)
            return {};

        const auto here = thisMachine();
        // Structures are copied raw from the file, so class and byte order must match before a
        // Reader is chosen. A big-endian file of the right class is therefore otherMachine too,
        // while an unknown class number is notElf.
        if (ident[EI_CLASS] != here.elfClass || ident[EI_DATA] != ELFDATA2LSB)
        {
            Facts facts;
            facts.shape = ident[EI_CLASS] == ELFCLASS32 || ident[EI_CLASS] == ELFCLASS64 ? Shape::otherMachine : Shape::notElf;
            return facts;
        }

        if (here.elfClass == ELFCLASS64)
            return Reader<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Sym, Elf64_Addr, Elf64_Verdef, Elf64_Verdaux, Elf64_Verneed, Elf64_Vernaux> { file, {} }
                .read (entryPoint, symbols);
        return Reader<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Sym, Elf32_Addr, Elf32_Verdef, Elf32_Verdaux, Elf32_Verneed, Elf32_Vernaux> { file, {} }
            .read (entryPoint, symbols);
    }

    // A versioned reference is met by the same version or by an unversioned definition. Wanting
    // foo@V2, the set { foo, foo@ } satisfies it, but { foo, foo@V1 } does not.
    bool defines (const std::unordered_set<std::string>& definitions, const Reference& reference)
    {
        if (reference.version.empty())
            return definitions.count (reference.name) != 0;
        return definitions.count (reference.name + "@" + reference.version) != 0 || definitions.count (reference.name + "@") != 0;
    }

    Machine thisMachine()
    {
        // Worked out once, on first use; the language makes that initialisation safe when several
        // threads arrive together.
        static const Machine machine = []() -> Machine
        {
            const auto name = machineName();
            if (name == "x86_64")                                     return { EM_X86_64, ELFCLASS64 };
            if (name == "aarch64")                                    return { EM_AARCH64, ELFCLASS64 };
            // ARM names carry a suffix, as in armv7l, so the prefix decides. The next test takes
            // i386 to i686.
            if (name.rfind ("arm", 0) == 0)                           return { EM_ARM, ELFCLASS32 };
            if (name.size() == 4 && name[0] == 'i' && name.substr (2) == "86") return { EM_386, ELFCLASS32 };
            if (name == "riscv64")                                    return { EM_RISCV, ELFCLASS64 };
            if (name == "ppc64le")                                    return { EM_PPC64, ELFCLASS64 };
            // On an unlisted machine no class matches, so 32-bit and 64-bit files alike are
            // reported as otherMachine.
            return { EM_NONE, ELFCLASSNONE };
        }();
        return machine;
    }

    // The name Debian-style systems give their per-architecture library folders. It is not always
    // the machine name plus a suffix: i686 becomes i386-linux-gnu and armv7l becomes
    // arm-linux-gnueabihf.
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
