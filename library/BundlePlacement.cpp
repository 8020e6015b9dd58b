#include "library/BundlePlacement.h"

#include <cstdio>
#include <filesystem>

namespace
{
    constexpr const char* backupSuffix = ".pelko-old";
    constexpr const char* stagingSuffix = ".pelko-new";

    // rename(2): atomic within a file system; fails rather than copying across them.
    bool renameInPlace (const juce::File& from, const juce::File& to)
    {
        return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    }

    bool removeEntry (const juce::File& entry)
    {
        if (entry.isSymbolicLink() || ! entry.isDirectory())
            return entry.deleteFile();

        return entry.deleteRecursively (false);
    }

    // A rename where it can be; across file systems a copy that keeps symbolic links as links
    // and the files' modes (juce::File::moveFileTo copies plain files only, not folders).
    bool moveTree (const juce::File& from, const juce::File& to)
    {
        if (renameInPlace (from, to))
            return true;

        namespace fs = std::filesystem;
        std::error_code error;
        fs::copy (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(),
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            return false;

        removeEntry (from);
        return true;
    }

    bool exists (const juce::File& entry)
    {
        return entry.exists() || entry.isSymbolicLink();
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
            removeEntry (backup);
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

            if (name.endsWith (stagingSuffix))
                removeEntry (file);
            else if (name.endsWith (backupSuffix))
                settleBackup (folder.getChildFile (name.dropLastCharacters ((int) std::strlen (backupSuffix))));
        }
    }
}

namespace BundlePlacement
{
    juce::File backupOf (const juce::File& destination)
    {
        return destination.getSiblingFile (destination.getFileName() + backupSuffix);
    }

    juce::File stagingOf (const juce::File& destination)
    {
        return destination.getSiblingFile (destination.getFileName() + stagingSuffix);
    }

    bool placeBundle (const juce::File& source, const juce::File& destination)
    {
        if (! destination.getParentDirectory().createDirectory())
            return false;

        const auto backup = backupOf (destination);
        const auto staging = stagingOf (destination);

        settleBackup (destination);
        if (exists (staging) && ! removeEntry (staging))
            return false;

        // Across file systems this copies; a crash part way leaves only a staging folder.
        if (! moveTree (source, staging))
        {
            removeEntry (staging);
            return false;
        }

        if (exists (destination) && ! renameInPlace (destination, backup))
        {
            removeEntry (staging);
            return false;
        }

        if (! renameInPlace (staging, destination))
        {
            if (exists (backup))
                renameInPlace (backup, destination);
            removeEntry (staging);
            return false;
        }

        removeEntry (backup);
        return true;
    }

    void recoverInterruptedInstalls (const PluginFolder& userFolder, const juce::File& downloads)
    {
        recoverFolder (userFolder.lv2);
        recoverFolder (userFolder.vst3);

        if (downloads.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (downloads, false, "*", juce::File::findFilesAndDirectories))
                removeEntry (entry.getFile());
    }
}
