// A reply's body becomes text only when it is clean UTF-8: a server's bytes never reach
// juce::String unchecked. The server is a loopback socket that answers one request.
#include "platform/HttpExchange.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Answers the first request on a loopback port with status 200 and `body`.
    struct OneReplyServer
    {
        // Stays -1 until a socket is made; the destructor shuts it down and closes it.
        int listener = -1;
        int port = 0;
        std::thread thread;

        // Binds with port 0, so the kernel picks a free port, and getsockname then tells which
        // one. If a step fails, port stays -1 and no thread starts; the test's ASSERT_GT on the
        // port turns that into a failure.
        explicit OneReplyServer (std::string body)
        {
            listener = socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || listen (listener, 1) != 0
                 || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
                return;
            port = ntohs (address.sin_port);
            // The thread outlives this constructor, so it takes its own copy of body; a reference
            // to the parameter would dangle.
            thread = std::thread ([this, body]
            {
                const int client = accept (listener, nullptr, nullptr);
                if (client < 0)
                    return;
                std::string request;
                char piece[4096];
                // The request may arrive in pieces: reading goes on until the blank line that ends
                // the headers, or until the client closes or the read fails.
                while (request.find ("\r\n\r\n") == std::string::npos)
                {
                    const auto n = recv (client, piece, sizeof piece, 0);
                    if (n <= 0)
                        break;
                    request.append (piece, (size_t) n);
                }
                const auto reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size())
                                   + "\r\nConnection: close\r\n\r\n" + body;
                send (client, reply.data(), reply.size(), MSG_NOSIGNAL);
                close (client);
            });
        }

        ~OneReplyServer()
        {
            // Wakes a thread still blocked in accept when no request came, so that the join can
            // return. The descriptor is closed only after the join, because the thread uses it
            // until then.
            shutdown (listener, SHUT_RDWR);
            if (thread.joinable())
                thread.join();
            close (listener);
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
