// The update archive's download stops at the length the feed announced, whatever the server
// sends: the server is a loopback socket that keeps sending far past it.
#include "LoopbackServer.h"
#include "platform/update/UpdateDownload.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
    constexpr juce::int64 announced = 256 * 1024;
    // Far more than loopback sockets buffer between the two ends, so a client that hangs up at
    // the announced length is seen to do so before all of it is sent.
    constexpr juce::int64 sentAtMost = 64LL * 1024 * 1024;

    enum class Framing { chunked, untilClosed };

    // Sends up to sentAtMost bytes of body in 64 KiB pieces; `wholeSent` says whether it got
    // them all out before the client hung up.
    struct OverlongServer : LoopbackServer
    {
        std::atomic<bool> wholeSent { false };

        explicit OverlongServer (Framing framing)
            : LoopbackServer ([this, framing] (int client) { answer (client, framing); })
        {
        }

        void answer (int client, Framing framing)
        {
            const std::string piece (64 * 1024, 'x');
            const std::string chunkHead = juce::String::toHexString ((int) piece.size()).toStdString() + "\r\n";
            if (! sendAll (client, framing == Framing::chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                               : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
                return;
            for (juce::int64 sent = 0; sent < sentAtMost; sent += (juce::int64) piece.size())
                if (! sendAll (client, framing == Framing::chunked ? chunkHead + piece + "\r\n" : piece))
                    return;
            wholeSent = framing == Framing::untilClosed || sendAll (client, "0\r\n\r\n");
        }
    };
}

TEST (UpdateDownloadLength, AReplyRunningPastTheAnnouncedLengthIsStoppedThere)
{
    struct Case { const char* name; Framing framing; };
    const Case cases[] = {
        { "chunked, no length stated", Framing::chunked },
        { "no length stated, ended by closing", Framing::untilClosed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::TemporaryFile destination;
        double mostDone = 0.0;
        const std::atomic<bool> cancel { false };
        OverlongServer server (c.framing);
        ASSERT_GT (server.port, 0);
        const auto outcome = UpdateDownload::toFile ("http://127.0.0.1:" + juce::String (server.port) + "/pelko-hub.tar.gz",
                                                     destination.getFile(), announced,
                                                     [&mostDone] (double fraction) { mostDone = juce::jmax (mostDone, fraction); },
                                                     cancel);
        // The server's sends fail once the download has hung up.
        server.finish();
        EXPECT_FALSE (server.wholeSent.load()) << "the download read on past the announced length";
        EXPECT_EQ (outcome, UpdateDownload::Outcome::wrongLength);
        EXPECT_LE (mostDone, 1.0);
        EXPECT_FALSE (destination.getFile().exists());
    }
}
