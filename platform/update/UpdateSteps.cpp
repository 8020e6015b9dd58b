#include "platform/update/UpdateSteps.h"
#include "platform/update/UpdateDownload.h"
#include "platform/update/UpdateSignature.h"

namespace
{
    constexpr int feedTimeoutMs = 30000;
    constexpr const char* unchanged = " Nothing was changed.";
}

namespace UpdateSteps
{
    Found check (const juce::String& feedUrl, const juce::String& currentVersion)
    {
        Found found;
        const auto text = UpdateDownload::fetchText (feedUrl, feedTimeoutMs);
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

        if (auto newest = UpdateFeed::newestAfter (*items, currentVersion))
        {
            found.kind = Found::Kind::newer;
            found.item = *newest;
        }
        else
        {
            found.kind = Found::Kind::upToDate;
        }
        return found;
    }

    Installed install (const SelfInstall::Layout& layout, const UpdateFeed::Item& item,
                       const juce::String& publicKey, const juce::File& workFolder,
                       const std::function<void (double)>& progress, const std::atomic<bool>& cancel)
    {
        Installed result;
        if (! workFolder.createDirectory())
        {
            result.message = juce::String ("Couldn't save the download on this computer.") + unchanged;
            return result;
        }

        const auto archive = workFolder.getChildFile ("pelko-hub-update.tar.gz");
        const auto outcome = UpdateDownload::toFile (item.url, archive, item.length, progress, cancel);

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

        const bool signedByUs = UpdateSignature::fileIsSignedBy (archive, item.signature, publicKey);
        if (! signedByUs)
        {
            archive.deleteFile();
            result.message = juce::String ("The download isn't signed by Pelko Audio, so it wasn't installed.") + unchanged;
            return result;
        }

        juce::String error;
        const bool staged = SelfInstall::stage (layout, archive, item.version, error);
        archive.deleteFile();
        if (! staged)
        {
            result.message = error;
            return result;
        }

        if (cancel.load() || ! SelfInstall::makeCurrent (layout, item.version))
        {
            // The unpacked tree is not in use; the next start clears it away.
            result.message = juce::String ("The update couldn't be put in place.") + unchanged + " Try again.";
            return result;
        }

        result.ok = true;
        return result;
    }
}
