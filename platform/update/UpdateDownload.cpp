// libcurl directly, as the plug-in downloads do: the transfer streams to disk and can be stopped
// the moment it goes past the length the feed announced.
#include "platform/update/UpdateDownload.h"

#include <curl/curl.h>

namespace
{
    // Both transfers share these limits through common. A connection below 100 bytes a second for
    // 30 seconds ends with CURLE_OPERATION_TIMEDOUT; toFile sets no limit on the total time, so a
    // slow download that keeps moving may take as long as it needs.
    constexpr long connectTimeoutSeconds = 15;
    constexpr long slowestBytesPerSecond = 100;
    constexpr long stallSeconds = 30;

    // Owns the handle, so every return path cleans it up. curl_easy_init can give null; both
    // callers test for that before setting any option.
    struct Easy
    {
        CURL* curl = curl_easy_init();
        ~Easy() { if (curl != nullptr) curl_easy_cleanup (curl); }
    };

    void common (CURL* curl, const juce::String& url)
    {
        curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 5L);
        // Keeps a redirect from leading to another scheme, such as file.
        curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Transfers run on worker threads, where libcurl must not use signals for its timeouts.
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
        curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, slowestBytesPerSecond);
        curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
        curl_easy_setopt (curl, CURLOPT_USERAGENT, "PelkoHub-Updater");
    }

    struct TextSink
    {
        const std::atomic<bool>& stop;
        juce::MemoryOutputStream out;
        // Returning fewer bytes than were offered makes libcurl end the transfer with an error, so
        // an oversized feed gives fetchText nothing rather than a shortened text.
        static size_t write (char* data, size_t size, size_t count, void* self)
        {
            auto& sink = *static_cast<TextSink*> (self);
            // A feed is small; anything this large is not one.
            if (sink.stop.load() || sink.out.getDataSize() + size * count > 4 * 1024 * 1024)
                return 0;
            sink.out.write (data, size * count);
            return size * count;
        }

        // libcurl asks about once a second even while nothing arrives.
        static int stillWanted (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            // Any value but zero makes libcurl abort the transfer.
            return static_cast<TextSink*> (self)->stop.load() ? 1 : 0;
        }
    };

    // Writes the reply to disk while counting it against the announced length. libcurl reports
    // every refused block as the same write error, so the two flags keep the reason for toFile to
    // read afterwards.
    struct FileSink
    {
        juce::FileOutputStream& file;
        CURL* curl;
        // Above zero, as toFile has checked: take divides by it.
        juce::int64 expected;
        const std::function<void (double)>& progress;
        const std::atomic<bool>& cancel;
        juce::int64 received = 0;
        bool tooLong = false;
        bool statedOtherLength = false;
        // Below zero by enough that the first block is reported however small it is.
        double lastReported = -1.0;

        size_t take (const char* data, size_t size)
        {
            if (cancel.load())
                return 0;

            // Asked at the first block, when the reply's headers are in and nothing is written
            // yet. With 1000 expected and 1200 stated, no byte reaches the disk. A reply that
            // states no length gives -1 and is held to the count below instead.
            if (received == 0)
            {
                curl_off_t stated = -1;
                if (curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated) == CURLE_OK
                     && stated >= 0 && (juce::int64) stated != expected)
                {
                    statedOtherLength = true;
                    return 0;
                }
            }

            // Tested before the write, so the file never grows past the expected length: at 900 of
            // 1000 bytes, a block of 200 is refused whole and the file stays at 900.
            if (received + (juce::int64) size > expected)
            {
                tooLong = true;
                return 0;
            }

            if (! file.write (data, size))
                return 0;

            received += (juce::int64) size;
            const double done = (double) received / (double) expected;
            // At least a hundredth between reports keeps small blocks from flooding the receiver;
            // the last byte is reported regardless, so a full download ends on 1.0.
            if (progress && (done - lastReported >= 0.01 || received == expected))
            {
                progress (done);
                lastReported = done;
            }
            return size;
        }

        static size_t write (char* data, size_t size, size_t count, void* self)
        {
            return static_cast<FileSink*> (self)->take (data, size * count);
        }

        static int stillWanted (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            return static_cast<FileSink*> (self)->cancel.load() ? 1 : 0;
        }
    };
}

