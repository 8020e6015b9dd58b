/*
 * Checks the command line tool's text handling without running a command: parsing arguments,
 * mapping a failed job to an exit status, and drawing the progress line. Parsing goes through the
 * local parse helper, which yields either a filled CommandLine or an empty optional with a
 * sentence in `problem`. Refusals come from a table and are compared word for word, so rewording a
 * message in the parser means changing the table too. The status and progress tests call their
 * functions directly with fixed values.
 */
#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/Progress.h"

#include <gtest/gtest.h>

namespace
{
    std::optional<CommandLine> parse (const char* line, juce::String& problem)
    {
        // Splitting at spaces turns "update --all" into two arguments, with no program name in
        // front.
        return CommandLine::parse (juce::StringArray::fromTokens (line, " ", ""), problem);
    }

    struct Refused { const char* line; const char* problem; };

    // A missing value is refused in both spellings: the option standing last, and the option
    // ending in "=".
    const Refused refused[] = {
        { "", "Name a command." },
        { "frobnicate", "Unknown command frobnicate." },
        { "list --frob", "Unknown option --frob." },
        { "install", "Name the plug-ins to install." },
        { "remove", "Name the plug-ins to remove." },
        { "update", "Name the plug-ins to update, or give --all." },
        { "update aurora --all", "Name plug-ins or give --all, not both." },
        { "list aurora", "list takes no plug-in names." },
        { "check --all", "--all doesn't go with check." },
        { "install aurora --installed", "--installed doesn't go with install." },
        { "list --email a@b", "--email doesn't go with list." },
        { "sign-in --email", "--email needs a value." },
        { "whoami --session-file", "--session-file needs a value." },
        { "whoami --session-file=", "--session-file needs a value." },
    };
}

TEST (CommandLine, RefusesWhatNoCommandTakesInOneSentence)
{
    for (const auto& c : refused)
    {
        // Fresh for each case, so a sentence left by an earlier refusal can't satisfy this one.
        juce::String problem;
        EXPECT_FALSE (parse (c.line, problem).has_value()) << c.line;
        EXPECT_EQ (problem, juce::String (c.problem)) << c.line;
    }
}

TEST (CommandLine, OptionsStandBeforeOrAfterTheCommand)
{
    juce::String problem;
    const auto line = parse ("--json --session-file=/tmp/s update --all", problem);
    // Stops the test here on a refusal, since the lines below dereference the optional.
    ASSERT_TRUE (line.has_value()) << problem;
    EXPECT_EQ (line->command, "update");
    EXPECT_TRUE (line->json && line->all);
    EXPECT_EQ (line->sessionFile, "/tmp/s");

    const auto install = parse ("install aurora ember --session-file /tmp/s --json", problem);
    ASSERT_TRUE (install.has_value()) << problem;
    EXPECT_EQ (install->slugs, juce::StringArray ({ "aurora", "ember" }));
    EXPECT_EQ (install->sessionFile, "/tmp/s");

    const auto signIn = parse ("sign-in --password-stdin --email=me@example.com", problem);
    ASSERT_TRUE (signIn.has_value()) << problem;
    EXPECT_TRUE (signIn->passwordFromStdin);
    EXPECT_EQ (signIn->email, "me@example.com");

    EXPECT_EQ (parse ("list --help", problem)->command, "list");   // help on a command: the command
    EXPECT_EQ (parse ("--help", problem)->command, "help");
}

TEST (CommandLine, FailuresOfAJobMapToTheirDocumentedStatus)
{
    EXPECT_EQ (ExitStatus::forFailure ("offline", "You're offline. Try again when you're connected."), 6);
    EXPECT_EQ (ExitStatus::forFailure ("not_owned", "You don't own Aurora yet."), 5);
    EXPECT_EQ (ExitStatus::forFailure ("install_failed", "Couldn't save the download on this computer."), 7);
    // The code alone doesn't settle the status: install_failed gives 7 for these two messages
    // about this computer but 1 for the damaged download, so changing a message can change the
    // exit status.
    EXPECT_EQ (ExitStatus::forFailure ("install_failed", "Couldn't make room for the download on this computer."), 7);
    EXPECT_EQ (ExitStatus::forFailure ("install_failed", "The download of Aurora was damaged. Try again."), 1);
}

TEST (Progress, BarFitsTheTerminalAndShowsItsFigures)
{
    const auto half = Progress::barLine ("Aurora", 50, 12.34e6, 75, 80);
    // One column less than the 80 given.
    EXPECT_EQ (half.length(), 79);
    EXPECT_TRUE (half.contains (" 50%")) << half;
    EXPECT_TRUE (half.contains ("12.3 MB/s")) << half;
    EXPECT_TRUE (half.contains ("1:15 left")) << half;
    const auto bar = half.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
    // Integer division rounds down: a bar of 25 cells at 50% must show 12 filled.
    EXPECT_EQ (bar.retainCharacters ("#").length(), bar.length() / 2) << half;

    // A speed of 0 and a time of -1 are drawn as dashes, not as figures.
    EXPECT_TRUE (Progress::barLine ("Aurora", 0, 0, -1, 80).contains ("-- MB/s  --:-- left"));
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds; the hours field appears here but not in the
    // 1:15 above.
    EXPECT_TRUE (Progress::barLine ("Aurora", 100, 1e8, 3725, 120).contains ("1:02:05 left"));
    // A narrow terminal keeps a short bar rather than none; a long title is cut.
    EXPECT_TRUE (Progress::barLine ("A very long plug-in title indeed", 10, 1e6, 5, 40).contains ("[#---------]"));
}
