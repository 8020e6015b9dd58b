#include "platform/inspect/helper/LibrarySearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace
{
    // glibc's own cache is a few hundred kilobytes; one far larger is not read.
    constexpr size_t maxCacheBytes = 32 * 1024 * 1024;
    // A plug-in and every library under it; past this the search gives up and counts it found.
    constexpr size_t maxLibraries = 512;

    struct Fd
    {
        int fd = -1;
        ~Fd() { if (fd >= 0) ::close (fd); }
    };

    // The new-format loader cache (glibc 2.32 and later write only this one): a header, then
    // entries of flags, name and path offsets (from the start of the header), OS version and
    // hardware capabilities.
    using CacheNames = std::multimap<std::string, std::string>;

    CacheNames parseCache (const std::string& bytes)
    {
        static constexpr char magic[] = "glibc-ld.so.cache1.1";
        static constexpr size_t headerSize = 48, entrySize = 24;
        CacheNames names;
        const auto start = bytes.find (magic, 0, sizeof magic - 1);
        if (start == std::string::npos || bytes.size() - start < headerSize)
            return names;

        juce::uint32 count = 0;
        std::memcpy (&count, bytes.data() + start + 20, 4);
        const auto stringAt = [&] (juce::uint32 offset) -> std::string
        {
            const auto at = start + offset;
            if (at >= bytes.size())
                return {};
            const auto end = bytes.find ('\0', at);
            return end == std::string::npos ? std::string() : bytes.substr (at, end - at);
        };

        for (juce::uint32 i = 0; i < count && start + headerSize + (size_t) (i + 1) * entrySize <= bytes.size(); ++i)
        {
            juce::uint32 key = 0, value = 0;
            const auto* entry = bytes.data() + start + headerSize + (size_t) i * entrySize;
            std::memcpy (&key, entry + 4, 4);
            std::memcpy (&value, entry + 8, 4);
            auto name = stringAt (key), path = stringAt (value);
            if (! name.empty() && ! path.empty())
                names.emplace (std::move (name), std::move (path));
        }
        return names;
    }

    // The cache as last read, read again when its file changes (ldconfig after an install).
    std::shared_ptr<const CacheNames> cachedLoaderNames()
    {
        static std::mutex lock;
        static std::shared_ptr<const CacheNames> cached;
        static struct stat cachedStat {};

        struct stat now {};
        const bool exists = ::stat (LibrarySearch::loaderCache, &now) == 0;
        const std::lock_guard<std::mutex> guard (lock);
        if (cached != nullptr && exists && now.st_ino == cachedStat.st_ino && now.st_size == cachedStat.st_size
            && now.st_mtim.tv_sec == cachedStat.st_mtim.tv_sec && now.st_mtim.tv_nsec == cachedStat.st_mtim.tv_nsec)
            return cached;

        std::string bytes;
        Fd file;
        file.fd = exists && (size_t) now.st_size <= maxCacheBytes ? ::open (LibrarySearch::loaderCache, O_RDONLY | O_CLOEXEC) : -1;
        if (file.fd >= 0)
        {
            bytes.resize ((size_t) now.st_size);
            size_t have = 0;
            for (ssize_t n; have < bytes.size() && (n = ::read (file.fd, bytes.data() + have, bytes.size() - have)) > 0;)
                have += (size_t) n;
            bytes.resize (have);
        }

        cached = std::make_shared<const CacheNames> (parseCache (bytes));
        cachedStat = now;
        return cached;
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
    }

    void replaceAll (std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
            text.replace (at, from.size(), to);
    }

    // A search folder as the loader reads it; empty for one relative to the host's working
    // folder, which no check can know.
    std::string expanded (std::string folder, const std::string& origin)
    {
        static const std::string lib = "lib/" + ElfObject::multiarchTriplet();
        static const std::string platform = ElfObject::multiarchTriplet().substr (0, ElfObject::multiarchTriplet().find ('-'));
        for (const auto& [token, value] : { std::pair<std::string, std::string> { "ORIGIN", origin }, { "LIB", lib }, { "PLATFORM", platform } })
        {
            replaceAll (folder, "${" + token + "}", value);
            replaceAll (folder, "$" + token, value);
        }
        return folder.empty() || folder[0] != '/' ? std::string() : folder;
    }

    std::vector<std::string> expandedAll (const std::vector<std::string>& folders, const std::string& origin)
    {
        std::vector<std::string> out;
        for (const auto& folder : folders)
            if (auto path = expanded (folder, origin); ! path.empty())
                out.push_back (std::move (path));
        return out;
    }

    // A library the loader would take: a regular file holding a shared object for this
    // computer. Its facts, for the search below it.
    std::optional<ElfObject::Facts> loadable (const std::string& path)
    {
        Fd file;
        file.fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat info {};
        if (file.fd < 0 || ::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode))
            return std::nullopt;

        auto facts = ElfObject::read (file.fd, (juce::int64) info.st_size, nullptr);
        if (facts.shape != ElfObject::Shape::loadable)
            return std::nullopt;
        return facts;
    }

    // The symbols a library defines, kept per file while it is unchanged: every plug-in needs
    // libc's, and reading them costs a few hundred kilobytes.
    std::shared_ptr<const ElfObject::Facts> definitionsOf (const std::string& path)
    {
        using Stamp = std::tuple<dev_t, ino_t, off_t, time_t, long>;
        static std::mutex lock;
        static std::map<std::string, std::pair<Stamp, std::shared_ptr<const ElfObject::Facts>>> known;

        Fd file;
        file.fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat info {};
        if (file.fd < 0 || ::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode))
            return nullptr;

        const Stamp stamp { info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (const auto found = known.find (path); found != known.end() && found->second.first == stamp)
                return found->second.second;
        }

        auto facts = std::make_shared<const ElfObject::Facts> (ElfObject::read (file.fd, (juce::int64) info.st_size, nullptr, ElfObject::Symbols::definitions));
        const std::lock_guard<std::mutex> guard (lock);
        known[path] = { stamp, facts };
        return facts;
    }

    // The first symbol the object takes that no library found defines; empty when each is
    // defined, or when a library's symbols cannot be read and so nothing can be said.
    std::string firstUndefined (const ElfObject::Facts& object, const std::vector<std::string>& libraries)
    {
        std::vector<std::shared_ptr<const ElfObject::Facts>> scope;
        for (const auto& path : libraries)
        {
            auto facts = definitionsOf (path);
            if (facts == nullptr || ! facts->symbolsRead)
                return {};
            scope.push_back (std::move (facts));
        }

        for (const auto& reference : object.references)
            if (std::none_of (scope.begin(), scope.end(), [&] (const auto& library) { return ElfObject::defines (library->definitions, reference); }))
                return reference.name;
        return {};
    }

    struct Pending
    {
        ElfObject::Facts facts;
        std::string path;
        std::vector<std::string> inheritedRPaths;   // the DT_RPATHs of the objects that led here
    };
}

