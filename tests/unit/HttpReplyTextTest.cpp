// A reply's body becomes text only when it is clean UTF-8: a server's bytes never reach
// juce::String unchecked. The server is a loopback socket that answers one request.
#include "LoopbackServer.h"
#include "platform/HttpExchange.h"

#include <gtest/gtest.h>

namespace
{
    // Answers the first request with status 200 and `body`.
    struct OneReplyServer : LoopbackServer
    {
        explicit OneReplyServer (std::string body)
            : LoopbackServer ([body] (int client)
              {
                  sendAll (client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size())
                                       + "\r\nConnection: close\r\n\r\n" + body);
              })
        {
        }
    };
}

TEST (HttpReplyText, OnlyCleanUtf8BecomesText)
{
    struct Case { const char* name; std::string body; bool text; };
    const Case cases[] = {
        { "UTF-8", "{\"title\": \"caf\xc3\xa9\"}", true },
        { "cut in the middle of a character", "{\"title\": \"\xf0\x9f", false },
        { "not UTF-8 at all", "{\"title\": \"caf\xe9\"}", false },
        { "a NUL", std::string ("{\"a\": \"x\0y\"}", 13), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OneReplyServer server (c.body);
        ASSERT_GT (server.port, 0);
        HttpExchange::Request request;
        request.url = "http://127.0.0.1:" + juce::String (server.port) + "/reply";
        request.deadlineMs = 5000;
        const auto reply = HttpExchange::exchange (request);
        EXPECT_EQ (reply.outcome, HttpExchange::Outcome::complete);
        EXPECT_EQ (reply.status, 200);
        // Bad bytes do not make the exchange fail: outcome and status stay those of a good reply,
        // and only text is left empty.
        EXPECT_EQ (reply.text.toStdString(), c.text ? c.body : std::string());
    }
}
