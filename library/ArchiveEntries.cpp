#include "library/ArchiveEntries.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Whether `target`, read from a link at `linkFolder` (relative to the bundle's top, "" for
    // the top itself), names a place inside the bundle. Worked out on the text, as the link
    // would resolve if every step inside the bundle were a folder; a step through another link
    // is checked when that link is.
    bool staysInside (const std::string& linkFolder, const std::string& target)
    {
        if (target.empty() || target[0] == '/')
            return false;

        std::vector<std::string> steps;
        const auto walk = [&] (const std::string& path)
        {
            size_t start = 0;
            while (start <= path.size())
            {
                const auto end = std::min (path.find ('/', start), path.size());
                const auto step = path.substr (start, end - start);
                if (step == "..")
                {
                    if (steps.empty())
                        return false;
                    steps.pop_back();
                }
                else if (! step.empty() && step != ".")
                {
                    steps.push_back (step);
                }
                start = end + 1;
            }
            return true;
        };

        return walk (linkFolder) && walk (target);
    }

    // `relative` is the entry's folder relative to the bundle's top; empty outside any bundle.
    bool plainTree (const std::string& path, const std::string& relative, bool inBundle)
    {
        DIR* dir = ::opendir (path.c_str());
        if (dir == nullptr)
            return false;

        std::vector<std::string> names;
        while (const auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        ::closedir (dir);

        for (const auto& name : names)
        {
            const auto child = path + "/" + name;
            struct stat info {};
            if (::lstat (child.c_str(), &info) != 0)
                return false;

            if (S_ISLNK (info.st_mode))
            {
                if (! inBundle)
                    continue;
                std::string target (4096, '\0');
                const auto n = ::readlink (child.c_str(), target.data(), target.size());
                if (n <= 0 || (size_t) n >= target.size())
                    return false;
                target.resize ((size_t) n);
                if (! staysInside (relative, target))
                    return false;
            }
            else if (S_ISDIR (info.st_mode))
            {
                if (! plainTree (child, relative.empty() ? name : relative + "/" + name, inBundle))
                    return false;
            }
            else if (! S_ISREG (info.st_mode))
            {
                return false;
            }
        }

        return true;
    }
}

namespace ArchiveEntries
{
    bool onlyPlainEntries (const juce::File& unpacked, const std::vector<juce::File>& bundles)
    {
        if (! plainTree (unpacked.getFullPathName().toStdString(), {}, false))
            return false;

        for (const auto& bundle : bundles)
            if (bundle != juce::File() && ! plainTree (bundle.getFullPathName().toStdString(), {}, true))
                return false;

        return true;
    }
}