namespace LibrarySearch
{
    std::vector<std::string> environmentFolders()
    {
        std::vector<std::string> folders;
        if (const char* list = std::getenv ("LD_LIBRARY_PATH"))
        {
            std::string rest (list);
            for (size_t start = 0; start <= rest.size();)
            {
                const auto end = std::min (rest.find_first_of (":;", start), rest.size());
                if (end > start && rest[start] == '/')
                    folders.push_back (rest.substr (start, end - start));
                start = end + 1;
            }
        }
        return folders;
    }

    Outcome resolve (const ElfObject::Facts& object, const std::string& objectPath)
    {
        Outcome outcome;
        const auto cache = cachedLoaderNames();
        const auto triplet = ElfObject::multiarchTriplet();
        const std::vector<std::string> defaults { "/lib/" + triplet, "/usr/lib/" + triplet, "/lib", "/usr/lib" };
        const auto environment = environmentFolders();

        // Where the loader looks for a name after the folders an object names: its cache, then
        // the default folders.
        const auto systemCandidates = [&] (const std::string& name)
        {
            std::vector<std::string> candidates;
            for (auto [at, end] = cache->equal_range (name); at != end; ++at)
                candidates.push_back (at->second);
            for (const auto& folder : defaults)
                candidates.push_back (folder + "/" + name);
            return candidates;
        };

        std::set<std::string> known;   // names already found: the loader takes each once
        std::deque<Pending> pending { Pending { object, objectPath, {} } };

        while (! pending.empty() && known.size() < maxLibraries)
        {
            auto current = std::move (pending.front());
            pending.pop_front();
            const auto origin = folderOf (current.path);

            // The DT_RPATHs of the object and of those that led to it are searched only when the
            // object has no DT_RUNPATH; DT_RUNPATH serves the object's own needs alone.
            auto chain = expandedAll (current.facts.rPath, origin);
            chain.insert (chain.end(), current.inheritedRPaths.begin(), current.inheritedRPaths.end());
            const auto rPaths = current.facts.runPath.empty() ? chain : std::vector<std::string>();
            const auto runPaths = expandedAll (current.facts.runPath, origin);

            for (const auto& name : current.facts.needed)
            {
                if (known.count (name) != 0)
                    continue;

                std::vector<std::string> candidates;
                if (name.find ('/') != std::string::npos)
                    candidates.push_back (name[0] == '/' ? name : std::string());
                else
                {
                    for (const auto* list : std::initializer_list<const std::vector<std::string>*> { &rPaths, &environment, &runPaths })
                        for (const auto& folder : *list)
                            candidates.push_back (folder + "/" + name);
                    for (auto& candidate : systemCandidates (name))
                        candidates.push_back (std::move (candidate));
                }

                std::optional<ElfObject::Facts> found;
                std::string foundAt;
                for (const auto& candidate : candidates)
                    if (! candidate.empty() && (found = loadable (candidate)))
                    {
                        foundAt = candidate;
                        break;
                    }

                if (! found)
                {
                    outcome.missing = name;
                    std::set<std::string> folders;
                    for (const auto& candidate : candidates)
                        if (! candidate.empty() && folders.insert (folderOf (candidate)).second
                            && ::access (folderOf (candidate).c_str(), F_OK) == 0)
                            outcome.searched.push_back (folderOf (candidate));
                    return outcome;
                }

                known.insert (name);
                outcome.found.push_back (foundAt);
                pending.push_back ({ std::move (*found), foundAt, chain });
            }
        }

        // A search cut short leaves libraries out: their symbols cannot be matched. A host has
        // libc and libm loaded before any plug-in (lilv needs libm, and so does the libstdc++ of
        // every C++ host), so a plug-in takes their symbols also without naming them.
        if (object.symbolsRead && pending.empty())
        {
            auto scope = outcome.found;
            for (const std::string name : { "libc.so.6", "libm.so.6" })
                for (const auto& candidate : systemCandidates (name))
                    if (loadable (candidate))
                    {
                        scope.push_back (candidate);
                        break;
                    }
            outcome.missingSymbol = firstUndefined (object, scope);
        }
        return outcome;
    }
}
