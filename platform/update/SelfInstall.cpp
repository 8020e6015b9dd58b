#include "platform/update/SelfInstall.h"
#include "platform/inspect/InspectUnpack.h"
#include "platform/ArgumentVector.h"
#include "platform/update/UpdateFeed.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace
{
    // The app's tree is tens of megabytes in a few dozen files; a release far beyond these is a
    // bomb, refused before it fills the disk.
    constexpr juce::int64 maxTreeBytes = 2048LL * 1024 * 1024;
    constexpr int maxTreeEntries = 10000;
    // These prefixes mark unfinished work: removeLeftovers() finds by them what a killed process
    // left, so a name made with another prefix would never be cleared.
    constexpr const char* incomingPrefix = ".incoming-";
    constexpr const char* trashPrefix = ".trash-";
    constexpr const char* linkPrefix = ".current-";
    constexpr const char* dpkgList = "/var/lib/dpkg/info/pelko-hub.list";

    // Zero-padded to a fixed 16 digits: 255 gives 00000000000000ff.
    juce::String randomSuffix()
    {
        return juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
    }

    bool isSymlink (const juce::File& f)
    {
        // lstat looks at the link itself, where stat would follow it; a missing file counts as no
        // link.
        struct stat st {};
        return lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
    }

    bool ownedAndWritable (const juce::File& f)
    {
        struct stat st {};
        // Ownership alone isn't enough, since the mode or a read-only mount can still forbid
        // writing. AT_EACCESS tests the effective user, the same one geteuid() names.
        return stat (f.getFullPathName().toRawUTF8(), &st) == 0 && st.st_uid == geteuid()
               && faccessat (AT_FDCWD, f.getFullPathName().toRawUTF8(), W_OK, AT_EACCESS) == 0;
    }

    using InstallLayout::isVersionName;

    // Durability against power loss, not just a killed process: each file and folder of the new
    // tree reaches the disk before a rename makes it reachable.
    void syncPath (const juce::File& f)
    {
        // Read-only access is enough for fsync, and works for folders too, where it makes the
        // names inside them durable. A failure is ignored: the update goes on with less protection
        // against power loss.
        const int fd = open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            fsync (fd);
            close (fd);
        }
    }

    void syncTree (const juce::File& folder)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            syncPath (entry.getFile());
        // The iterator yields only what is inside the folder, so the folder itself is synced
        // separately.
        syncPath (folder);
    }

    bool holdsApp (const juce::File& tree)
    {
        for (const auto* name : { "pelko-hub", "pelko-hub-webhost", "pelko-hub-inspect" })
        {
            const auto file = tree.getChildFile (name);
            if (! file.existsAsFile() || isSymlink (file)
                 || access (file.getFullPathName().toRawUTF8(), X_OK) != 0)
                return false;
        }
        return true;
    }

    // What the tree's version file says: a short regular file of digits and dots, else nothing.
    juce::String versionOf (const juce::File& tree)
    {
        const auto file = tree.getChildFile (SelfInstall::versionFileName);
        struct stat st {};
        // Checked before reading, so a link, a device or a file over 64 bytes is never loaded.
        if (lstat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_size > 64)
            return {};
        const auto text = file.loadFileAsString().trim();
        return isVersionName (text) ? text : juce::String();
    }

    // A tree's version: its version file, else (a tree from before trees carried one) its name,
    // which only the installer or a checked update gave it.
    juce::String versionOfTree (const juce::File& tree)
    {
        const auto named = versionOf (tree);
        return named.isNotEmpty() ? named : tree.getFileName();
    }

    // Out of the way with one rename first, so a crash during the deletion leaves only a name
    // the next clean-up recognises.
    void discard (const juce::File& trees, const juce::File& entry)
    {
        const auto trash = trees.getChildFile (trashPrefix + randomSuffix());
        // If the rename fails, the entry stays whole under its old name; if the deletion fails,
        // the rest waits under the trash prefix.
        if (rename (entry.getFullPathName().toRawUTF8(), trash.getFullPathName().toRawUTF8()) == 0)
            trash.deleteRecursively (false);
    }

    bool listedByPackageManager (const juce::File& trees)
    {
        const juce::File list (dpkgList);
        if (! list.existsAsFile())
            return false;

        juce::StringArray lines;
        list.readLines (lines);
        // Matches a whole line only: a listed path below the folder doesn't count, the folder's
        // own line does.
        return lines.contains (trees.getFullPathName());
    }
}

namespace SelfInstall
{
    Access access (const Layout& layout)
    {
        const auto current = currentTree (layout);
        // The trees folder must be ours because links and renames are made in it, the other two
        // because a later clean-up deletes them once they are superseded. A missing `current`
        // doesn't count against the install.
        const bool ours = ownedAndWritable (layout.trees) && ownedAndWritable (layout.running)
                          && (current == juce::File() || ownedAndWritable (current));
        return ours && ! listedByPackageManager (layout.trees) ? Access::replaceable : Access::systemManaged;
    }

    juce::File currentTree (const Layout& layout)
    {
        const auto link = layout.trees.getChildFile ("current");
        char target[1024];
        // readlink adds no terminator, so one byte is kept for it. It fails when `current` is
        // missing or isn't a link, which gives the empty File.
        const auto n = readlink (link.getFullPathName().toRawUTF8(), target, sizeof target - 1);
        if (n <= 0)
            return {};
        target[n] = 0;
        const auto name = juce::String::fromUTF8 (target);
        // The link's text must be a bare version name, so a link leading out of the trees folder
        // counts as none.
        if (! isVersionName (name))
            return {};
        const auto tree = layout.trees.getChildFile (name);
        return tree.isDirectory() ? tree : juce::File();
    }

