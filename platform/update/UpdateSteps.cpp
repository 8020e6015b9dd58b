/*
 * Carries out the two halves of an update: check turns the feed into an answer for the user, and
 * install takes one item from its address to the version in use. install is a row of gates in a
 * fixed order, cheapest first, and each failure returns at once with its message. The archive must
 * pass the signature check before it is handed to SelfInstall, and makeCurrent comes last because
 * it is the step that switches versions. The stop flag is handed down to the slow calls and tested
 * again between them.
 */
#include "platform/update/UpdateSteps.h"
#include "platform/update/UpdateDownload.h"
#include "platform/update/UpdateSignature.h"

#include <sys/statvfs.h>

namespace
{
    constexpr int feedTimeoutMs = 30000;
    // Room kept beyond the archive's own size. The space test and the figure shown to the user
    // both add it, so they agree.
    constexpr juce::int64 spareBytes = 16 * 1024 * 1024;
    // Starts with a space because it follows a sentence. The text before it has to be a
    // juce::String, since two plain char pointers can't be added.
    constexpr const char* unchanged = " Nothing was changed.";

    // A negative result means the free space is unknown; install then goes ahead instead of
    // refusing.
    juce::int64 bytesFreeFor (const juce::File& folder)
    {
        struct statvfs info {};
        if (statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return -1;
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are
        // widened before multiplying so that the product is 64-bit.
        return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
    }

    // The download goes wherever this function returns, whatever the outcome.
    struct DeletedOnExit
    {
        juce::File file;
        ~DeletedOnExit() { file.deleteFile(); }
    };
}

namespace UpdateSteps
{
    Found check (const juce::String& feedUrl, const juce::String& currentVersion, const juce::String& installedVersion,
                 const std::atomic<bool>& stop)
    {
        // The kind starts as failed, so the early returns need only a message.
        Found found;
        const auto text = UpdateDownload::fetchText (feedUrl, feedTimeoutMs, stop);
        if (! text)
        {
            found.message = "Couldn't reach the update server. Check your connection and try again.";
            return found;
        }

        const auto items = UpdateFeed::parse (*text);
        if (! items)
        {
            found.message = "The update information from the server couldn't be read. Try again later.";
            return found;
        }

        // The feed is measured against the newer of the two versions. Running 1.2 with 1.3
        // installed, a feed that ends at 1.3 gives newerInstalled, while one offering 1.4 gives
        // newer.
        const bool installedIsNewer = installedVersion.isNotEmpty()
                                      && UpdateFeed::compareVersions (installedVersion, currentVersion) > 0;
        if (auto newest = UpdateFeed::newestAfter (*items, installedIsNewer ? installedVersion : currentVersion))
        {
            found.kind = Found::Kind::newer;
            found.item = *newest;
        }
        else if (installedIsNewer)
        {
            found.kind = Found::Kind::newerInstalled;
            found.installed = installedVersion;
        }
        else
        {
            found.kind = Found::Kind::upToDate;
        }
        return found;
    }

    Installed install (const SelfInstall::Layout& layout, const UpdateFeed::Item& item, const juce::String& currentVersion,
                       const juce::String& publicKey, const juce::File& workFolder,
                       const std::function<void (double)>& progress, const std::atomic<bool>& stop)
    {
        Installed result;
        // toFile would refuse this size too, but as wrongLength, whose message would mislead here.
        // The cap also keeps the sums below from overflowing.
        if (item.length > UpdateDownload::maxArchiveBytes)
        {
            result.message = juce::String ("The update server announced a download larger than any update of Pelko Hub, "
                                           "so it wasn't downloaded.") + unchanged;
            return result;
        }

        if (! workFolder.createDirectory())
        {
            result.message = juce::String ("Couldn't save the download on this computer.") + unchanged;
            return result;
        }

        const auto archive = workFolder.getChildFile ("pelko-hub-update.tar.gz");
        // From here on, every return deletes the archive, including those before the download has
        // begun.
        const DeletedOnExit download { archive };
        archive.deleteFile();   // an earlier download's, which would count against the space

        if (const auto free = bytesFreeFor (workFolder); free >= 0 && free < item.length + spareBytes)
        {
            // Rounds up, so the figure is never too small: 50,000,000 bytes plus the spare
            // 16,777,216 make 63.7 units of 1,048,576, shown as 64.
            const auto megabytes = (item.length + spareBytes + 1024 * 1024 - 1) / (1024 * 1024);
            result.message = "There isn't enough free space on this computer for the update (it needs "
                             + juce::String (megabytes) + " MB)." + unchanged;
            return result;
        }

        const auto outcome = UpdateDownload::toFile (item.url, archive, item.length, progress, stop);

        // Only complete goes on past the switch. With no default case, a compiler can warn when
        // Outcome gains a value that isn't handled.
        switch (outcome)
        {
            case UpdateDownload::Outcome::complete:
                break;
            case UpdateDownload::Outcome::cutShort:
                result.message = juce::String ("The download didn't finish.") + unchanged + " Try again.";
                return result;
            case UpdateDownload::Outcome::wrongLength:
                result.message = juce::String ("The download isn't the size the update server announced, so it wasn't installed.") + unchanged;
                return result;
            case UpdateDownload::Outcome::cancelled:
                result.message = juce::String ("The update was cancelled.") + unchanged;
                return result;
            case UpdateDownload::Outcome::failed:
                result.message = juce::String ("Couldn't download the update.") + unchanged + " Try again.";
                return result;
        }

        // The flag may have been set after the last byte arrived, when toFile could no longer
        // report it. Testing here saves checking a whole archive nobody wants.
        if (stop.load())
        {
            result.message = juce::String ("The update was cancelled.") + unchanged;
            return result;
        }

        const bool signedByUs = UpdateSignature::fileIsSignedBy (archive, item.signature, publicKey);
        if (! signedByUs)
        {
            result.message = juce::String ("The download isn't signed by Pelko Audio, so it wasn't installed.") + unchanged;
            return result;
        }

        juce::String error;
        const bool staged = SelfInstall::stage (layout, archive, item.version, currentVersion, stop, error);
        // Done with whether staging worked or not. The guard's second deletion at return finds
        // nothing and does no harm.
        archive.deleteFile();
        if (! staged)
        {
            result.message = error;
            return result;
        }

        // The last point at which a stop counts: when it is set, makeCurrent isn't called. Once
        // makeCurrent has succeeded, the result is ok even if a stop arrives later.
        if (stop.load() || ! SelfInstall::makeCurrent (layout, item.version))
        {
            // The unpacked tree is not in use; the next start clears it away.
            result.message = juce::String ("The update couldn't be put in place.") + unchanged + " Try again.";
            return result;
        }

        result.ok = true;
        return result;
    }
}
