#include "platform/webhost/WebHostFrame.h"
#include "platform/webhost/BridgeOrigin.h"

#include <gtest/gtest.h>

TEST (WebHostFrame, RoundTripsFramesSplitAnywhere)
{
    const webhost::Frame frames[] = {
        { "resource", 42, 1, std::string ("text/html\0<p>hi</p>", 19) },
        { "ready", 0x7fffffffffLL, 0, {} },
        { "policy", -1, 1, "https://example.test/é" },
    };

    std::string wire;
    for (const auto& f : frames)
        wire += *webhost::encode (f);

    // Feed the stream one byte at a time: frames come out whole and in order.
    std::string buffer;
    size_t next = 0;
    for (char c : wire)
    {
        buffer.push_back (c);
        bool broken = false;
        while (auto f = webhost::decode (buffer, broken))
        {
            ASSERT_LT (next, std::size (frames));
            EXPECT_EQ (f->type, frames[next].type);
            EXPECT_EQ (f->id, frames[next].id);
            EXPECT_EQ (f->flag, frames[next].flag);
            EXPECT_EQ (f->body, frames[next].body);
            ++next;
        }
        ASSERT_FALSE (broken);
    }
    EXPECT_EQ (next, std::size (frames));
    EXPECT_TRUE (buffer.empty());
}

TEST (WebHostFrame, ImpossibleLengthsAreBroken)
{
    for (std::string bad : { std::string ("\x05\0\0\0", 4) + "xxxxx",              // shorter than a header
                             std::string ("\xff\xff\xff\xff", 4),                   // beyond the limit
                             std::string ("\x0d\0\0\0\xff", 5) + std::string (12, 'x') })  // type longer than frame
    {
        bool broken = false;
        EXPECT_FALSE (webhost::decode (bad, broken).has_value());
        EXPECT_TRUE (broken);
    }
}

TEST (WebHostFrame, AFrameLargerThanTheLimitIsRefusedWhenEncoding)
{
    // The largest body that fits: the whole frame is exactly maxFrameBytes and decodes.
    const std::string type = "eval";
    const size_t largest = webhost::maxFrameBytes - (1 + type.size() + 12);

    auto wire = webhost::encode ({ type, 1, 0, std::string (largest, 'x') });
    ASSERT_TRUE (wire.has_value());
    bool broken = false;
    const auto back = webhost::decode (*wire, broken);
    EXPECT_FALSE (broken);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->body.size(), largest);

    // One byte more would make the peer drop the connection: it is never encoded.
    EXPECT_FALSE (webhost::encode ({ type, 1, 0, std::string (largest + 1, 'x') }).has_value());
}

TEST (BridgeOrigin, OnlyPagesUnderAKnownProviderRoot)
{
    const std::string root = "juce://juce.backend/";
    struct Case { const char* url; const char* root; bool allowed; };
    const Case cases[] = {
        { "juce://juce.backend/", "juce://juce.backend/", true },
        { "juce://juce.backend/index.html#x", "juce://juce.backend/", true },
        { "juce://juce.backend.evil/", "juce://juce.backend/", false },
        { "juce://juce.backend", "juce://juce.backend/", false },
        { "https://pelko.example/", "juce://juce.backend/", false },
        { "about:blank", "juce://juce.backend/", false },
        // No root named yet: nothing, not everything.
        { "juce://juce.backend/", "", false },
        { "https://pelko.example/", "", false },
        { "", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (webhost::mayUseBridge (c.url, c.root), c.allowed) << c.url << " under '" << c.root << "'";
}
