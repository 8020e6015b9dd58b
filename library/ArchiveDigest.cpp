/*
 * Computes a SHA-256 through a ring shared by two threads: add() copies bytes in at head,
 * hashAll() takes them out at its own tail, and filled, changed only under the lock, tells each
 * side which part it may touch. Copying and hashing both run with the lock released. Every add()
 * must come before finish(), which ends the thread.
 */
#include "library/ArchiveDigest.h"

#include <nettle/sha2.h>

#include <cstring>

namespace
{
    // Holds a few of curl's pieces, so neither side waits on the other's every piece.
    constexpr size_t ringBytes = 4 * 1024 * 1024;
}

struct ArchiveDigest::State
{
    sha256_ctx hash;
};

ArchiveDigest::ArchiveDigest()
    : ring (ringBytes), state (std::make_unique<State>())
{
    // nettle picks the processor's SHA instructions where there are any.
    sha256_init (&state->hash);
    hashing = std::thread ([this] { hashAll(); });
}

ArchiveDigest::~ArchiveDigest()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        ended = true;
    }
    changed.notify_all();
    if (hashing.joinable())
        hashing.join();
}

void ArchiveDigest::add (const char* data, size_t size)
{
    while (size > 0)
    {
        size_t at = 0, count = 0;
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return filled < ring.size(); });
            at = head;
            // The least of what is left, what is free and what fits before the ring's end. With an
            // empty ring, head 10 bytes from the end and 30 to add, 10 go in now and 20 at offset
            // 0 next round.
            count = juce::jmin (size, ring.size() - filled, ring.size() - head);
        }

        // The hashing thread reads only the filled part, so this part is ours until it is counted.
        std::memcpy (ring.data() + at, data, count);

        {
            std::lock_guard<std::mutex> guard (lock);
            head = (head + count) % ring.size();
            filled += count;
        }
        changed.notify_all();
        data += count;
        size -= count;
    }
}

void ArchiveDigest::hashAll()
{
    size_t tail = 0;

    for (;;)
    {
        size_t count = 0;
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return filled > 0 || ended; });
            // An end request alone doesn't stop the thread: whatever is still in the ring is
            // hashed first.
            if (filled == 0)
                return;
            count = juce::jmin (filled, ring.size() - tail);
        }

        sha256_update (&state->hash, count, reinterpret_cast<const uint8_t*> (ring.data() + tail));
        tail = (tail + count) % ring.size();

        {
            std::lock_guard<std::mutex> guard (lock);
            // Given back only after the hash has read it; counted off earlier, add() could
            // overwrite these bytes.
            filled -= count;
        }
        changed.notify_all();
    }
}

juce::String ArchiveDigest::finish()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        ended = true;
    }
    changed.notify_all();
    if (hashing.joinable())
        hashing.join();

    uint8_t digest[SHA256_DIGEST_SIZE];
    // The join leaves this thread as the context's only user. The call also resets the context, so
    // the digest can be taken once.
    sha256_digest (&state->hash, sizeof (digest), digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}
