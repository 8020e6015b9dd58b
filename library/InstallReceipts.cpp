/*
 * Remembers, as JSON, the version each bundle was placed at together with stamps of its
 * identifying files. Recording loads the existing receipts, drops those whose folder is gone, adds
 * the new ones and replaces the file, all under one lock. A lookup takes the stamps again from the
 * disk and gives the version only if they equal the recorded ones. The two maps of a Receipts
 * share their keys and have to be changed together.
 */
#include "library/InstallReceipts.h"
#include "platform/GuardedJson.h"
#include "platform/HubPaths.h"
#include "platform/PrivateFiles.h"
#include "platform/PageJson.h"

#include <sys/stat.h>

#include <mutex>

namespace
{
    // A receipt per installed bundle: a few hundred bytes each.
    constexpr size_t maxFileBytes = 4 * 1024 * 1024;
    // A file with another number loads as no receipts at all, so the next record would write only
    // the bundles it was given.
    constexpr int formatVersion = 1;

    // Which file it is and how it was last written; "-" when it is missing.
    std::string stampOf (const juce::File& file)
    {
        struct stat info {};
        const auto path = file.getFullPathName().toStdString();
        // lstat describes a symbolic link itself and not its target, so swapping a bundle for a
        // link changes the stamp.
        if (::lstat (path.c_str(), &info) != 0)
            return path + " -";
        // Seconds and nanoseconds are joined without padding: 5 s and 7 ns give "5.7". That is
        // enough here, as stamps are only compared for equality.
        return path + " " + std::to_string (info.st_dev) + " " + std::to_string (info.st_ino) + " " + std::to_string (info.st_size)
               + " " + std::to_string (info.st_mtim.tv_sec) + "." + std::to_string (info.st_mtim.tv_nsec)
               + " " + std::to_string (info.st_ctim.tv_sec) + "." + std::to_string (info.st_ctim.tv_nsec);
    }

    // The folder, and the files whose change means another build of the plug-in.
    std::vector<std::string> identityOf (const juce::File& bundle)
    {
        std::vector<std::string> stamps { stampOf (bundle) };
        if (bundle.getFileName().endsWith (".lv2"))
        {
            stamps.push_back (stampOf (bundle.getChildFile ("manifest.ttl")));
        }
        else
        {
            const auto contents = bundle.getChildFile ("Contents");
            // For Foo.vst3 this stamps Contents/x86_64-linux/Foo.so, and likewise for each other
            // matching folder. A missing binary still adds its "-" stamp, so its later arrival
            // counts as a change.
            for (const auto& folder : contents.findChildFiles (juce::File::findDirectories, false, "*-linux"))
                stamps.push_back (stampOf (folder.getChildFile (bundle.getFileNameWithoutExtension() + ".so")));
        }
        return stamps;
    }

    // Held by record from its load to its write; load and versionOf do not take it.
    std::mutex writing;
}

namespace InstallReceipts
{
    juce::File defaultFile()
    {
        return HubPaths::dataFolder().getChildFile ("install-receipts.json");
    }

    Receipts load (const juce::File& file)
    {
        Receipts receipts;
        const auto bytes = PrivateFiles::readOwn (file, maxFileBytes);
        if (! bytes)
            return receipts;

        const auto parsed = GuardedJson::parse (juce::String::fromUTF8 (bytes->data(), (int) bytes->size()));
        // Points into `parsed`, which has to stay alive through the loop below. It is null when
        // "bundles" is absent or not an object.
        auto* bundles = parsed.getProperty ("bundles", {}).getDynamicObject();
        if ((int) parsed.getProperty ("format", 0) != formatVersion || bundles == nullptr)
            return receipts;

        for (const auto& entry : bundles->getProperties())
        {
            const auto version = entry.value.getProperty ("version", {});
            const auto* stamps = entry.value.getProperty ("stamps", {}).getArray();
            // An unusable entry is skipped alone; the other receipts still count.
            if (! version.isString() || version.toString().isEmpty() || stamps == nullptr)
                continue;

            std::vector<std::string> texts;
            for (const auto& stamp : *stamps)
                if (stamp.isString())
                    texts.push_back (stamp.toString().toStdString());

            const auto path = entry.name.toString().toStdString();
            receipts.versions[path] = version.toString();
            receipts.stamps[path] = std::move (texts);
        }
        return receipts;
    }

    bool record (const juce::File& file, const std::vector<juce::File>& bundles, const juce::String& version)
    {
        const std::lock_guard<std::mutex> guard (writing);
        // Loaded inside the lock: otherwise two installs could start from the same list and the
        // later write would lose the other's receipt.
        auto receipts = load (file);

        // Receipts of bundles no longer there are dropped: the file holds what is installed.
        for (auto it = receipts.versions.begin(); it != receipts.versions.end();)
        {
            if (juce::File (juce::String (it->first)).isDirectory())
                ++it;
            else
            {
                // The stamps go first, as the key is read through `it`, which the next line
                // invalidates.
                receipts.stamps.erase (it->first);
                it = receipts.versions.erase (it);
            }
        }

        for (const auto& bundle : bundles)
        {
            const auto path = bundle.getFullPathName().toStdString();
            receipts.versions[path] = version;
            // The stamps are taken now, from the destination, so the bundles must already be in
            // their final place. An earlier receipt for the same path is overwritten.
            receipts.stamps[path] = identityOf (bundle);
        }

        auto* all = new juce::DynamicObject();
        for (const auto& [path, text] : receipts.versions)
        {
            juce::Array<juce::var> stamps;
            for (const auto& stamp : receipts.stamps[path])
                stamps.add (juce::String (stamp));
            // Reference-counted: the var made from it below takes over ownership, so nothing is
            // deleted by hand.
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("version", text);
            entry->setProperty ("stamps", stamps);
            all->setProperty (juce::Identifier (juce::String (path)), juce::var (entry));
        }
        auto* root = new juce::DynamicObject();
        root->setProperty ("format", formatVersion);
        root->setProperty ("bundles", juce::var (all));

        return PrivateFiles::makePrivateFolder (file.getParentDirectory())
            && PrivateFiles::replaceWithText (file, PageJson::toJson (juce::var (root)));
    }

    std::optional<juce::String> versionOf (const Receipts& receipts, const juce::File& bundle)
    {
        const auto path = bundle.getFullPathName().toStdString();
        const auto version = receipts.versions.find (path);
        const auto stamps = receipts.stamps.find (path);
        // The missing cases are tested first, so the disk is read only for a bundle that has a
        // receipt. The lists must match in length and order; one differing stamp, such as a new
        // inode after a manual reinstall, silences the receipt.
        if (version == receipts.versions.end() || stamps == receipts.stamps.end() || stamps->second != identityOf (bundle))
            return std::nullopt;
        return version->second;
    }
}
