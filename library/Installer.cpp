#include "library/Installer.h"
#include "library/InstallReceipts.h"
#include "library/ArchiveEntries.h"
#include "library/DiskRoom.h"
#include "library/ProductLock.h"
#include "platform/ArchivePipe.h"
#include "platform/inspect/InspectUnpack.h"
#include "library/BundlePlacement.h"
#include "platform/JsonText.h"

#include <thread>

namespace
{
    constexpr const char* fallbackMessage = "Couldn't get the download. Try again.";
    constexpr const char* offlineMessage = "You're offline. Try again when you're connected.";
    // What an unpack must leave free on the disk, and the most it may write at all.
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

    juce::int64 unpackLimit (const Installer::Context& context, const juce::File& workFolder)
    {
        if (context.unpackLimitBytes > 0)
            return context.unpackLimitBytes;

        const auto free = workFolder.getBytesFreeOnVolume() - context.diskReserveBytes;
        return juce::jlimit ((juce::int64) 0, unpackCeilingBytes, free);
    }

    bool closing (const Installer::Context& context)
    {
        return context.shuttingDown != nullptr && context.shuttingDown->load();
    }

    std::atomic<int> fileUnpacks { 0 };

    // The unpack that follows the download through a pipe, on a thread of its own, and is
    // always waited for: it writes into the work folder the install deletes.
    struct StreamingUnpack
    {
        ArchivePipe pipe;
        UnpackFacts::Result result;
        std::thread thread;

        StreamingUnpack (const std::atomic<bool>* stop, const juce::File& into, const UnpackFacts::Limits& limits)
            : pipe (stop)
        {
            thread = std::thread ([this, into, limits]
            {
                result = InspectUnpack::fromStream (pipe, into, limits);
                pipe.stopReading();
            });
        }

        ~StreamingUnpack()
        {
            pipe.finish (false);
            wait();
        }

        void wait()
        {
            if (thread.joinable())
                thread.join();
        }
    };
}
namespace Installer
{
    int unpacksFromFinishedFile()
    {
        return fileUnpacks.load();
    }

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

        // The app and pelko may both be asked for the same product: one waits for the other.
        const auto held = ProductLock::take (context.dataFolder, slug, context.shuttingDown, context.waitingForProduct);
        if (held == nullptr)
            return closing (context) ? LibraryOutcome::failure ("The download didn't finish. Try again.")
                                     : LibraryOutcome::failure ("Couldn't make room for the download on this computer.");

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
        const auto unpacked = workFolder.getChildFile ("unpacked");
        if (! unpacked.createDirectory())
            return LibraryOutcome::failure ("Couldn't make room for the download on this computer.");

        // The time-out counts from the download's end: before it, the unpack waits on the transfer.
        std::atomic<juce::uint32> downloadEndedAt { 0 };
        std::atomic<bool> damaged { false };
        UnpackFacts::Limits limits;
        limits.maxBytes = unpackLimit (context, workFolder);
        limits.maxEntries = unpackMaxEntries;
        // The archive and its unpack are written side by side: together they must leave the
        // disk its reserve, whatever the archive claims of its sizes.
        DiskRoom room (workFolder, context.diskReserveBytes);
        limits.keepGoing = [&context, &downloadEndedAt, &damaged, &room]
        {
            const auto ended = downloadEndedAt.load();
            return ! closing (context) && ! damaged.load() && room.left()
                && (ended == 0 || juce::Time::getMillisecondCounter() - ended < (juce::uint32) context.unpackTimeoutMs);
        };
        const auto noRoom = LibraryOutcome::failure ("Couldn't save the download on this computer.");

        StreamingUnpack streaming (context.shuttingDown, unpacked, limits);

        juce::String error, digest;
        const auto downloaded = downloadTo (context, url, archive, slug, error, digest, &streaming.pipe, &room);
        streaming.pipe.finish (downloaded);
        downloadEndedAt = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
        if (! downloaded)
            return room.hasRunOut() ? noRoom : LibraryOutcome::failure (error);

        context.progress (slug, "install", 100);

        // A checksum from the site that the archive does not match means a broken or altered
        // download, whatever its unpack made of it: none of it is placed, and the unpack stops
        // at once instead of finishing what the pipe still holds. Peers that send none keep
        // working.
        if (HubJson::has (reply, "sha256")
            && ! HubJson::text (HubJson::member (reply, "sha256")).equalsIgnoreCase (digest))
        {
            damaged = true;
            return LibraryOutcome::failure ("The download of " + product.title + " was damaged. Try again.");
        }

        streaming.wait();
        const auto unpackFailed = LibraryOutcome::failure ("Couldn't unpack " + product.title + ". Try again.");

        if (! room.left())
            return noRoom;

        if (streaming.result.outcome == UnpackFacts::Outcome::refused)
            return unpackFailed;

        // The stream could not be read to the end, or showed other entries than the central
        // directory holds (a zip's local headers carry no permissions and no links): the
        // finished file decides.
        if (streaming.result.outcome != UnpackFacts::Outcome::unpacked
            || ! InspectUnpack::sameAsFile (archive, streaming.result.entries, unpacked))
        {
            ++fileUnpacks;
            juce::Logger::writeToLog ("Install: " + slug + " unpacked from the finished file, "
                                      + (streaming.result.outcome == UnpackFacts::Outcome::unpacked
                                             ? "the stream showed other entries" : "the stream could not be read"));
            if (! unpacked.deleteRecursively (false) || ! unpacked.createDirectory()
                || InspectUnpack::fromFile (archive, unpacked, limits).outcome != UnpackFacts::Outcome::unpacked)
                return room.hasRunOut() ? noRoom : unpackFailed;
        }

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

        // What was placed, at which version: the scan's answer for bundles that state none.
        const auto version = HubJson::member (reply, "version");
        std::vector<juce::File> placed;
        for (const auto& move : moves)
            placed.push_back (move.destination);
        if (version.isString() && ! InstallReceipts::record (InstallReceipts::defaultFile(), placed, version.toString()))
            juce::Logger::writeToLog ("Install: " + slug + " placed, but its receipt could not be written");

        // Linux has no plug-in registration cache to restart: hosts rescan their folders.
        return LibraryOutcome::success (version);
    }
}
