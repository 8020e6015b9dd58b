#pragma once
#include "platform/InstallLayout.h"
#include <juce_core/juce_core.h>

#include <atomic>

// The installed app's version trees (see InstallLayout) as the self-updater changes them.
// An update is unpacked into a hidden folder beside the trees, renamed to its version, and made
// current by renaming a new link over `current`; each step is one rename, so after a crash at
// any point `current` names a whole tree. The tree that was current stays until the new version
// has started and removes it.
//
// Threads: blocking file work; worker threads, or the message thread at start-up only.
namespace SelfInstall
{
    using Layout = InstallLayout::Layout;
    using InstallLayout::locate;
    using InstallLayout::locateFor;

    enum class Access { replaceable, systemManaged };
    // Only a tree the user owns and can write is replaced; one installed by the system (another
    // owner, no write access, or listed by the package manager) is left to the package manager.
    Access access (const Layout& layout);

    // The tree `current` names, or an invalid file when the link is missing or broken.
    juce::File currentTree (const Layout& layout);

    // The file in every tree that names its version ("1.2.1" and a line end). It comes inside the
    // signed archive, so a feed cannot pass an older release off as a newer one.
    constexpr const char* versionFileName = "version";

    // The version of the tree `current` names, from that tree's version file (its folder name
    // for a tree from before trees carried one), or empty when there is no current tree. An app
    // started before a newer install runs an older version than this.
    juce::String installedVersion (const Layout& layout);

    // Why a tree that says it is `inTree` (empty when it says nothing) may not replace `running`
    // when the feed announced `announced` and `current` names `installed` (empty: no current
    // tree): a sentence for the user, or empty when it may. It must be newer than both, so a
    // replayed release never moves `current` back.
    juce::String versionProblem (const juce::String& inTree, const juce::String& announced, const juce::String& running,
                                 const juce::String& installed);

    // Unpacks a verified archive beside the trees and renames it to <version>, when the tree
    // names that version and it is newer than `running` and the installed version. Fills `error`
    // with a sentence for the user and returns false when the archive does not hold a whole app
    // of that version, or when `stop` was set (the unpack stops at its next block; the next
    // start clears what is left).
    bool stage (const Layout& layout, const juce::File& archive, const juce::String& version,
                const juce::String& running, const std::atomic<bool>& stop, juce::String& error);
    // Makes <version> current with one rename of a new link over `current`, when it is newer
    // than the installed version.
    bool makeCurrent (const Layout& layout, const juce::String& version);
    // Removes what an update leaves behind: trees other than the current and the running one
    // that are not newer than the running one, half-unpacked folders and spare links. Only
    // names the updater itself makes are touched. An old app still running after a newer
    // install never deletes the newer trees.
    void removeLeftovers (const Layout& layout);

    // Starts <trees>/current/pelko-hub in a session of its own with the given arguments.
    bool launchCurrent (const Layout& layout, const juce::StringArray& arguments);
}
