#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

// One bounded HTTP exchange with the account service or the site, through libcurl: the reply
// is read in pieces up to a byte cap, the whole exchange has a deadline, and a flag set from
// any thread ends it within about a second. Redirects are never followed: curl would send a
// POST's body (a password, a refresh token) and our headers (the API key) again to wherever a
// 307 or 308 points, https to http included.
//
// libcurl is driven directly because JUCE 7.0.5's WebInputStream::read waits until the whole
// count asked for has arrived and knows no overall deadline (juce_curl_Network.cpp), so a
// reply trickling in at 100 bytes a second held its caller for ever.
//
// Threads: exchange blocks for the whole exchange; worker threads only. Any number may run at
// once, each on its own connection.
namespace HttpExchange
{
    struct Request
    {
        juce::String url;               // sent as given, query included
        bool post = false;              // POST with `body`; GET without one otherwise
        juce::StringArray headers;      // "Name: value" lines
        std::string body;
        int connectTimeoutMs = 15000;
        int deadlineMs = 30000;         // the whole exchange, connection included
        size_t maxReplyBytes = 8 * 1024 * 1024;
        const std::atomic<bool>* cancelled = nullptr;   // ends the exchange when it becomes true
    };

    enum class Outcome { complete, noReply, tooLarge, timedOut, cancelled };

    struct Reply
    {
        Outcome outcome = Outcome::noReply;
        int status = 0;       // the HTTP status; 0 unless the reply was complete or too large
        juce::String text;    // the whole body when complete and clean UTF-8 (no NUL); empty otherwise
    };

    Reply exchange (const Request& request);
}
