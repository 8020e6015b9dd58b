// pelko: the plug-in library from a terminal or a script, over the app's own account and
// library code and the same session. Never opens a window and never stands in for the app's
// single instance.
#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "platform/StopSignals.h"
#include "platform/Terminal.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // The library's diagnostic lines are not for a script's standard error.
    struct QuietLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String problem;
    const auto line = CommandLine::parse (args, problem);
    if (! line.has_value())
    {
        std::fprintf (stderr, "pelko: %s Run pelko help to see what it takes.\n", problem.toRawUTF8());
        return ExitStatus::usage;
    }

    QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);

    Commands commands (*line);
    // Before any other thread exists, so the signals reach the watcher alone.
    StopSignals::install ([&commands] (int)
    {
        // A hidden password prompt gets its echo back; nothing else is waiting to be stopped.
        Terminal::restoreAfterInterrupt();
        if (commands.prompting)
            std::_Exit (ExitStatus::stopped);
        commands.stop = true;
        commands.auth.stopRequests();
    });

    const int status = commands.run();
    std::fflush (stdout);
    juce::Logger::setCurrentLogger (nullptr);
    return StopSignals::received() != 0 && status != ExitStatus::ok ? ExitStatus::stopped : status;
}
