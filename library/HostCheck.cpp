#include "library/HostCheck.h"
#include "platform/BundleInspection.h"

#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace
{
    using BundleInspection::Binary;

    // What a check was drawn from: the files' modification times and sizes (0 when missing).
    using Stamp = std::vector<std::pair<juce::int64, juce::int64>>;

    Stamp stampOf (const std::vector<std::string>& paths)
    {
        Stamp stamp;

        for (const auto& path : paths)
        {
            struct stat info {};
            if (::stat (path.c_str(), &info) == 0)
                stamp.emplace_back ((juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, (juce::int64) info.st_size);
            else
                stamp.emplace_back (0, -1);
        }

        return stamp;
    }

    struct Remembered
    {
        std::vector<std::string> paths;
        Stamp stamp;
        HostView view;
    };

    // Keyed by the bundle's path as bytes: hashing beats comparing long shared path prefixes.
    std::mutex cacheLock;
    std::unordered_map<std::string, Remembered> cache;

    HostView notSeen (const juce::String& reason)  { return { false, reason }; }

    // Where a bundle folder should be, a file (a bare .so, say); seen again once that changes.
    HostView singleFile (const juce::File& bundle, juce::StringArray& paths)
    {
        paths.add (bundle.getFullPathName());
        return notSeen ("it is a single file, not a plug-in folder");
    }

    HostView binaryView (Binary binary, const juce::String& format)
    {
        switch (binary)
        {
            case Binary::library:       return {};
            case Binary::missing:       return notSeen ("its " + format + " program file is missing");
            case Binary::otherMachine:  return notSeen ("its " + format + " program file is made for a different kind of computer");
            case Binary::notElf:
            case Binary::notLibrary:    return notSeen ("its " + format + " program file is damaged");
        }
        return {};
    }

    // A remembered view when none of its files changed; otherwise check again and remember.
    // The files are looked at outside the lock, so scans side by side do not wait on each other.
    template <typename Check>
    HostView remembered (const juce::File& bundle, Check&& check)
    {
        const auto key = bundle.getFullPathName().toStdString();
        std::optional<Remembered> known;
        {
            std::lock_guard<std::mutex> guard (cacheLock);
            if (auto found = cache.find (key); found != cache.end())
                known = found->second;
        }

        if (known && stampOf (known->paths) == known->stamp)
            return known->view;

        // The files the view was drawn from; the bundle folder itself is not among them, as every
        // file a host reads is (a file that appears or goes changes its own stamp).
        juce::StringArray paths;
        const auto view = check (paths);

        Remembered entry;
        for (const auto& path : paths)
            entry.paths.push_back (path.toStdString());
        entry.stamp = stampOf (entry.paths);
        entry.view = view;

        std::lock_guard<std::mutex> guard (cacheLock);
        cache[key] = std::move (entry);
        return view;
    }
}

namespace HostCheck
{
    HostView lv2 (const juce::File& bundle)
    {
        return remembered (bundle, [&] (juce::StringArray& paths)
        {
            if (! bundle.isDirectory())
                return singleFile (bundle, paths);

            const auto manifest = bundle.getChildFile ("manifest.ttl");
            paths.add (manifest.getFullPathName());
            const auto found = BundleInspection::readLv2 (bundle);

            if (found.manifest == BundleInspection::Manifest::missing)
                return notSeen ("the file that describes its LV2 is missing");

            if (found.manifest == BundleInspection::Manifest::unreadable)
                return notSeen ("the file that describes its LV2 is damaged");

            if (found.plugins == 0)
                return notSeen ("the file that describes its LV2 names no plug-in");

            if ((int) found.binaries.size() < found.plugins)
                return notSeen ("its LV2 program file is missing");

            for (const auto& binary : found.binaries)
            {
                paths.add (binary.getFullPathName());

                // A host loads only what lies inside the bundle it was given.
                if (! binary.isAChildOf (bundle))
                    return notSeen ("its LV2 program file is missing");

                if (const auto view = binaryView (BundleInspection::sharedObject (binary), "LV2"); ! view.visible)
                    return view;
            }

            return HostView {};
        });
    }

    HostView vst3 (const juce::File& bundle)
    {
        return remembered (bundle, [&] (juce::StringArray& paths)
        {
            if (! bundle.isDirectory())
                return singleFile (bundle, paths);

            const auto folder = bundle.getChildFile ("Contents").getChildFile (BundleInspection::vst3ArchitectureFolder());
            const auto binary = folder.getChildFile (bundle.getFileNameWithoutExtension() + ".so");
            paths.add (binary.getFullPathName());
            const auto view = binaryView (BundleInspection::sharedObject (binary), "VST3");

            // Without its binary, what is wrong depends on the folder too.
            if (! view.visible && ! binary.existsAsFile())
            {
                paths.add (folder.getFullPathName());

                if (! folder.isDirectory())
                    return notSeen ("it has no VST3 program file for this kind of computer");
            }

            return view;
        });
    }
}
