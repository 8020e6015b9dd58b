#pragma once
#include <juce_core/juce_core.h>

#include <functional>

// Runs a system tool (an absolute path and its arguments) as a child process, with no shell,
// no inherited descriptors and its output discarded, and waits for it with a deadline.
//
// The child dies with the thread that started it (PR_SET_PDEATHSIG), so a tool never outlives
// a killed app and goes on writing into a work folder the next start is cleaning up.
//
// Threads: blocking; worker threads only.
namespace ChildTool
{
    struct Limits
    {
        int timeoutMs = 0;
        // Asked every few milliseconds while the tool runs; false ends it like the time-out.
        std::function<bool()> keepGoing;
    };

    // True when the tool ran to the end with exit code 0. A tool that cannot be started, that
    // fails, or that is stopped by the limits (killed with SIGKILL) gives false.
    bool run (const juce::StringArray& command, const Limits& limits);
}
