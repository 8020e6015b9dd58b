#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// Where the running program and its launcher live. An installed app is a set of version trees
// with one link naming the one in use:
//   <trees>/current -> 1.2.0, <trees>/1.2.0/pelko-hub, <trees>/1.2.0/pelko-hub-webhost
// (<trees> is <prefix>/libexec/pelko-hub; <prefix>/bin/pelko-hub links to current/pelko-hub).
// The web host, launch at login and the self-updater all read it.
//
// Threads: any; each call reads the file system.
namespace InstallLayout
{
    struct Layout
    {
        juce::File trees;     // the folder holding the version trees and `current`
        juce::File running;   // the tree this process was started from
    };

    // The layout of the running program, or nothing when it was not started from an installed
    // tree (a build folder, for example).
    std::optional<Layout> locate();
    // The same for a program at `executable`.
    std::optional<Layout> locateFor (const juce::File& executable);

    // Whether a folder name is a version tree's name (digits and dots).
    bool isVersionName (const juce::String& name);

    // The program file of this process (the kernel's view, links resolved).
    juce::File runningExecutable();

    // The path to start this app by, for desktop and autostart entries: <prefix>/bin/pelko-hub
    // when running from an installed tree (the version tree itself goes away with an update),
    // else the running program.
    juce::File programPath();
}
