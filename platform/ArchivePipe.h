#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

// The archive's bytes handed from the download to the unpack as they arrive, through a bounded
// ring: the unpack runs behind the transfer instead of after it, and never holds the archive
// whole. The writer waits while the ring is full; once the reader has stopped (finished early,
// failed or refused the archive) the writer drops its bytes, so the download, its file and its
// digest always run to the end. Both sides give up waiting as soon as `stop` is set.
//
// Threads: one writer thread (the install thread, inside curl's callback) calls write() and
// finish(); one reader thread calls read() and stopReading().
class ArchivePipe
{
public:
    explicit ArchivePipe (const std::atomic<bool>* stop);

    void write (const char* data, size_t size);
    // The end of the bytes: `whole` is false when the transfer failed, which the reader sees
    // as an error rather than as the archive's end. Only the first call counts.
    void finish (bool whole);

    // Waits for bytes and copies at most `size` of them; 0 at the end of a whole transfer, -1
    // when the transfer failed or `stop` was set.
    long read (char* into, size_t size);
    void stopReading();

private:
    bool stopping() const  { return stop != nullptr && stop->load(); }

    const std::atomic<bool>* stop;
    std::vector<char> ring;
    std::mutex lock;
    std::condition_variable changed;
    size_t head = 0, filled = 0;   // where write() puts the next byte; bytes not read yet
    bool ended = false, whole = false, readerGone = false;
};
