/*
 * Keeps the stop signals blocked and collects them with sigwait on a detached thread, so onStop
 * runs as ordinary code, free of the limits on signal handlers. firstSignal carries the result to
 * received().
 */
#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
    std::atomic<int> firstSignal { 0 };

    sigset_t stopSet()
    {
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, SIGINT);
        sigaddset (&set, SIGTERM);
        sigaddset (&set, SIGHUP);
        return set;
    }
}

namespace StopSignals
{
    void install (std::function<void (int)> onStop)
    {
        auto set = stopSet();
        pthread_sigmask (SIG_BLOCK, &set, nullptr);

        std::thread ([set, onStop = std::move (onStop)]
        {
            for (;;)
            {
                int number = 0;
                if (sigwait (&set, &number) != 0)
                    continue;

                int none = 0;
                // The exchange succeeds only while the value is 0, so the first number stays; a
                // second Ctrl+C (SIGINT, 2) exits with 130.
                if (! firstSignal.compare_exchange_strong (none, number))
                    ::_exit (128 + number);

                if (onStop)
                    onStop (number);
            }
        }).detach();
    }

    int received()
    {
        return firstSignal.load();
    }
}
