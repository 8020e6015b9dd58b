#include "library/HostCheck.h"
#include "library/HostViewStore.h"
#include "library/PluginFolders.h"
#include "platform/BundleInspection.h"
#include "platform/LibrarySearch.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

namespace
{
    using BundleInspection::Binary;

    using Stamp = std::vector<FileStamp>;

    juce::int64 nanoseconds (const timespec& t)  { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; }

    FileStamp stampOf (const std::string& path)
    {
        struct stat info {};
        if (::stat (path.c_str(), &info) != 0)
            return {};
        return { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, (juce::int64) info.st_size,
                 nanoseconds (info.st_mtim), nanoseconds (info.st_ctim) };
    }

    Stamp stampOf (const std::vector<std::string>& paths)
    {
        Stamp stamp;
        for (const auto& path : paths)
            stamp.push_back (stampOf (path));
        return stamp;
    }

    // The files a view is drawn from, each stamped as it is named, before it is read: a file
    // that changes while it is being read then no longer matches its stamp, and the next check
    // draws the view again instead of keeping one drawn from the old bytes.
    struct DecidingFiles
    {
        std::vector<std::string> paths;
        Stamp stamp;

        void add (const juce::File& file)
        {
            paths.push_back (file.getFullPathName().toStdString());
            stamp.push_back (stampOf (paths.back()));
        }
    };

    // Keyed by the bundle's path as bytes: hashing beats comparing long shared path prefixes.
    // The views of the last run are read back on the first check of this one.
    std::mutex cacheLock;
    RememberedViews cache;
    std::unordered_set<std::string> lookedAt;   // this run's bundles: what keep() writes
    bool loaded = false, unsaved = false;
    std::atomic<int> drawn { 0 };

    // Only one writer of the file at a time, and writes in the order the views were taken.
    std::mutex keepLock;

    void loadOnce()   // cacheLock held
    {
        if (! std::exchange (loaded, true))
            cache = HostViewStore::load (HostViewStore::defaultFile());
    }

    HostView notSeen (const juce::String& reason)  { return { false, reason, {} }; }

    // Where a bundle folder should be, a file (a bare .so, say) or a link to nothing; seen again
    // once that changes.
    HostView notAFolder (const juce::File& bundle, DecidingFiles& files)
    {
        files.add (bundle);
        struct stat info {};
        if (::lstat (bundle.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode) && ! bundle.exists())
            return notSeen ("it is a link to a folder that isn't there");
        return notSeen ("it is a single file, not a plug-in folder");
    }

    // In the user's folders, where we install, a binary must lie inside its bundle. In the system
    // folders, packages link binaries to where the rest of their files live (Debian's calf.lv2),
    // and hosts follow those links.
    juce::File binaryRoot (const juce::File& bundle)
    {
        const auto system = systemPlugIns();
        const auto folder = bundle.getParentDirectory();
        return system.lv2.contains (folder) || system.vst3.contains (folder) ? juce::File ("/") : bundle;
    }

    HostView binaryView (const juce::File& bundle, const juce::File& binary, BundleInspection::Format format, DecidingFiles& files)
    {
        const auto check = BundleInspection::sharedObject (binaryRoot (bundle), binary, format);
        const juce::String name (format == BundleInspection::Format::lv2 ? "LV2" : "VST3");

        // A library installed or removed later changes the verdict: the loader's cache changes
        // with every install, and the libraries found are files of their own.
        if (check.verdict == Binary::library || check.verdict == Binary::libraryMissing || check.verdict == Binary::symbolMissing
            || check.verdict == Binary::noEntryPoint)
        {
            files.add (juce::File (LibrarySearch::loaderCache));
            for (const auto& library : check.librariesFound)
                files.add (library);
            for (const auto& folder : check.foldersSearched)
                files.add (folder);
        }

        switch (check.verdict)
        {
            case Binary::library:         return {};
            case Binary::missing:         return notSeen ("its " + name + " program file is missing");
            case Binary::otherMachine:    return notSeen ("its " + name + " program file is made for a different kind of computer");
            case Binary::notElf:
            case Binary::notLibrary:      return notSeen ("its " + name + " program file is damaged");
            case Binary::cutShort:        return notSeen ("its " + name + " program file is incomplete");
            case Binary::noEntryPoint:    return notSeen ("its " + name + " program file is not " + (format == BundleInspection::Format::lv2 ? "an" : "a") + " " + name + " plug-in");
            case Binary::libraryMissing:  return notSeen ("a library it needs isn't installed: " + check.missingLibrary);
            case Binary::symbolMissing:   return notSeen ("it needs a function that no installed library provides: " + check.missingSymbol);
        }
        return {};
    }

