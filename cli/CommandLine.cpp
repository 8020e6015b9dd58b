/*
 * Reads the arguments in one pass from left to right, filling a CommandLine as it goes, and judges
 * the whole only when the pass is over. The first bare word becomes the command and later ones are
 * plug-in names, while options set their fields wherever they stand. The checks after the loop
 * then match options and names against the command, which may have come last. The first problem
 * found ends the parse with a message and no result, so a caller never sees a half-read line.
 */
#include "cli/CommandLine.h"

namespace
{
    // Compared exactly, capitals included. A word added here also needs a branch in Commands::run,
    // or it parses and then ends there as an unknown command.
    const juce::StringArray commands { "sign-in", "sign-out", "whoami", "list", "install", "update", "remove", "check", "help", "version" };

    // Which options each command takes, beside --json and --session-file, which all take.
    bool takes (const juce::String& command, const juce::String& option)
    {
        if (option == "--email" || option == "--password-stdin")
            return command == "sign-in";
        if (option == "--installed" || option == "--updates")
            return command == "list";
        if (option == "--all")
            return command == "update";
        // Reached for an option no line above names, so a new command-bound option is refused
        // everywhere until it gets a line here.
        return false;
    }
}

std::optional<CommandLine> CommandLine::parse (const juce::StringArray& args, juce::String& problem)
{
    CommandLine line;
    // Names of the options given, kept until the command is known: in "--all update" the option
    // comes first. --json is not recorded because no command refuses it.
    juce::StringArray options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--session-file" || arg == "--email")
        {
            // A missing value and an empty one are refused alike, since an empty sessionFile or
            // email later means that the option was not given.
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
            {
                problem = arg + " needs a value.";
                return std::nullopt;
            }
            (arg == "--email" ? line.email : line.sessionFile) = args[++i];
            options.add (arg);
        }
        else if (arg.startsWith ("--session-file=") || arg.startsWith ("--email="))
        {
            // Cut at the first "=", so a value may hold more of them: "--session-file=a=b" gives
            // the path "a=b".
            const auto value = arg.fromFirstOccurrenceOf ("=", false, false);
            const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
            if (value.isEmpty())
            {
                problem = name + " needs a value.";
                return std::nullopt;
            }
            (name == "--email" ? line.email : line.sessionFile) = value;
            // The bare name is recorded, not the whole argument, because takes() compares names.
            options.add (name);
        }
        else if (arg == "--help" || arg == "-h")
            line.command = line.command.isEmpty() ? juce::String ("help") : line.command;
        else if (arg == "--version")
            line.command = "version";
        else if (arg == "--json")
            line.json = true;
        else if (arg == "--password-stdin") { line.passwordFromStdin = true; options.add (arg); }
        else if (arg == "--installed")      { line.installedOnly = true; options.add (arg); }
        else if (arg == "--updates")        { line.updatesOnly = true; options.add (arg); }
        else if (arg == "--all")            { line.all = true; options.add (arg); }
        else if (arg.startsWith ("-"))
        {
            problem = "Unknown option " + arg + ".";
            return std::nullopt;
        }
        else if (line.command.isEmpty())
        {
            // Checked at once, so a mistyped command is reported before anything that follows it.
            if (! commands.contains (arg))
            {
                problem = "Unknown command " + arg + ".";
                return std::nullopt;
            }
            line.command = arg;
        }
        else
            line.slugs.add (arg);
    }

    if (line.command.isEmpty())
    {
        problem = "Name a command.";
        return std::nullopt;
    }

    // --session-file is recorded like the others but passes for any command.
    for (const auto& option : options)
        if (option != "--session-file" && ! takes (line.command, option))
        {
            problem = option + " doesn't go with " + line.command + ".";
            return std::nullopt;
        }

    const bool wantsSlugs = line.command == "install" || line.command == "update" || line.command == "remove";
    if (! wantsSlugs && ! line.slugs.isEmpty())
    {
        problem = line.command + " takes no plug-in names.";
        return std::nullopt;
    }
    if ((line.command == "install" || line.command == "remove") && line.slugs.isEmpty())
    {
        problem = "Name the plug-ins to " + line.command + ".";
        return std::nullopt;
    }
    // The two sides are equal in just the two bad cases: no names and no --all (true == true), or
    // names together with --all (false == false). The message then depends on which it was.
    if (line.command == "update" && line.slugs.isEmpty() == ! line.all)
    {
        problem = line.all ? "Name plug-ins or give --all, not both." : "Name the plug-ins to update, or give --all.";
        return std::nullopt;
    }

    return line;
}

juce::String CommandLine::usage()
{
    return "Usage: pelko COMMAND [OPTIONS]\n"
           "\n"
           "  sign-in [--email E] [--password-stdin]   sign in (the app shares the session)\n"
           "  sign-out                                 sign out here and in the app\n"
           "  whoami                                   the signed-in e-mail address\n"
           "  list [--installed] [--updates]           your plug-ins: installed and latest versions\n"
           "  install SLUG...                          install plug-ins\n"
           "  update SLUG... | --all                   update plug-ins\n"
           "  remove SLUG...                           move installed plug-ins to the Trash\n"
           "  check                                    count updates (exit status 10 when there are some)\n"
           "\n"
           "  --json                 JSON output (one object per event while a job runs)\n"
           "  --session-file PATH    keep the session in PATH (mode 0600) instead of the Secret Service\n"
           "\n"
           "Exit statuses: 0 done, 1 failed, 2 bad command line, 3 not signed in, 4 unknown plug-in,\n"
           "5 not owned, 6 offline, 7 disk full, 8 no Secret Service or session file refused,\n"
           "10 updates available (check), 130 stopped by Ctrl+C. See pelko(1).\n";
}
