/*
 * Installs a set of bundles in two passes: placeBundles first brings every source to a staging
 * name beside its destination, then swaps them in by renames, keeping what was there as a backup
 * until the whole set is in. A failure in either pass undoes the work through the same staging and
 * backup names. Those names are also the only record of an unfinished install, so
 * recoverInterruptedInstalls works from what it finds in the folders and needs no other state.
 */
#include "library/BundlePlacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Recovery finds leftovers by these endings alone, so changing one strands whatever an earlier
    // run left under the old ending.
    constexpr const char* backupSuffix = ".pelko-old";
    constexpr const char* stagingSuffix = ".pelko-new";
    constexpr size_t copyPieceBytes = 1024 * 1024;

    bool stopped (const std::atomic<bool>* stop)
    {
        // A null flag means the work can't be stopped.
        return stop != nullptr && stop->load();
    }

    std::string pathOf (const juce::File& f)  { return f.getFullPathName().toStdString(); }

    // rename(2): atomic within a file system; fails rather than copying across them.
    bool renameInPlace (const juce::File& from, const juce::File& to)
    {
        return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    }

    // Looks at the entry itself, so a link whose target is missing still counts as being there.
    bool exists (const juce::File& entry)
    {
        struct stat info {};
        return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0;
    }

    std::vector<std::string> namesIn (const std::string& folder)
    {
        // The names are gathered and the folder closed before the caller acts on them, so entries
        // can be deleted without disturbing the listing, and a deep tree doesn't hold one open
        // descriptor per level.
        std::vector<std::string> names;
        if (DIR* dir = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (dir))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.emplace_back (entry->d_name);
            ::closedir (dir);
        }
        return names;
    }

    // Depth first, never through a link; each folder made writable before its entries go.
    bool removePath (const std::string& path)
    {
        struct stat info {};
        // An entry that is already gone counts as removed, which lets callers clean up names that
        // may never have been created.
        if (::lstat (path.c_str(), &info) != 0)
            return errno == ENOENT;

        if (! S_ISDIR (info.st_mode))
            return ::unlink (path.c_str()) == 0;

        // Deleting entries needs write and search permission on their folder: 0555 becomes 0755
        // here.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod (path.c_str(), (info.st_mode & 07777) | S_IRWXU);

        bool ok = true;
        // The recursive call stands before ok, so one failure doesn't keep the remaining entries
        // from being deleted.
        for (const auto& name : namesIn (path))
            ok = removePath (path + "/" + name) && ok;

        return ::rmdir (path.c_str()) == 0 && ok;
    }

    // Copies one file in pieces, checking the stop flag before each. On failure a partly written
    // file may stay at the new path; placeBundles clears it along with the staging tree.
    bool copyFile (const std::string& from, const std::string& to, mode_t mode, const std::atomic<bool>* stop)
    {
        const int in = ::open (from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return false;
        // O_EXCL makes this fail if the name is already taken, so nothing existing is overwritten.
        // A mode such as 0444 doesn't hinder the writing, since it applies to later opens only.
        const int out = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (out < 0)
        {
            ::close (in);
            return false;
        }

        std::vector<char> piece (copyPieceBytes);
        bool ok = true;
        while (ok)
        {
            if (stopped (stop))
            {
                ok = false;
                break;
            }
            const auto n = ::read (in, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // Zero is the end of the file and a success; a negative count is a read error.
                ok = n == 0;
                break;
            }
            for (ssize_t done = 0; done < n && ok;)
            {
                // A write may take less than it was offered: if 4096 of 1048576 bytes go out, the
                // next call offers the remaining 1044480.
                const auto w = ::write (out, piece.data() + done, (size_t) (n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                ok = w > 0;
                done += w > 0 ? w : 0;
            }
        }

        ::close (in);
        // Closing can report a write error that came late, so it counts towards the result.
        ok = ::close (out) == 0 && ok;
        ::chmod (to.c_str(), mode & 07777);   // the umask may have narrowed it
        return ok;
    }

    // Copies a tree keeping symbolic links as links and the modes; only folders, files and
    // links are copied (an unpacked bundle holds nothing else).
    bool copyTree (const std::string& from, const std::string& to, const std::atomic<bool>* stop)
    {
        if (stopped (stop))
            return false;

        struct stat info {};
        if (::lstat (from.c_str(), &info) != 0)
            return false;

        if (S_ISLNK (info.st_mode))
        {
            std::string target (4096, '\0');
            const auto n = ::readlink (from.c_str(), target.data(), target.size());
            // readlink cuts a long target without saying so; a completely filled buffer is
            // therefore taken as a failure.
            if (n < 0 || (size_t) n >= target.size())
                return false;
            target.resize ((size_t) n);
            return ::symlink (target.c_str(), to.c_str()) == 0;
        }

        if (S_ISREG (info.st_mode))
            return copyFile (from, to, info.st_mode, stop);

        // The folder starts with full access for its owner and gets its real mode after its
        // contents are in, as a 0555 folder would refuse new entries. mkdir also fails when the
        // name exists, so trees are never merged.
        if (! S_ISDIR (info.st_mode) || ::mkdir (to.c_str(), S_IRWXU) != 0)
            return false;

        for (const auto& name : namesIn (from))
            if (! copyTree (from + "/" + name, to + "/" + name, stop))
                return false;

        return ::chmod (to.c_str(), info.st_mode & 07777) == 0;
    }

    // A rename where it can be; across file systems a copy that can be stopped part way.
    bool moveTree (const juce::File& from, const juce::File& to, const std::atomic<bool>* stop)
    {
        if (renameInPlace (from, to))
            return true;

        // Only EXDEV, meaning two file systems, leads to a copy; any other rename error is final.
        // A failed copy leaves its partial tree for the caller to remove.
        if (errno != EXDEV || ! copyTree (pathOf (from), pathOf (to), stop))
            return false;

        // The copy is complete by now, so a source that can't be fully deleted doesn't turn the
        // move into a failure.
        removePath (pathOf (from));
        return true;
    }

    // Everything written to the file system holding `entry` reaches the disk: the bundle's
    // files before a rename makes them reachable, the renames before a backup goes.
    void flushFileSystemOf (const juce::File& entry)
    {
        const int fd = ::open (entry.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::syncfs (fd);
            ::close (fd);
        }
    }

    // A backup whose bundle is missing is the user's only copy: bring it back before anything
    // else touches the folder. A backup beside a placed bundle is stale.
    void settleBackup (const juce::File& destination)
    {
        const auto backup = BundlePlacement::backupOf (destination);
        if (! exists (backup))
            return;

        if (! exists (destination))
            renameInPlace (backup, destination);
        else
            BundlePlacement::removeEntry (backup);
    }

    // Undoes a swap: the new bundle goes out of the way first, then the backup (if there was
    // an installed bundle) comes back; a crash between the two leaves a backup whose bundle is
    // missing, which recovery puts back.
    void unswap (const juce::File& destination)
    {
        // The staging name is free again, because its tree was renamed to the destination during
        // the swap.
        const auto staging = BundlePlacement::stagingOf (destination);
        const auto backup = BundlePlacement::backupOf (destination);
        // The backup returns only once the destination is vacated. A bundle that had no
        // predecessor has no backup and is just taken away.
        if (renameInPlace (destination, staging) && exists (backup))
            renameInPlace (backup, destination);
        BundlePlacement::removeEntry (staging);
    }

    void recoverFolder (const juce::File& folder)
    {
        if (! folder.isDirectory())
            return;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories
                                                                                   | juce::File::ignoreHiddenFiles))
        {
            const auto file = entry.getFile();
            const auto name = file.getFileName();

            // A staging tree may be a partial copy and can't be told from a whole one, so it is
            // deleted. For a backup the ending is cut off to find its bundle: "Foo.lv2.pelko-old"
            // leads to "Foo.lv2".
            if (name.endsWith (stagingSuffix))
                BundlePlacement::removeEntry (file);
            else if (name.endsWith (backupSuffix))
                settleBackup (folder.getChildFile (name.dropLastCharacters ((int) std::strlen (backupSuffix))));
        }
    }
}

