#include "library/Installer.h"
#include "library/ArchiveEntries.h"
#include "library/BundlePlacement.h"
#include "platform/ChildTool.h"
#include "platform/JsonText.h"

namespace
{
    constexpr const char* archiveTool = "/usr/bin/bsdtar";
    constexpr const char* fallbackMessage = "Couldn't get the download. Try again.";
    constexpr const char* offlineMessage = "You're offline. Try again when you're connected.";
    // What an unpack must leave free on the disk, and the most it may write at all.
    constexpr juce::int64 unpackReserveBytes = 256ll * 1024 * 1024;
    constexpr juce::int64 unpackCeilingBytes = 16ll * 1024 * 1024 * 1024;
    constexpr int unpackMaxEntries = 200000;

    // Deletes the work folder on every way out of an install.
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively (false); }
    };

    LibraryOutcome failFrom (int status, const juce::var& reply, const juce::String& fallback)
    {
        if (status == 0)
            return LibraryOutcome::failure (offlineMessage, "offline", 0);

        auto message = HubJson::text (HubJson::member (reply, "message"));
        if (message.isEmpty())
            message = fallback;

        const auto code = HubJson::has (reply, "code") ? HubJson::text (HubJson::member (reply, "code"))
                                                      : juce::String ("server");
        return LibraryOutcome::failure (message, code, status);
    }

    bool isTrue (const juce::var& value)
    {
        return value.isBool() && (bool) value;
    }

    // Stops an unpack that writes more than `limit` bytes or too many entries: a small archive
    // can expand to fill any disk.
    std::function<bool()> sizeWatch (const juce::File& folder, juce::int64 limit)
    {
        return [folder, limit]
        {
            juce::int64 bytes = 0;
            int entries = 0;
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                          juce::File::FollowSymlinks::no))
            {
                bytes += entry.getFileSize();
                if (bytes > limit || ++entries > unpackMaxEntries)
                    return false;
            }
            return true;
        };
    }

    juce::int64 unpackLimit (const Installer::Context& context, const juce::File& workFolder)
    {
        if (context.unpackLimitBytes > 0)
            return context.unpackLimitBytes;

        const auto free = workFolder.getBytesFreeOnVolume() - unpackReserveBytes;
        return juce::jlimit ((juce::int64) 0, unpackCeilingBytes, free);
    }

    bool closing (const Installer::Context& context)
    {
        return context.shuttingDown != nullptr && context.shuttingDown->load();
    }

    bool unpack (const Installer::Context& context, const juce::File& archive, const juce::File& into)
    {
        // bsdtar refuses entries with "..", strips leading "/" and will not write through a
        // symbolic link it unpacked. Owners and set-id bits from the archive are not restored.
        const juce::StringArray command { archiveTool, "-x", "--no-same-owner", "--no-same-permissions",
                                          "-f", archive.getFullPathName(), "-C", into.getFullPathName() };
        // The watch looks every few milliseconds; a bomb that expands within one look would
        // pass it, so the finished unpack is measured once more.
        const auto watch = sizeWatch (into, unpackLimit (context, into));
        const auto keepGoing = [&] { return ! closing (context) && watch(); };
        return ChildTool::run (command, { context.unpackTimeoutMs, keepGoing }) && watch();
    }
}

namespace Installer
{
    juce::File downloadsFolder (const juce::File& dataFolder)
    {
        return dataFolder.getChildFile ("Downloads");
    }

    juce::File findBundle (const juce::File& folder, const juce::String& name)
    {
        if (const auto top = folder.getChildFile (name); isBundle (top))
            return top;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
        {
            const auto sub = entry.getFile();
            if (sub.getFileName() == "__MACOSX" || sub.isSymbolicLink())
                continue;

            if (const auto inside = sub.getChildFile (name); isBundle (inside))
                return inside;
        }

        return {};
    }

    LibraryOutcome runInstall (const Context& context, const juce::String& slug)
    {
        Product product;
        if (! context.findProduct (slug, product))
            return LibraryOutcome::failure ("Refresh the Hub and try again.");

        context.progress (slug, "download", 0);

        int status = 0;
        auto body = juce::var (new juce::DynamicObject());
        body.getDynamicObject()->setProperty ("product", slug);
        const auto reply = context.callFunction ("hub-download", status, body);

        if (status != 200 || ! isTrue (HubJson::member (reply, "ok")))
            return failFrom (status, reply, fallbackMessage);

        const auto url = HubJson::text (HubJson::member (reply, "url"));
        if (! url.startsWith (context.authUrl + "/storage/"))
            return LibraryOutcome::failure (fallbackMessage);

        const auto workFolder = downloadsFolder (context.dataFolder).getChildFile (slug);
        workFolder.deleteRecursively (false);
        if (! workFolder.createDirectory())
            return LibraryOutcome::failure ("Couldn't make room for the download on this computer.");

        const Cleanup cleanup { workFolder };

        const auto archive = workFolder.getChildFile ("download.zip");
        juce::String error, digest;
        if (! downloadTo (context, url, archive, slug, error, digest))
            return LibraryOutcome::failure (error);

        context.progress (slug, "install", 100);

        const auto unpackFailed = LibraryOutcome::failure ("Couldn't unpack " + product.title + ". Try again.");

        // A checksum from the site that the archive does not match means a broken or altered
        // download: it is never unpacked. Peers that send none keep working.
        if (HubJson::has (reply, "sha256")
            && ! HubJson::text (HubJson::member (reply, "sha256")).equalsIgnoreCase (digest))
            return LibraryOutcome::failure ("The download of " + product.title + " was damaged. Try again.");

        const auto unpacked = workFolder.getChildFile ("unpacked");
        unpacked.createDirectory();
        if (! unpack (context, archive, unpacked))
            return unpackFailed;

        // Gone before placement flushes the file system, so its pages are dropped instead of
        // written to the disk: nothing reads the archive again.
        archive.deleteFile();

        const auto lv2 = findBundle (unpacked, product.bundle + ".lv2");
        const auto vst3 = findBundle (unpacked, product.bundle + ".vst3");

        if (! isBundle (lv2) && ! isBundle (vst3))
            return LibraryOutcome::failure ("That download didn't have " + product.title + " in it. Contact support.");

        // Nothing that could hang or mislead a host's reading is ever placed.
        if (! ArchiveEntries::onlyPlainEntries (unpacked, { lv2, vst3 }))
            return unpackFailed;

        if (closing (context))
            return LibraryOutcome::failure ("The download didn't finish. Try again.");

        std::vector<BundlePlacement::Move> moves;
        juce::StringArray formats;
        if (isBundle (lv2))  { moves.push_back ({ lv2, lv2In (context.userFolder, product.bundle) });   formats.add ("LV2"); }
        if (isBundle (vst3)) { moves.push_back ({ vst3, vst3In (context.userFolder, product.bundle) }); formats.add ("VST3"); }

        // Both formats or neither: a failed VST3 puts the LV2 it replaced back.
        if (const auto failed = BundlePlacement::placeBundles (moves, context.shuttingDown); failed >= 0)
            return LibraryOutcome::failure ("Couldn't install the " + formats[failed] + ". Close your DAW and try again.");

        // Linux has no plug-in registration cache to restart: hosts rescan their folders.
        return LibraryOutcome::success (HubJson::member (reply, "version"));
    }
}
