// The self-updater's rules that need no window or server: the key rule that turns updates off,
// version order, reading the feed, and the signature check of a downloaded archive.
#include "platform/update/PelkoUpdater.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/UpdateSignature.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace
{
    juce::String base64 (const unsigned char* bytes, size_t size)
    {
        std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        return juce::String (text.c_str());
    }

    const char* feedWithTwoItems = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Pelko Hub</title>
<item>
  <title>Pelko Hub 1.3.0</title>
  <sparkle:version>1.3.0</sparkle:version>
  <sparkle:shortVersionString>1.3</sparkle:shortVersionString>
  <description>Faster installs &amp; a &lt;b&gt;new&lt;/b&gt; store.</description>
  <enclosure url="http://127.0.0.1:1/hub/download/pelko-hub-1.3.0.tar.gz" length="1234567" type="application/gzip"
             sparkle:edSignature="c2lnbmF0dXJl"/>
</item>
<item>
  <sparkle:version>1.2.5</sparkle:version>
  <enclosure url="http://127.0.0.1:1/hub/download/pelko-hub-1.2.5.tar.gz" length="99" sparkle:edSignature="eA=="/>
</item>
<item><sparkle:version>9.0.0</sparkle:version><enclosure url="http://x/no-signature" length="5"/></item>
<item><sparkle:version>9.0.1</sparkle:version><enclosure url="http://x/bad-length" length="-5" sparkle:edSignature="eA=="/></item>
<item><sparkle:version>9.0.2</sparkle:version></item>
</channel></rss>)";
}

TEST (UpdateKeyRule, MissingShortAndPlaceholderKeysTurnUpdatesOff)
{
    struct Case { juce::String key; bool on; };
    const Case cases[] = {
        { {}, false },
        { juce::String::repeatedString ("k", 39), false },
        { juce::String::repeatedString ("k", 40), true },
        { "lEGg8zf0Y3Y7QFoxNw0lqNlvUDkoC0HoUuWgXJGjD4E=", true },
        { "REPLACE" + juce::String::repeatedString ("k", 60), false },
        { "REPLACE", false },
        { "replace" + juce::String::repeatedString ("k", 40), true },   // the rule is case-sensitive
    };

    for (const auto& c : cases)
        EXPECT_EQ (PelkoUpdater::keyTurnsUpdatesOn (c.key), c.on) << c.key;
}

TEST (UpdateVersions, CompareNumberByNumber)
{
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        { "1.2.1", "1.2.0", 1 },   { "1.2.0", "1.2.1", -1 }, { "1.2", "1.2.0", 0 },
        { "1.10", "1.9", 1 },      { "2.0", "1.99.99", 1 },  { "1.2.0", "1.2.0", 0 },
        { "1.2.1b1", "1.2.1", -1 }, { "1.2.1b1", "1.2.0", 1 }, { " 1.3 ", "1.2", 1 },
    };

    for (const auto& c : cases)
    {
        const int got = UpdateFeed::compareVersions (c.a, c.b);
        EXPECT_EQ ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (UpdateFeedParse, ReadsUsableItemsAndSkipsIncompleteOnes)
{
    const auto items = UpdateFeed::parse (feedWithTwoItems);
    ASSERT_TRUE (items.has_value());
    ASSERT_EQ (items->size(), 2u);

    const auto& first = (*items)[0];
    EXPECT_EQ (first.version, "1.3.0");
    EXPECT_EQ (first.shortVersion, "1.3");
    EXPECT_EQ (first.notes, "Faster installs & a <b>new</b> store.");
    EXPECT_EQ (first.url, "http://127.0.0.1:1/hub/download/pelko-hub-1.3.0.tar.gz");
    EXPECT_EQ (first.length, 1234567);
    EXPECT_EQ (first.signature, "c2lnbmF0dXJl");
    // Without a short version the version is what is shown.
    EXPECT_EQ ((*items)[1].shortVersion, "1.2.5");

    const auto newest = UpdateFeed::newestAfter (*items, "1.2.0");
    ASSERT_TRUE (newest.has_value());
    EXPECT_EQ (newest->version, "1.3.0");
    EXPECT_EQ (UpdateFeed::newestAfter (*items, "1.2.9")->version, "1.3.0");
    EXPECT_FALSE (UpdateFeed::newestAfter (*items, "1.3.0").has_value());
    EXPECT_FALSE (UpdateFeed::newestAfter (*items, "2.0").has_value());
}

TEST (UpdateFeedParse, AnythingButAnRssDocumentIsNoFeed)
{
    for (const char* text : { "", "not xml at all", "<html><body>Service unavailable</body></html>",
                              "<?xml version=\"1.0\"?><rss><channel><item>", "{\"version\": \"9.9.9\"}" })
        EXPECT_FALSE (UpdateFeed::parse (text).has_value()) << text;

    // An RSS document without items is a feed with nothing new in it.
    const auto empty = UpdateFeed::parse ("<rss version=\"2.0\"><channel><title>x</title></channel></rss>");
    ASSERT_TRUE (empty.has_value());
    EXPECT_TRUE (empty->empty());
}

TEST (UpdateSignatureCheck, AcceptsOnlyTheSignedBytesUnderTheRightKey)
{
    ASSERT_GE (sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair (pk, sk);
    crypto_sign_keypair (otherPk, otherSk);

    const juce::TemporaryFile temp;
    juce::MemoryBlock bytes;
    for (int i = 0; i < 100000; ++i)
        bytes.append (&i, 1);
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));

    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached (sig, nullptr, static_cast<const unsigned char*> (bytes.getData()), bytes.getSize(), sk);
    const auto signature = base64 (sig, sizeof sig);
    const auto key = base64 (pk, sizeof pk);

    EXPECT_TRUE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, key));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, base64 (otherPk, sizeof otherPk)));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), "not base64!", key));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, juce::String::repeatedString ("k", 44)));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile().getSiblingFile ("missing"), signature, key));

    // One byte changed anywhere, or one byte missing at the end, breaks it.
    static_cast<unsigned char*> (bytes.getData())[54321] ^= 1;
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, key));
    static_cast<unsigned char*> (bytes.getData())[54321] ^= 1;
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize() - 1));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, key));
}