namespace BundlePlacement
{
    juce::File backupOf (const juce::File& destination)
    {
        // A sibling shares the destination's folder, which is what lets the swap be a plain
        // rename.
        return destination.getSiblingFile (destination.getFileName() + backupSuffix);
    }

    juce::File stagingOf (const juce::File& destination)
    {
        return destination.getSiblingFile (destination.getFileName() + stagingSuffix);
    }

    bool removeEntry (const juce::File& entry)
    {
        return removePath (pathOf (entry));
    }

    // Sources are consumed even on failure: one that was already moved to staging is deleted with
    // it, so another attempt needs freshly unpacked bundles.
    int placeBundles (const std::vector<Move>& moves, const std::atomic<bool>* stop)
    {
        const auto dropStagings = [&] (size_t upTo)
        {
            for (size_t i = 0; i < upTo; ++i)
                removeEntry (stagingOf (moves[i].destination));
        };

        for (size_t i = 0; i < moves.size(); ++i)
        {
            const auto& move = moves[i];
            // The comma expression settles an old backup first, then clears an old staging entry.
            // Both names must be free: a rename onto a folder that still has entries fails.
            const auto staging = stagingOf (move.destination);

            // Across file systems this copies; a crash part way leaves only a staging folder.
            if (! move.destination.getParentDirectory().createDirectory()
                || (settleBackup (move.destination), exists (staging) && ! removeEntry (staging))
                || ! moveTree (move.source, staging, stop))
            {
                // Includes move i itself, whose staging may hold part of a copy.
                dropStagings (i + 1);
                return (int) i;
            }
        }

        // Must finish before the first swap, or a power loss could leave a bundle's real name
        // pointing at files whose contents never reached the disk.
        for (const auto& move : moves)
            flushFileSystemOf (move.destination.getParentDirectory());

        for (size_t i = 0; i < moves.size(); ++i)
        {
            const auto& destination = moves[i].destination;
            // With nothing installed the first half is true without a rename, and no backup is
            // made.
            const bool swapped = (! exists (destination) || renameInPlace (destination, backupOf (destination)))
                                 && renameInPlace (stagingOf (destination), destination);
            if (! swapped)
            {
                // Reached when the installed bundle was set aside but the new one couldn't take
                // its place. If the second of three moves fails so, its backup returns here, the
                // first is unswapped, all stagings are dropped and the result is 1.
                if (! exists (destination) && exists (backupOf (destination)))
                    renameInPlace (backupOf (destination), destination);
                for (size_t j = 0; j < i; ++j)
                    unswap (moves[j].destination);
                dropStagings (moves.size());
                return (int) i;
            }
        }

        // The renames must be on the disk before the backups go, since until then a backup may be
        // the only copy a power loss leaves.
        for (const auto& move : moves)
            flushFileSystemOf (move.destination.getParentDirectory());

        // A backup that can't be deleted is only reported, as the new bundles are already in
        // place; the next recovery or placement tries again.
        for (const auto& move : moves)
            if (exists (backupOf (move.destination)) && ! removeEntry (backupOf (move.destination)))
                std::fprintf (stderr, "Pelko Hub: couldn't delete %s\n", backupOf (move.destination).getFullPathName().toRawUTF8());

        return -1;
    }

    bool placeBundle (const juce::File& source, const juce::File& destination)
    {
        // A single move fails with index 0 and succeeds with -1, hence the comparison with zero.
        return placeBundles ({ { source, destination } }) < 0;
    }

    // Must not run during a placement, whose staging trees and work folders it would delete. The
    // downloads folder itself stays; only its entries go.
    void recoverInterruptedInstalls (const PluginFolder& userFolder, const juce::File& downloads)
    {
        recoverFolder (userFolder.lv2);
        recoverFolder (userFolder.vst3);

        if (downloads.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (downloads, false, "*", juce::File::findFilesAndDirectories))
                removeEntry (entry.getFile());
    }
}
