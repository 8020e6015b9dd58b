#include "library/HostCheck.h"
#include "library/HostViewStore.h"
#include "library/PluginFolders.h"
#include "platform/inspect/InspectRun.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

namespace
{
    using BundleFacts::Binary;
    using BundleFacts::Report;

    using Stamp = std::vector<FileStamp>;

    constexpr int maxVersionLength = 32;

    Stamp stampOf (const std::vector<std::string>& paths)
    {
        Stamp stamp;
        for (const auto& path : paths)
            stamp.push_back (::stampOf (path));
        return stamp;
    }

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

    HostView notSeen (const juce::String& reason)  { return { false, reason, {}, {}, true }; }

    bool isLv2 (const juce::File& bundle)  { return bundle.getFileName().endsWith (".lv2"); }

    // A version is short: anything longer is junk, whichever reader found it.
    juce::String boundedVersion (const std::string& text)
    {
        const auto version = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
        return version.length() > maxVersionLength ? juce::String() : version;
    }

    // Where a bundle folder should be, a file (a bare .so, say) or a link to nothing; seen again
    // once that changes. Told without reading any of it.
    RememberedView notAFolder (const juce::File& bundle)
    {
        RememberedView entry;
        entry.paths = { bundle.getFullPathName().toStdString() };
        entry.stamp = stampOf (entry.paths);
        struct stat info {};
        if (::lstat (bundle.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode) && ! bundle.exists())
            entry.view = notSeen ("it is a link to a folder that isn't there");
        else
            entry.view = notSeen ("it is a single file, not a plug-in folder");
        return entry;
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

    HostView binaryView (const Report& report, bool lv2)
    {
        const juce::String name (lv2 ? "LV2" : "VST3");
        switch (report.binary)
        {
            case Binary::library:         return {};
            case Binary::missing:         return notSeen ("its " + name + " program file is missing");
            case Binary::otherMachine:    return notSeen ("its " + name + " program file is made for a different kind of computer");
            case Binary::notElf:
            case Binary::notLibrary:      return notSeen ("its " + name + " program file is damaged");
            case Binary::cutShort:        return notSeen ("its " + name + " program file is incomplete");
            case Binary::noEntryPoint:    return notSeen ("its " + name + " program file is not " + (lv2 ? "an" : "a") + " " + name + " plug-in");
            case Binary::libraryMissing:  return notSeen ("a library it needs isn't installed: " + juce::String::fromUTF8 (report.missingLibrary.c_str()));
            case Binary::symbolMissing:   return notSeen ("it needs a function that no installed library provides: " + juce::String::fromUTF8 (report.missingSymbol.c_str()));
        }
        return {};
    }

    HostView lv2View (const Report& report)
    {
        if (report.manifest == BundleFacts::Manifest::missing)
            return notSeen ("the file that describes its LV2 is missing");

        if (report.manifest == BundleFacts::Manifest::unreadable)
            return notSeen ("the file that describes its LV2 is damaged");

        if (report.plugins == 0)
            return notSeen ("the file that describes its LV2 names no plug-in");

        // Binaries named outside the bundle are left out: a host loads only what lies inside the
        // bundle it was given.
        if (report.binariesNamed < report.plugins)
            return notSeen ("its LV2 program file is missing");

        if (report.binaryChecked)
            if (const auto view = binaryView (report, true); ! view.visible)
                return view;

        // lilv lists a plug-in whose own data is missing, cut short or damaged, but hosts
        // refuse it (jalv) or cannot create it (Ardour).
        if (report.incomplete > 0)
            return notSeen ("the files that describe its LV2 are incomplete or damaged");

        return {};
    }

    HostView vst3View (const Report& report)
    {
        const auto view = binaryView (report, false);
        if (! view.visible && ! report.binaryFile && ! report.architectureFolder)
            return notSeen ("it has no VST3 program file for this kind of computer");
        return view;
    }

    HostView viewOf (BundleFacts::Kind kind, const Report& report)
    {
        const bool lv2 = kind == BundleFacts::Kind::lv2;
        auto view = lv2 ? lv2View (report) : vst3View (report);

        if (lv2)
        {
            view.plugins = report.described;
            view.version = report.plistVersion ? boundedVersion (*report.plistVersion)
                         : ! report.revision.empty() ? boundedVersion (report.revision)
                         : boundedVersion (report.minorMicro);
        }
        else
        {
            view.version = boundedVersion (report.moduleInfoVersion);
            if (view.version.isEmpty() && report.plistVersion)
                view.version = boundedVersion (*report.plistVersion);
        }
        return view;
    }

    // Nothing is known of a bundle the helper did not answer for. Its folder's stamp stands for
    // it, so the same run asks again only once something was put in or taken out.
    RememberedView notChecked (const juce::File& bundle)
    {
        RememberedView entry;
        entry.paths = { bundle.getFullPathName().toStdString() };
        entry.stamp = stampOf (entry.paths);
        entry.view = notSeen ("its files couldn't be checked, and may be damaged");
        entry.view.checked = false;
        return entry;
    }

    // The kept view of a bundle while none of its files changed.
    std::optional<HostView> fresh (const std::string& key)
    {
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
        return std::nullopt;
    }

    void remember (const std::string& key, RememberedView entry)
    {
        ++drawn;
        std::lock_guard<std::mutex> guard (cacheLock);
        cache[key] = std::move (entry);
        unsaved = true;
    }

    // The files are looked at outside the lock, so scans side by side do not wait on each other.
    using Bundles = std::vector<std::pair<juce::File, BundleFacts::Kind>>;

    // The views of the bundles, in order: kept ones while fresh, the others drawn in one run of
    // the helper.
    std::vector<HostView> draw (const Bundles& bundles)
    {
        std::vector<HostView> views (bundles.size());
        std::vector<size_t> drawnAt;
        std::vector<juce::File> toRead;
        std::vector<BundleFacts::Request> requests;

        for (size_t i = 0; i < bundles.size(); ++i)
        {
            const auto& [bundle, kind] = bundles[i];
            const auto key = bundle.getFullPathName().toStdString();
            if (auto view = fresh (key))
            {
                views[i] = std::move (*view);
                continue;
            }

            if (! bundle.isDirectory())
            {
                auto entry = notAFolder (bundle);
                views[i] = entry.view;
                remember (key, std::move (entry));
                continue;
            }

            drawnAt.push_back (i);
            toRead.push_back (bundle);
            const auto root = binaryRoot (bundle);
            requests.push_back ({ kind, key, root.getFullPathName().toStdString(),
                                  root == bundle ? std::string() : PluginFolders::systemRoot().getFullPathName().toStdString() });
        }

        const auto reports = InspectRun::read (requests);

        for (size_t i = 0; i < toRead.size(); ++i)
        {
            RememberedView entry;
            if (reports[i])
            {
                entry.paths = reports[i]->paths;
                entry.stamp = reports[i]->stamps;
                entry.view = viewOf (requests[i].kind, *reports[i]);
            }
            else
            {
                entry = notChecked (toRead[i]);
            }
            views[drawnAt[i]] = entry.view;
            remember (requests[i].bundle, std::move (entry));
        }
        return views;
    }

    HostView viewOf (const juce::File& bundle, BundleFacts::Kind kind)
    {
        return draw ({ { bundle, kind } }).front();
    }
}

namespace HostCheck
{
    HostView lv2 (const juce::File& bundle)
    {
        return viewOf (bundle, BundleFacts::Kind::lv2);
    }

    HostView vst3 (const juce::File& bundle)
    {
        return viewOf (bundle, BundleFacts::Kind::vst3);
    }

    HostView viewFrom (BundleFacts::Kind kind, const BundleFacts::Report& report)
    {
        return viewOf (kind, report);
    }

    std::vector<HostView> views (const std::vector<juce::File>& bundles)
    {
        Bundles kinds;
        for (const auto& bundle : bundles)
            kinds.emplace_back (bundle, isLv2 (bundle) ? BundleFacts::Kind::lv2 : BundleFacts::Kind::vst3);
        return draw (kinds);
    }

    void keep()
    {
        std::lock_guard<std::mutex> writing (keepLock);
        RememberedViews views;
        {
            std::lock_guard<std::mutex> guard (cacheLock);
            if (! std::exchange (unsaved, false))
                return;

            // Bundles this run never looked at (removed, or no longer in the catalogue) are left
            // out, and so are those the helper could not check, which the next start tries again.
            for (const auto& key : lookedAt)
                if (auto found = cache.find (key); found != cache.end() && found->second.view.checked)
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
