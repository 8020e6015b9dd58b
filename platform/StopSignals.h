#pragma once
#include <functional>

// Ctrl+C (SIGINT), SIGTERM and SIGHUP for a command-line program: the first one calls onStop on a
// thread of its own, so a running job ends through its own stop flag and cleans up as it does
// when the app quits; a second one ends the process at once with 128 + its number.
//
// Threads: install on the main thread before any other thread starts (the signals are blocked
// in every thread and taken by the watcher alone). onStop runs on the watcher thread.
namespace StopSignals
{
    void install (std::function<void (int signalNumber)> onStop);

    // The signal that stopped the program, or 0 when none came.
    int received();
}
