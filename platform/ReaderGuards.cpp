/*
 * Keeps one process-wide atomic flag, initially true, that readers query through on().
 */
#include "platform/ReaderGuards.h"

#include <atomic>

namespace
{
    std::atomic<bool> guarding { true };
}

namespace ReaderGuards
{
    bool on()                 { return guarding.load (std::memory_order_relaxed); }
    void switchOffForTests()  { guarding = false; }
}