    juce::String installedVersion (const Layout& layout)
    {
        const auto tree = currentTree (layout);
        return tree == juce::File() ? juce::String() : versionOfTree (tree);
    }

    juce::String versionProblem (const juce::String& inTree, const juce::String& announced, const juce::String& running,
                                 const juce::String& installed)
    {
        const juce::String refused = ", so it wasn't installed. Nothing was changed.";
        if (inTree.isEmpty())
            return "The downloaded update doesn't say which version it is" + refused;
        if (inTree != announced)
            return "The downloaded update is version " + inTree + ", not " + announced + " as the update server announced"
                   + refused;
        if (UpdateFeed::compareVersions (inTree, running) <= 0)
            return "The downloaded update is version " + inTree + ", which isn't newer than this one (" + running + ")"
                   + refused;
        if (installed.isNotEmpty() && UpdateFeed::compareVersions (inTree, installed) <= 0)
            return "The downloaded update is version " + inTree + ", which isn't newer than the installed version ("
                   + installed + ")" + refused;
        return {};
    }

    bool stage (const Layout& layout, const juce::File& archive, const juce::String& version,
                const juce::String& running, const std::atomic<bool>& stop, juce::String& error)
    {
        error = "The update couldn't be unpacked. Nothing was changed. Try again.";
        if (! isVersionName (version) || stop.load())
            return false;

        const auto incoming = layout.trees.getChildFile (incomingPrefix + randomSuffix());
        if (! incoming.createDirectory())
            return false;

        const UnpackFacts::Limits limits { maxTreeBytes, maxTreeEntries, [&stop] { return ! stop.load(); } };
        if (InspectUnpack::fromFile (archive, incoming, limits).outcome != UnpackFacts::Outcome::unpacked)
        {
            incoming.deleteRecursively (false);
            return false;
        }

        if (! holdsApp (incoming))
        {
            incoming.deleteRecursively (false);
            error = "The downloaded update is damaged, so it wasn't installed. Nothing was changed.";
            return false;
        }

        if (const auto problem = versionProblem (versionOf (incoming), version, running, installedVersion (layout)); problem.isNotEmpty())
        {
            incoming.deleteRecursively (false);
            error = problem;
            return false;
        }

        if (stop.load())
        {
            incoming.deleteRecursively (false);
            return false;
        }

        syncTree (incoming);

        // A tree of this version that is not in use is what an interrupted update left.
        const auto tree = layout.trees.getChildFile (version);
        if (tree.exists())
        {
            if (tree == layout.running || tree == currentTree (layout))
            {
                incoming.deleteRecursively (false);
                return false;
            }
            discard (layout.trees, tree);
        }

        if (rename (incoming.getFullPathName().toRawUTF8(), tree.getFullPathName().toRawUTF8()) != 0)
        {
            incoming.deleteRecursively (false);
            return false;
        }

        syncPath (layout.trees);
        error.clear();
        return true;
    }

    bool makeCurrent (const Layout& layout, const juce::String& version)
    {
        if (! isVersionName (version) || ! holdsApp (layout.trees.getChildFile (version)))
            return false;

        // Checked again at the switch: another instance may have installed a newer version
        // since this one was staged.
        if (const auto installed = installedVersion (layout);
            installed.isNotEmpty() && UpdateFeed::compareVersions (version, installed) <= 0)
            return false;

        const auto spare = layout.trees.getChildFile (linkPrefix + randomSuffix());
        if (symlink (version.toRawUTF8(), spare.getFullPathName().toRawUTF8()) != 0)
            return false;

        // rename(2) replaces the old link in one step: there is no moment without `current`.
        if (rename (spare.getFullPathName().toRawUTF8(),
                    layout.trees.getChildFile ("current").getFullPathName().toRawUTF8()) != 0)
        {
            spare.deleteFile();
            return false;
        }

        syncPath (layout.trees);
        return true;
    }

    void removeLeftovers (const Layout& layout)
    {
        const auto current = currentTree (layout);
        if (current == juce::File())
            return;   // never clear away trees while no link says which one is in use
        const auto running = versionOfTree (layout.running);

        for (const auto& entry : juce::RangedDirectoryIterator (layout.trees, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            const auto name = file.getFileName();

            if (name.startsWith (linkPrefix) && isSymlink (file))
                file.deleteFile();
            else if (name.startsWith (incomingPrefix) || name.startsWith (trashPrefix))
                file.deleteRecursively (false);
            else if (isVersionName (name) && file.isDirectory() && ! isSymlink (file)
                      && file != current && file != layout.running
                      && UpdateFeed::compareVersions (versionOfTree (file), running) <= 0)
                discard (layout.trees, file);
        }
    }

    bool launchCurrent (const Layout& layout, const juce::StringArray& arguments)
    {
        // The path goes through the link, so the version started is the one makeCurrent() chose
        // last.
        std::vector<std::string> words { layout.trees.getChildFile ("current").getChildFile ("pelko-hub").getFullPathName().toStdString() };
        for (const auto& a : arguments)
            words.push_back (a.toStdString());
        const ArgumentVector argv (std::move (words));

        // Its own session, so it outlives this process; nothing of ours but the standard streams.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);
        pid_t pid = 0;
        // posix_spawn returns an error number rather than -1, so 0 is success. That means the
        // process was started, not that the app came up.
        const bool started = posix_spawn (&pid, argv.program(), &actions, &attributes, argv.get(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        return started;
    }
}