namespace UpdateDownload
{
    // The time limit covers the whole request, connecting and redirects included. Without
    // CURLOPT_FAILONERROR an error page is received like any reply, and the status test below
    // drops it.
    std::optional<std::string> fetchText (const juce::String& url, int timeoutMs, const std::atomic<bool>& stop)
    {
        Easy easy;
        if (easy.curl == nullptr)
            return std::nullopt;

        TextSink sink { stop, {} };
        common (easy.curl, url);
        curl_easy_setopt (easy.curl, CURLOPT_TIMEOUT_MS, (long) timeoutMs);
        curl_easy_setopt (easy.curl, CURLOPT_WRITEFUNCTION, &TextSink::write);
        curl_easy_setopt (easy.curl, CURLOPT_WRITEDATA, &sink);
        // libcurl leaves the progress callback uncalled unless this is switched off, and `stop`
        // would then go unseen while no data arrives.
        curl_easy_setopt (easy.curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt (easy.curl, CURLOPT_XFERINFOFUNCTION, &TextSink::stillWanted);
        curl_easy_setopt (easy.curl, CURLOPT_XFERINFODATA, &sink);

        long status = 0;
        if (curl_easy_perform (easy.curl) != CURLE_OK
             || curl_easy_getinfo (easy.curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            return std::nullopt;

        return std::string (static_cast<const char*> (sink.out.getData()), sink.out.getDataSize());
    }

    Outcome toFile (const juce::String& url, const juce::File& destination, juce::int64 expectedLength,
                    const std::function<void (double)>& progress, const std::atomic<bool>& cancel)
    {
        // FileOutputStream appends to an existing file, so old bytes would end up in front of the
        // new ones.
        destination.deleteFile();
        if (expectedLength > maxArchiveBytes)
            return Outcome::wrongLength;

        Outcome outcome = Outcome::failed;
        {
            juce::FileOutputStream file (destination);
            Easy easy;
            if (! file.openedOk() || easy.curl == nullptr || expectedLength <= 0)
            {
                destination.deleteFile();
                return Outcome::failed;
            }

            FileSink sink { file, easy.curl, expectedLength, progress, cancel };
            common (easy.curl, url);
            // A status of 400 or above becomes a failure here, so an error page is not measured as
            // if it were the archive.
            curl_easy_setopt (easy.curl, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt (easy.curl, CURLOPT_WRITEFUNCTION, &FileSink::write);
            curl_easy_setopt (easy.curl, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt (easy.curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt (easy.curl, CURLOPT_XFERINFOFUNCTION, &FileSink::stillWanted);
            curl_easy_setopt (easy.curl, CURLOPT_XFERINFODATA, &sink);

            const auto result = curl_easy_perform (easy.curl);
            // The stream buffers its writes; flushing first lets a disk error in the last bytes
            // show in the status.
            file.flush();
            const bool written = file.getStatus().wasOk();

            // The order matters: a cancel and a length refusal both surface as a libcurl error, so
            // they are told apart before `result` is read. An empty body never reaches take, which
            // is why the count is compared even after CURLE_OK.
            if (cancel.load())
                outcome = Outcome::cancelled;
            else if (sink.tooLong || sink.statedOtherLength)
                outcome = Outcome::wrongLength;
            else if (result == CURLE_OK && written)
                outcome = sink.received == expectedLength ? Outcome::complete : Outcome::wrongLength;
            else if (result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR || result == CURLE_OPERATION_TIMEDOUT
                      || result == CURLE_GOT_NOTHING)
                outcome = Outcome::cutShort;
            else
                outcome = Outcome::failed;
        }

        // Done after the block above has closed the stream.
        if (outcome != Outcome::complete)
            destination.deleteFile();
        return outcome;
    }
}
