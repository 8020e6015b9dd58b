#pragma once
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The SHA-256 of an archive, computed on a thread of its own while the archive arrives. Hashing
// costs about as much as receiving and writing the bytes together, so done in line it nearly
// doubled a fast transfer; behind it, the two run side by side. The bytes are copied into a
// bounded ring (a copy costs a fraction of the hash), and add() waits while the ring is full.
//
// Threads: one thread (the install thread) calls add() and finish(); the hashing thread is the
// object's own and ends with finish() or the destructor.
class ArchiveDigest
{
public:
    ArchiveDigest();
    ~ArchiveDigest();

    void add (const char* data, size_t size);

    // Waits until every byte added is hashed; the digest in lower-case hex.
    juce::String finish();

private:
    void hashAll();

    std::vector<char> ring;
    std::mutex lock;
    std::condition_variable changed;
    size_t head = 0, filled = 0;   // where add() writes next; bytes waiting for the hash
    bool ended = false;
    struct State;
    std::unique_ptr<State> state;  // the hash's own state, touched by the hashing thread only
    std::thread hashing;
};
