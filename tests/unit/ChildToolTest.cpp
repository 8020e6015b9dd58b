// Running system tools: exit codes, tools that cannot start, and tools stopped by the time-out
// or by the caller, which must be gone (killed and reaped) when run returns.
#include "platform/ChildTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace
{
    ChildTool::Limits within (int ms, std::function<bool()> keepGoing = nullptr)
    {
        return { ms, std::move (keepGoing) };
    }

    bool isAlive (pid_t pid)
    {
        return kill (pid, 0) == 0;
    }
}

TEST (ChildTool, ExitCodesAndToolsThatCannotStart)
{
    struct Case { juce::StringArray command; bool ok; };
    const Case cases[] = {
        { { "/bin/true" }, true },
        { { "/bin/false" }, false },
        { { "/bin/sh", "-c", "exit 3" }, false },
        { { "/nonexistent/tool" }, false },
        { { "true" }, false },   // only absolute paths: nothing is looked up on PATH
        { {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command.joinIntoString (" "));
        EXPECT_EQ (ChildTool::run (c.command, within (10000)), c.ok);
    }
}

TEST (ChildTool, ATimeOutOrTheCallerStopsTheToolForGood)
{
    const juce::TemporaryFile pidFile;
    const juce::StringArray sleeper { "/bin/sh", "-c", "echo $$ > '" + pidFile.getFile().getFullPathName() + "'; exec sleep 30" };

    const std::pair<const char*, ChildTool::Limits> cases[] = {
        { "time-out", within (2000) },
        { "caller", within (30000, [&] { return ! pidFile.getFile().loadFileAsString().endsWith ("\n"); }) },
    };

    for (const auto& [name, limits] : cases)
    {
        SCOPED_TRACE (name);
        pidFile.getFile().deleteFile();
        EXPECT_FALSE (ChildTool::run (sleeper, limits));

        const auto pid = (pid_t) pidFile.getFile().loadFileAsString().trim().getIntValue();
        ASSERT_GT (pid, 0);
        EXPECT_FALSE (isAlive (pid));   // killed and reaped, not left as a zombie
    }
}

TEST (ChildTool, TheToolInheritsNoDescriptors)
{
    const int fd = open ("/dev/null", O_RDONLY);   // no O_CLOEXEC: it would leak without care
    ASSERT_GE (fd, 3);
    const auto probe = "[ -e /proc/$$/fd/" + juce::String (fd) + " ] && exit 1 || exit 0";
    EXPECT_TRUE (ChildTool::run ({ "/bin/sh", "-c", probe }, within (10000)));
    close (fd);
}
