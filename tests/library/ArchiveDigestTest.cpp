// The archive's SHA-256 computed beside the transfer: the same digest as a hash in line, for
// any way the bytes arrive, and more bytes than its ring holds.
#include "library/ArchiveDigest.h"

#include <gtest/gtest.h>

#include <random>
#include <sodium.h>

namespace
{
    juce::String libsodiumSha256 (const std::string& bytes)
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256 (digest, reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size());
        return juce::String::toHexString (digest, (int) sizeof (digest), 0);
    }
}

TEST (ArchiveDigest, TheDigestOfEveryByteAddedHoweverTheyArrive)
{
    ArchiveDigest abc;
    abc.add ("a", 1);
    abc.add ("bc", 2);
    // FIPS 180-2's published digest of "abc", not one the test computes itself.
    EXPECT_EQ (abc.finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    ArchiveDigest nothing;
    EXPECT_EQ (nothing.finish(), libsodiumSha256 ({}));

    // 13 MB, more than three rings, in pieces of every size up to a few of curl's; the ring's
    // wrap-around falls in the middle of pieces.
    std::mt19937 random (7);
    std::string bytes (13 * 1000 * 1000 + 17, '\0');
    for (auto& c : bytes)
        c = (char) (random() & 0xff);

    for (const size_t largest : { (size_t) 1, (size_t) 4099, (size_t) 256 * 1024, (size_t) 9 * 1024 * 1024 })
    {
        SCOPED_TRACE (largest);
        ArchiveDigest digest;
        for (size_t at = 0; at < bytes.size();)
        {
            const auto size = std::min ({ bytes.size() - at, largest, (size_t) (random() % largest) + 1 });
            digest.add (bytes.data() + at, size);
            at += size;
        }
        EXPECT_EQ (digest.finish(), libsodiumSha256 (bytes));
    }

    // Dropped half way (a failed transfer): ends without a digest asked for.
    ArchiveDigest dropped;
    dropped.add (bytes.data(), bytes.size());
}