    HostView lv2View (const juce::File& bundle, const BundleInspection::Lv2Bundle& found, DecidingFiles& files)
    {
        if (found.manifest == BundleInspection::Manifest::missing)
            return notSeen ("the file that describes its LV2 is missing");

        if (found.manifest == BundleInspection::Manifest::unreadable)
            return notSeen ("the file that describes its LV2 is damaged");

        if (found.plugins == 0)
            return notSeen ("the file that describes its LV2 names no plug-in");


        // Binaries named outside the bundle are left out of found.binaries: a host loads only
        // what lies inside the bundle it was given.
        if ((int) found.binaries.size() < found.plugins)
            return notSeen ("its LV2 program file is missing");

        for (const auto& binary : found.binaries)
        {
            files.add (binary);

            if (const auto view = binaryView (bundle, binary, BundleInspection::Format::lv2, files); ! view.visible)
                return view;
        }

        // lilv lists a plug-in whose own data is missing, cut short or damaged, but hosts
        // refuse it (jalv) or cannot create it (Ardour).
        if (found.incomplete > 0)
            return notSeen ("the files that describe its LV2 are incomplete or damaged");

        return {};
    }

    // A remembered view when none of its files changed; otherwise check again and remember.
    // The files are looked at outside the lock, so scans side by side do not wait on each other.
    template <typename Check>
    HostView remembered (const juce::File& bundle, Check&& check)
    {
        const auto key = bundle.getFullPathName().toStdString();
        std::optional<RememberedView> known;
        {
            std::lock_guard<std::mutex> guard (cacheLock);
            loadOnce();
            lookedAt.insert (key);
            if (auto found = cache.find (key); found != cache.end())
                known = found->second;
        }

        if (known && stampOf (known->paths) == known->stamp)
            return known->view;

        // The files the view was drawn from; the bundle folder itself is not among them, as every
        // file a host reads is (a file that appears or goes changes its own stamp).
        DecidingFiles files;
        const auto view = check (files);

        ++drawn;
        RememberedView entry;
        entry.paths = std::move (files.paths);
        entry.stamp = std::move (files.stamp);
        entry.view = view;

        std::lock_guard<std::mutex> guard (cacheLock);
        cache[key] = std::move (entry);
        unsaved = true;
        return view;
    }
}

namespace HostCheck
{
    HostView lv2 (const juce::File& bundle)
    {
        return remembered (bundle, [&] (DecidingFiles& files)
        {
            if (! bundle.isDirectory())
                return notAFolder (bundle, files);

            const auto found = BundleInspection::readLv2 (bundle, [&] (const juce::File& file) { files.add (file); });
            auto view = lv2View (bundle, found, files);
            view.version = found.revision.isNotEmpty() ? found.revision : found.minorMicro;
            return view;
        });
    }

    HostView vst3 (const juce::File& bundle)
    {
        return remembered (bundle, [&] (DecidingFiles& files)
        {
            if (! bundle.isDirectory())
                return notAFolder (bundle, files);

            const auto folder = bundle.getChildFile ("Contents").getChildFile (BundleInspection::vst3ArchitectureFolder());
            const auto binary = folder.getChildFile (bundle.getFileNameWithoutExtension() + ".so");
            files.add (binary);
            const auto view = binaryView (bundle, binary, BundleInspection::Format::vst3, files);

            // Without its binary, what is wrong depends on the folder too.
            if (! view.visible && ! binary.existsAsFile())
            {
                files.add (folder);

                if (! folder.isDirectory())
                    return notSeen ("it has no VST3 program file for this kind of computer");
            }

            return view;
        });
    }

    void keep()
    {
        std::lock_guard<std::mutex> writing (keepLock);
        RememberedViews views;
        {
            std::lock_guard<std::mutex> guard (cacheLock);
            if (! std::exchange (unsaved, false))
                return;

            // Bundles this run never looked at (removed, or no longer in the catalogue) are left out.
            for (const auto& key : lookedAt)
                if (auto found = cache.find (key); found != cache.end())
                    views.emplace (key, found->second);
        }

        if (! HostViewStore::save (HostViewStore::defaultFile(), views))
        {
            std::lock_guard<std::mutex> guard (cacheLock);
            unsaved = true;
        }
    }

    int viewsDrawn()
    {
        return drawn.load();
    }
}
