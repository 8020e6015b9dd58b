#include "platform/ArchivePipe.h"

#include <chrono>
#include <cstring>

namespace
{
    // A few of curl's pieces, so neither side waits on the other's every piece.
    constexpr size_t ringBytes = 4 * 1024 * 1024;
    // How often a waiting side looks at the stop flag, which nobody signals.
    constexpr auto stopLook = std::chrono::milliseconds (50);
}

ArchivePipe::ArchivePipe (const std::atomic<bool>* stopFlag)
    : stop (stopFlag), ring (ringBytes)
{
}

void ArchivePipe::write (const char* data, size_t size)
{
    while (size > 0)
    {
        size_t at = 0, count = 0;
        {
            std::unique_lock<std::mutex> guard (lock);
            while (filled == ring.size() && ! readerGone && ! stopping())
                changed.wait_for (guard, stopLook);
            if (readerGone || stopping())
                return;
            at = head;
            count = juce::jmin (size, ring.size() - filled, ring.size() - head);
        }

        // The reader reads only the filled part, so this part is ours until it is counted.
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

void ArchivePipe::finish (bool wholeTransfer)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (ended)
            return;
        ended = true;
        whole = wholeTransfer;
    }
    changed.notify_all();
}

long ArchivePipe::read (char* into, size_t size)
{
    size_t tail = 0, count = 0;
    {
        std::unique_lock<std::mutex> guard (lock);
        while (filled == 0 && ! ended && ! stopping())
            changed.wait_for (guard, stopLook);
        if (stopping() || (filled == 0 && ! whole))
            return -1;
        if (filled == 0)
            return 0;
        tail = (head + ring.size() - filled) % ring.size();
        count = juce::jmin (size, filled, ring.size() - tail);
    }

    std::memcpy (into, ring.data() + tail, count);

    {
        std::lock_guard<std::mutex> guard (lock);
        filled -= count;
    }
    changed.notify_all();
    return (long) count;
}

void ArchivePipe::stopReading()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        readerGone = true;
        filled = 0;
    }
    changed.notify_all();
}
