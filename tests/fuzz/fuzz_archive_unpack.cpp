// The archive checks of an install: the input is a downloaded archive (zip or tar), unpacked
// from the finished file into a work folder. Whatever it holds, nothing may be written outside
// that folder, nothing but folders, regular files and links inside it, and never more than the
// limits allow.
#include "FuzzCheck.h"
#include "FuzzFolder.h"
#include "platform/inspect/helper/ArchiveUnpack.h"
#include "platform/BoundedRead.h"

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>

namespace
{
    constexpr juce::int64 maxBytes = 1 << 20;
    constexpr int maxEntries = 200;

    // Names in a folder as bytes, without JUCE: the archive's names are outside input.
    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (dir))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.emplace_back (entry->d_name);
            ::closedir (dir);
        }
        return names;
    }

    // Walks what was unpacked without following links: kinds, names, and the files and links
    // made (folders along a name are made without an entry of their own) and their bytes.
    void walk (const std::string& path, int& entries, std::set<ino_t>& files, juce::int64& bytes)
    {
        for (const auto& name : namesIn (path))
        {
            FUZZ_CHECK (BoundedRead::isCleanUtf8 (name.data(), name.size()));
            const auto child = path + "/" + name;
            struct stat info {};
            FUZZ_CHECK (::lstat (child.c_str(), &info) == 0);
            FUZZ_CHECK (S_ISREG (info.st_mode) || S_ISDIR (info.st_mode) || S_ISLNK (info.st_mode));
            // No owner's set-id bits from the archive.
            FUZZ_CHECK ((info.st_mode & (S_ISUID | S_ISGID)) == 0);
            if (! S_ISDIR (info.st_mode))
                ++entries;
            if (S_ISREG (info.st_mode) && files.insert (info.st_ino).second)
            {
                bytes += info.st_size;
                // Said when the byte rule is about to break, so a finding shows what was made.
                if (bytes > maxBytes)
                    std::fprintf (stderr, "over the limit at %s: %lld bytes (%lld in blocks)\n", child.c_str(),
                                  (long long) info.st_size, (long long) info.st_blocks * 512);
            }
            if (S_ISDIR (info.st_mode))
            {
                ::chmod (child.c_str(), 0755);   // so the walk and the next run can get in
                walk (child, entries, files, bytes);
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto work = fuzzFolder().getChildFile ("work");
    static const auto archive = fuzzFolder().getChildFile ("download");
    static const auto into = work.getChildFile ("unpacked");

    // Each input starts from nothing: what an earlier one left would count against this one.
    work.deleteRecursively();
    FUZZ_CHECK (! work.exists());
    into.createDirectory();
    writeWhole (archive, data, size);

    const ArchiveUnpack::Limits limits { maxBytes, maxEntries, [] { return true; } };
    ArchiveUnpack::fromFile (archive, into, limits);

    // Nothing beside the work folder's one folder, and nothing beside the download.
    const auto workNames = namesIn (work.getFullPathName().toStdString());
    FUZZ_CHECK (workNames.size() == 1 && workNames[0] == "unpacked");
    const auto topNames = namesIn (fuzzFolder().getFullPathName().toStdString());
    FUZZ_CHECK (topNames.size() == 2);

    int entries = 0;
    std::set<ino_t> files;
    juce::int64 bytes = 0;
    walk (into.getFullPathName().toStdString(), entries, files, bytes);
    FUZZ_CHECK (entries <= maxEntries);
    FUZZ_CHECK (bytes <= maxBytes);
    return 0;
}
