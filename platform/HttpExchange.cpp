/*
 * Performs one blocking GET or POST on a fresh curl handle and sorts the result into an Outcome.
 * While curl_easy_perform runs, curl calls back into a Transfer on this stack frame: one callback
 * gathers the body under the cap, the other polls the cancel flag. The Transfer also remembers why
 * it stopped, since curl's result code alone does not tell.
 */
#include "platform/HttpExchange.h"
#include "platform/BoundedRead.h"
#include "platform/HubVersion.h"

#include <curl/curl.h>

namespace
{
    struct Transfer
    {
        // A reference, not a copy: the caller's request must stay alive until exchange returns.
        const HttpExchange::Request& request;
        std::string received;
        bool tooLarge = false;

        static size_t write (char* data, size_t size, size_t count, void* self)
        {
            auto& transfer = *static_cast<Transfer*> (self);
            const auto bytes = size * count;

            // Checked before appending, so received never exceeds the cap. With a cap of 10 and 8
            // bytes held, a piece of 4 would make 12 and is refused whole.
            if (transfer.received.size() + bytes > transfer.request.maxReplyBytes)
            {
                transfer.tooLarge = true;
                return 0;   // ends the transfer with CURLE_WRITE_ERROR
            }

            transfer.received.append (data, bytes);
            return bytes;
        }

        // Called often while data flows and about once a second while the line is quiet.
        static int progress (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            const auto* flag = static_cast<Transfer*> (self)->request.cancelled;
            // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK, which exchange
            // turns into Outcome::cancelled.
            return flag != nullptr && flag->load() ? 1 : 0;
        }
    };

    bool isCancelled (const HttpExchange::Request& request)
    {
        return request.cancelled != nullptr && request.cancelled->load();
    }
}

namespace HttpExchange
{
    Reply exchange (const Request& request)
    {
        Reply reply;
        // A request cancelled beforehand never opens a connection.
        if (isCancelled (request))
        {
            reply.outcome = Outcome::cancelled;
            return reply;
        }

        CURL* curl = curl_easy_init();
        // The reply still holds its default outcome, noReply.
        if (curl == nullptr)
            return reply;

        Transfer transfer { request, {} };

        curl_slist* headers = nullptr;
        for (const auto& line : request.headers)
            headers = curl_slist_append (headers, line.toRawUTF8());
        // curl would otherwise wait for a "100 Continue" before sending a larger body.
        headers = curl_slist_append (headers, "Expect:");

        curl_easy_setopt (curl, CURLOPT_URL, request.url.toRawUTF8());
        curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for its time-outs, which would not suit several worker
        // threads.
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        // curl keeps only the pointer to this list, so it is freed after the transfer.
        curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
        const std::string userAgent = std::string ("PelkoHub/") + HubVersion::current();
        curl_easy_setopt (curl, CURLOPT_USERAGENT, userAgent.c_str());
        curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) request.deadlineMs);
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
        curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);
        // curl leaves the progress callback uncalled unless this is 0; cancelling depends on it.
        curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);

        if (request.post)
        {
            curl_easy_setopt (curl, CURLOPT_POST, 1L);
            // curl does not copy the body either. The explicit size below lets it contain NUL
            // bytes.
            curl_easy_setopt (curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
        }

        const auto result = curl_easy_perform (curl);

        long status = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

        // An HTTP error is still a complete exchange: a 404 arrives here with status 404.
        if (result == CURLE_OK)
        {
            reply.outcome = Outcome::complete;
            reply.status = (int) status;
            // A server's bytes become text only as clean UTF-8: JUCE's conversion reads past
            // the end of a damaged sequence.
            if (BoundedRead::isCleanUtf8 (transfer.received.data(), transfer.received.size()))
                reply.text = juce::String::fromUTF8 (transfer.received.data(), (int) transfer.received.size());
        }
        else if (transfer.tooLarge)
        {
            // Tested through the flag because CURLE_WRITE_ERROR does not say that the cap was the
            // cause. Any result matched by no branch stays noReply.
            reply.outcome = Outcome::tooLarge;
            reply.status = (int) status;
        }
        else if (result == CURLE_OPERATION_TIMEDOUT)
        {
            reply.outcome = Outcome::timedOut;
        }
        else if (result == CURLE_ABORTED_BY_CALLBACK)
        {
            reply.outcome = Outcome::cancelled;
        }

        curl_slist_free_all (headers);
        curl_easy_cleanup (curl);
        return reply;
    }
}
