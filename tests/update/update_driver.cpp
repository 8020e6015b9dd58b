// The self-updater's check and install, as the app runs them on its worker thread but without a
// window, in a process of its own that the tests can kill at any moment.
//
//   update_driver --tree PREFIX/libexec/pelko-hub/<version> --feed URL --key BASE64 --work DIR
//                 [--current VERSION] [--leftovers-only]
//
// --tree names the running tree, as the app would see itself. Prints, flushed at once:
//   found <version> | relaunch <installed version> | uptodate | checkfailed <message>
//   access replaceable | access system
//   progress <percent> (each whole 10 %) | done ok | done failed <message>
// --leftovers-only clears what an update left behind, as a new version does when it starts.
// Exit code 0 on success, 1 when the check or install failed, 2 for a bad command line.
#include "platform/update/SelfInstall.h"
#include "platform/update/UpdateSteps.h"

#include <atomic>
#include <cstdio>

namespace
{
    void say (const juce::String& line)
    {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    juce::String option (const juce::StringArray& args, const char* name, const juce::String& fallback = {})
    {
        const auto at = args.indexOf (name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const juce::File tree (option (args, "--tree"));
    const auto layout = SelfInstall::locateFor (tree.getChildFile ("pelko-hub"));
    if (! layout)
    {
        say ("not an installed tree: " + tree.getFullPathName());
        return 2;
    }

    if (args.contains ("--leftovers-only"))
    {
        SelfInstall::removeLeftovers (*layout);
        say ("done ok");
        return 0;
    }

    std::atomic<bool> cancel { false };
    const auto current = option (args, "--current", tree.getFileName());
    const auto found = UpdateSteps::check (option (args, "--feed"), current, SelfInstall::installedVersion (*layout), cancel);
    if (found.kind == UpdateSteps::Found::Kind::failed)
    {
        say ("checkfailed " + found.message);
        return 1;
    }
    if (found.kind == UpdateSteps::Found::Kind::newerInstalled)
    {
        say ("relaunch " + found.installed);
        return 0;
    }
    if (found.kind == UpdateSteps::Found::Kind::upToDate)
    {
        say ("uptodate");
        return 0;
    }
    say ("found " + found.item.version);

    if (SelfInstall::access (*layout) != SelfInstall::Access::replaceable)
    {
        say ("access system");
        return 0;
    }
    say ("access replaceable");

    int lastTenth = -1;
    const auto result = UpdateSteps::install (*layout, found.item, current, option (args, "--key"), juce::File (option (args, "--work")),
                                              [&lastTenth] (double fraction)
                                              {
                                                  const int tenth = (int) (fraction * 10.0);
                                                  if (tenth != lastTenth)
                                                      say ("progress " + juce::String (tenth * 10));
                                                  lastTenth = tenth;
                                              },
                                              cancel);
    say (result.ok ? juce::String ("done ok") : "done failed " + result.message);
    return result.ok ? 0 : 1;
}
