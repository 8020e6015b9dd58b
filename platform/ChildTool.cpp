/*
 * Forks a child that turns itself into the tool, while the calling thread polls it until it exits,
 * the deadline passes or the caller's callback asks to stop. Argument strings are built before the
 * fork, so the child only uses memory that is ready. A finished or killed child is reaped, leaving
 * no zombie.
 */
#include "platform/ChildTool.h"
#include "platform/ArgumentVector.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
    constexpr int pollIntervalMs = 2;
    constexpr int keepGoingEveryMs = 50;

    // Between fork and exec only async-signal-safe calls are allowed: everything the child
    // needs is prepared before the fork.
    [[noreturn]] void becomeTool (const char* path, char* const* argv, pid_t parent)
    {
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)   // the parent died before the line above took effect
            _exit (127);

        const int devNull = open ("/dev/null", O_RDWR);
        if (devNull >= 0)
        {
            // These must come before close_range, which closes devNull itself when it is above 2.
            dup2 (devNull, 0);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
        }

        close_range (3, ~0U, 0);

        // execv returns only on failure; the exit code 127 then makes run give false.
        execv (path, argv);
        _exit (127);
    }
}

namespace ChildTool
{
    bool run (const juce::StringArray& command, const Limits& limits)
    {
        // execv does not search PATH, so a bare tool name is refused here.
        if (command.isEmpty() || ! juce::File::isAbsolutePath (command[0]))
            return false;

        std::vector<std::string> words;
        for (const auto& word : command)
            words.push_back (word.toStdString());
        const ArgumentVector argv (std::move (words));

        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child < 0)
            return false;

        if (child == 0)
            becomeTool (argv.program(), argv.get(), parent);

        // A negative time-out counts as 0, which kills the tool on the first pass unless it has
        // already ended.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, limits.timeoutMs);
        auto nextAsk = juce::Time::getMillisecondCounter() + (juce::uint32) keepGoingEveryMs;

        for (;;)
        {
            int status = 0;
            const auto done = waitpid (child, &status, WNOHANG);

            if (done == child)
                return WIFEXITED (status) && WEXITSTATUS (status) == 0;

            if (done < 0)
                return false;

            const auto now = juce::Time::getMillisecondCounter();
            bool stop = now >= deadline;

            // The loop polls every 2 ms but asks keepGoing at most every 50 ms.
            if (! stop && limits.keepGoing && now >= nextAsk)
            {
                stop = ! limits.keepGoing();
                nextAsk = now + (juce::uint32) keepGoingEveryMs;
            }

            if (stop)
            {
                kill (child, SIGKILL);
                // SIGKILL cannot be caught, so this blocking wait collects the child.
                waitpid (child, &status, 0);
                return false;
            }

            juce::Thread::sleep (pollIntervalMs);
        }
    }
}
