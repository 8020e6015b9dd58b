// The archive transfer of an install: streamed to disk, hashed on the way, never held whole.
#include "library/Installer.h"

#include <sodium.h>

namespace
{
    constexpr int chunkBytes = 65536;
    constexpr int fileBufferBytes = 16384;
    constexpr int redirectsFollowed = 5;

    juce::String hex (const unsigned char* bytes, size_t size)
    {
        return juce::String::toHexString (bytes, (int) size, 0);
    }

    bool closing (const Installer::Context& context)
    {
        return context.shuttingDown != nullptr && context.shuttingDown->load();
    }
}

namespace Installer
{
    bool downloadTo (const Context& context, const juce::String& url, const juce::File& destination,
                     const juce::String& slug, juce::String& error, juce::String& sha256)
    {
        error = "The download didn't finish. Try again.";

        int status = 0;
        // The address is used exactly as the site signed it: its query is not re-encoded.
        const auto stream = juce::URL::createWithoutParsing (url).createInputStream (
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                .withConnectionTimeoutMs (context.connectTimeoutMs)
                .withNumRedirectsToFollow (redirectsFollowed)
                .withStatusCode (&status));

        // A status means the storage answered, then failed or went quiet before the first
        // byte (curl's low-speed time-out): that is an unfinished download, not being offline.
        if (stream == nullptr)
        {
            if (status == 0)
                error = "You're offline. Try again when you're connected.";
            return false;
        }

        if (status > 399)
            return false;

        destination.deleteFile();
        juce::FileOutputStream file (destination, fileBufferBytes);
        if (! file.openedOk())
        {
            error = "Couldn't save the download on this computer.";
            return false;
        }

        if (sodium_init() < 0)
            return false;

        crypto_hash_sha256_state hash;
        crypto_hash_sha256_init (&hash);

        const auto total = stream->getTotalLength();
        juce::HeapBlock<char> buffer (chunkBytes);
        juce::int64 received = 0;
        int lastPct = -1;   // the first chunk always reports, even when it is still 0 %

        if (closing (context))
            return false;

        for (;;)
        {
            const auto count = stream->read (buffer.get(), chunkBytes);
            if (count < 0)
                return false;

            if (count == 0)
            {
                file.flush();
                if (file.getStatus().failed())
                {
                    error = "Couldn't save the download on this computer.";
                    return false;
                }
                break;
            }

            if (! file.write (buffer.get(), (size_t) count))
            {
                error = "Couldn't save the download on this computer.";
                return false;
            }

            crypto_hash_sha256_update (&hash, reinterpret_cast<const unsigned char*> (buffer.get()), (unsigned long long) count);
            received += count;

            if (total >= 1)
            {
                const auto pct = (int) juce::jmin ((juce::int64) 100, received * 100 / total);
                if (pct != lastPct)
                {
                    context.progress (slug, "download", pct);
                    lastPct = pct;
                }
            }

            if (closing (context))
                return false;
        }

        // A stream that ended with an error reads as a short, clean end: the length decides.
        if (received <= 0 || (total >= 1 && received != total))
            return false;

        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final (&hash, digest);
        sha256 = hex (digest, sizeof (digest));
        return true;
    }
}
