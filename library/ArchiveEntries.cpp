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
    // As many links as the kernel follows in one lookup (MAXSYMLINKS): past them a host's open
    // fails, and so does the check (links round in a loop, too).
    constexpr int maxLinksFollowed = 40;
    // Steps of one link's resolution, the followed links' included. No link of a real bundle
    // comes near it; it bounds the walk of an archive made of long chains.
    constexpr int maxSteps = 256;

    bool readLink (const std::string& path, std::string& target)
    {
        target.assign (4096, '\0');
        const auto n = ::readlink (path.c_str(), target.data(), target.size());
        if (n <= 0 || (size_t) n >= target.size())
            return false;
        target.resize ((size_t) n);
        return true;
    }

    // Where the links of one bundle lead, worked out as the kernel will resolve them once the
    // bundle is placed: a step that is a link in the unpacked tree is followed, so a ".." after
    // it leaves where the link points, not where its text seems to point ("up -> here/.." with
    // "here -> ." leads to the bundle's parent). Any step out of the bundle fails, even one the
    // kernel would never take because a step before it is missing or a file.
    class LinkResolution
    {
    public:
        explicit LinkResolution (std::string bundleTop) : top (std::move (bundleTop)) {}

        // `at` is the link's folder, as steps below the bundle's top: real folders, as the walk
        // found them.
        bool staysInside (std::vector<std::string> at, const std::string& target)
        {
            linksLeft = maxLinksFollowed;
            stepsLeft = maxSteps;
            return resolve (at, target);
        }

    private:
        bool resolve (std::vector<std::string>& at, const std::string& target)
        {
            if (target.empty() || target[0] == '/')
                return false;

            size_t start = 0;
            while (start <= target.size())
            {
                if (--stepsLeft < 0)
                    return false;

                const auto end = std::min (target.find ('/', start), target.size());
                const auto step = target.substr (start, end - start);
                start = end + 1;

                if (step.empty() || step == ".")
                    continue;

                if (step == "..")
                {
                    if (at.empty())
                        return false;
                    at.pop_back();
                    continue;
                }

                at.push_back (step);
                const auto path = pathOf (at);
                struct stat info {};
                if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
                    continue;

                std::string next;
                if (--linksLeft < 0 || ! readLink (path, next))
                    return false;
                at.pop_back();
                if (! resolve (at, next))
                    return false;
            }
            return true;
        }

        std::string pathOf (const std::vector<std::string>& steps) const
        {
            auto path = top;
            for (const auto& step : steps)
                path += "/" + step;
            return path;
        }

        const std::string top;
        int linksLeft = 0, stepsLeft = 0;
    };

    // `relative` is the entry's folder as steps below the bundle's top; `links` is null outside
    // any bundle, where links are not placed and so not checked.
    bool plainTree (const std::string& path, std::vector<std::string>& relative, LinkResolution* links)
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
                if (links == nullptr)
                    continue;
                std::string target;
                if (! readLink (child, target) || ! links->staysInside (relative, target))
                    return false;
            }
            else if (S_ISDIR (info.st_mode))
            {
                relative.push_back (name);
                const bool plain = plainTree (child, relative, links);
                relative.pop_back();
                if (! plain)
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
        std::vector<std::string> relative;
        if (! plainTree (unpacked.getFullPathName().toStdString(), relative, nullptr))
            return false;

        for (const auto& bundle : bundles)
        {
            if (bundle == juce::File())
                continue;
            const auto top = bundle.getFullPathName().toStdString();
            LinkResolution links (top);
            if (! plainTree (top, relative, &links))
                return false;
        }

        return true;
    }
}
