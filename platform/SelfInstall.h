#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// The installed app as a set of version trees with one link naming the one in use:
//   <trees>/current -> 1.2.0, <trees>/1.2.0/pelko-hub, <trees>/1.2.0/pelko-hub-webhost
// (<trees> is <prefix>/libexec/pelko-hub; <prefix>/bin/pelko-hub links to current/pelko-hub).
// An update is unpacked into a hidden folder beside the trees, renamed to its version, and made
// current by renaming a new link over `current`; each step is one rename, so after a crash at
// any point `current` names a whole tree. The tree that was current stays until the new version
// has started and removes it.
//
// Threads: blocking file work; worker threads, or the message thread at start-up only.
namespace SelfInstall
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

    enum class Access { replaceable, systemManaged };
    // Only a tree the user owns and can write is replaced; one installed by the system (another
    // owner, no write access, or listed by the package manager) is left to the package manager.
    Access access (const Layout& layout);

    // The tree `current` names, or an invalid file when the link is missing or broken.
    juce::File currentTree (const Layout& layout);

    // Unpacks a verified archive beside the trees and renames it to <version>. Fills `error` with
    // a sentence for the user and returns false when the archive does not hold a whole app.
    bool stage (const Layout& layout, const juce::File& archive, const juce::String& version, juce::String& error);
    // Makes <version> current with one rename of a new link over `current`.
    bool makeCurrent (const Layout& layout, const juce::String& version);
    // Removes what an update leaves behind: trees other than the current and the running one,
    // half-unpacked folders and spare links. Only names the updater itself makes are touched.
    void removeLeftovers (const Layout& layout);

    // Starts <trees>/current/pelko-hub in a session of its own with the given arguments.
    bool launchCurrent (const Layout& layout, const juce::StringArray& arguments);

    // The program file of this process (the kernel's view, links resolved).
    juce::File runningExecutable();

    // The path to start this app by, for desktop and autostart entries: <prefix>/bin/pelko-hub
    // when running from an installed tree (the version tree itself goes away with an update),
    // else the running program.
    juce::File programPath();
}
