// The archive transfer of an install: streamed to disk, hashed on the way, never held whole.
//
// libcurl is driven directly: JUCE 7.0.5's curl stream (juce_curl_Network.cpp) keeps what curl
// hands it in one block and moves the remainder down after every read, so on a fast connection
// the copying cost more than the transfer (an eleventh of curl's speed over loopback). Back to
// juce::URL streams once a JUCE release reads without that copy.
//
// The digest is nettle's SHA-256, which uses the processor's SHA instructions where there are
// any: about five times libsodium's portable one here. It runs on a thread of its own beside
// the transfer (ArchiveDigest).
//
// The archive's pages are left in the page cache (no POSIX_FADV_DONTNEED): an unpack that has
// to fall back to the finished file reads them again right after.
#include "library/ArchiveDigest.h"
#include "platform/ArchivePipe.h"
#include "library/Installer.h"
#include "library/DiskRoom.h"
#include "platform/StreamFile.h"

#include <curl/curl.h>

namespace
{
    constexpr long curlBufferBytes = 256 * 1024;
    constexpr long redirectsFollowed = 5;
    constexpr long slowestBytesPerSecond = 100;   // below this for the time-out, the transfer is stalled
    // No plug-in archive comes near this; a storage that sends more is not sending one.
    constexpr juce::int64 downloadCeilingBytes = 4ll * 1024 * 1024 * 1024;

    bool closing (const Installer::Context& context)
    {
        return context.shuttingDown != nullptr && context.shuttingDown->load();
    }

    // What curl's callbacks write into, on the install thread.
    struct Transfer
    {
        const Installer::Context& context;
        const juce::String& slug;
        StreamFile& file;
        ArchiveDigest& digest;
        ArchivePipe* unpackFeed;
        DiskRoom* room;
        CURL* curl = nullptr;
        juce::int64 total = -1;       // the stated length, once the headers are in
        juce::int64 received = 0;
        juce::int64 limit = downloadCeilingBytes;
        int lastPct = -1;             // the first piece always reports, even when it is still 0 %
        bool writeFailed = false;
        bool tooLarge = false;

        size_t take (const char* data, size_t size)
        {
            if (closing (context))
                return 0;

            if (received == 0)
            {
                curl_off_t length = -1;
                if (curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                    total = (juce::int64) length;
            }

            if (total > limit || received + (juce::int64) size > limit)
            {
                tooLarge = true;
                return 0;
            }

            if ((room != nullptr && ! room->left()) || ! file.write (data, size))
            {
                writeFailed = true;
                return 0;
            }

            digest.add (data, size);
            if (unpackFeed != nullptr)
                unpackFeed->write (data, size);
            received += (juce::int64) size;
            if (context.received)
                context.received (slug, received, total);

            if (total >= 1)
            {
                const auto pct = (int) juce::jmin ((juce::int64) 100, received * 100 / total);
                if (pct != lastPct)
                {
                    context.progress (slug, "download", pct);
                    lastPct = pct;
                }
            }

            return size;
        }

        static size_t write (char* data, size_t size, size_t count, void* self)
        {
            return static_cast<Transfer*> (self)->take (data, size * count);
        }

        // Called about once a second even while nothing arrives, so closing is seen in a stall too.
        static int stillWanted (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            return closing (static_cast<Transfer*> (self)->context) ? 1 : 0;
        }
    };

    struct EasyHandle
    {
        CURL* curl = curl_easy_init();
        ~EasyHandle() { if (curl != nullptr) curl_easy_cleanup (curl); }
    };
}

namespace Installer
{
    bool downloadTo (const Context& context, const juce::String& url, const juce::File& destination,
                     const juce::String& slug, juce::String& error, juce::String& sha256,
                     ArchivePipe* unpackFeed, DiskRoom* room)
    {
        error = "The download didn't finish. Try again.";

        if (closing (context))
            return false;

        destination.deleteFile();
        StreamFile file (destination);
        if (! file.openedOk())
        {
            error = "Couldn't save the download on this computer.";
            return false;
        }

        const EasyHandle easy;
        if (easy.curl == nullptr)
            return false;

        ArchiveDigest digest;
        Transfer transfer { context, slug, file, digest, unpackFeed, room, easy.curl };
        if (context.downloadLimitBytes > 0)
            transfer.limit = context.downloadLimitBytes;

        const auto timeoutSeconds = (long) (context.connectTimeoutMs + 999) / 1000;
        auto* curl = easy.curl;
        // The address is used exactly as the site signed it: its query is not re-encoded.
        curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // An archive asked for over https never comes from plain http, redirected or not.
        curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, url.startsWithIgnoreCase ("https:") ? "https" : "http,https");
        curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (curl, CURLOPT_MAXREDIRS, redirectsFollowed);
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) context.connectTimeoutMs);
        curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, slowestBytesPerSecond);
        curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
        curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, curlBufferBytes);
        curl_easy_setopt (curl, CURLOPT_FAILONERROR, 1L);   // an error page is never saved as the archive
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, Transfer::write);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, Transfer::stillWanted);
        curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);

        const auto result = curl_easy_perform (curl);

        long status = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

        if (transfer.tooLarge)
        {
            error = "Couldn't get the download. Try again.";
            return false;
        }

        if (transfer.writeFailed)
        {
            error = "Couldn't save the download on this computer.";
            return false;
        }

        // No answer at all is being offline. A status means the storage answered, then failed or
        // went quiet (the low-speed time-out): that is an unfinished download.
        if (result != CURLE_OK)
        {
            if (status == 0 && transfer.received == 0 && result != CURLE_ABORTED_BY_CALLBACK)
                error = "You're offline. Try again when you're connected.";
            return false;
        }

        if (! file.close())
        {
            error = "Couldn't save the download on this computer.";
            return false;
        }

        // A transfer that ended early reads as a clean end to some servers: the length decides.
        if (transfer.received <= 0 || (transfer.total >= 1 && transfer.received != transfer.total))
            return false;

        sha256 = digest.finish();
        return true;
    }
}
