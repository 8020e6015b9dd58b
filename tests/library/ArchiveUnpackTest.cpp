// The in-process unpack on its own, from a finished file and from a stream fed as a download
// feeds it: the limits hold to the byte and the entry, and a FIFO or a device is refused
// before it is made. Archives come from archives.py, unpacked into real folders.
#include "InstallFixture.h"
#include "platform/ArchivePipe.h"
#include "platform/ArchiveUnpack.h"

#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{
    constexpr juce::int64 plenty = 1ll << 30;

    ArchiveUnpack::Limits limitsOf (juce::int64 maxBytes, int maxEntries)
    {
        return { maxBytes, maxEntries, [] { return true; } };
    }

    // The archive's bytes through a pipe, in pieces as curl hands them, from a thread of its own.
    ArchiveUnpack::Result unpackStreamed (const juce::File& archive, const juce::File& into, const ArchiveUnpack::Limits& limits)
    {
        ArchivePipe pipe (nullptr);
        std::thread feeding ([&]
        {
            juce::FileInputStream in (archive);
            char piece[16384];
            while (! in.isExhausted())
            {
                const auto n = in.read (piece, (int) sizeof piece);
                if (n <= 0)
                    break;
                pipe.write (piece, (size_t) n);
            }
            pipe.finish (true);
        });
        auto result = ArchiveUnpack::fromStream (pipe, into, limits);
        pipe.stopReading();
        feeding.join();
        return result;
    }

    ArchiveUnpack::Result unpack (bool streamed, const juce::File& archive, const juce::File& into, const ArchiveUnpack::Limits& limits)
    {
        into.deleteRecursively (false);
        into.createDirectory();
        return streamed ? unpackStreamed (archive, into, limits) : ArchiveUnpack::fromFile (archive, into, limits);
    }

    // Every entry under `folder` that is not a folder or a regular file, read with lstat.
    // The names in a folder as bytes, read without JUCE: a name that is no UTF-8 must not reach it.
    std::set<std::string> namesIn (const juce::File& folder)
    {
        std::set<std::string> names;
        if (DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
        {
            while (const auto* entry = ::readdir (dir))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.insert (entry->d_name);
            ::closedir (dir);
        }
        return names;
    }

    juce::StringArray oddEntries (const juce::File& folder)
    {
        juce::StringArray odd;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
        {
            struct stat info {};
            const auto path = entry.getFile().getFullPathName();
            if (::lstat (path.toRawUTF8(), &info) != 0 || ! (S_ISREG (info.st_mode) || S_ISDIR (info.st_mode)))
                odd.add (entry.getFile().getRelativePathFrom (folder));
        }
        return odd;
    }
}

TEST_F (InstallTest, UnpackLimitsHoldToTheByteAndTheEntry)
{
    const auto zip = buildArchive ("plugin.zip", { "plugin", "--bundle", "Aurora", "--version", "1.0.0",
                                                   "--extra-files", "3", "--extra-bytes", "40000" });
    const auto into = scratch.getChildFile ("unpacked");

    // The same tree as a gzipped tar, as the app's own updates come: what is counted is what is
    // written, so a small compressed archive cannot grow past the limits either.
    const auto tree = scratch.getChildFile ("tree");
    ASSERT_EQ (unpack (false, zip, tree, limitsOf (plenty, 1000)).outcome, ArchiveUnpack::Outcome::unpacked);
    const auto tgz = scratch.getChildFile ("plugin.tar.gz");
    ASSERT_EQ (runCommand ({ "/usr/bin/bsdtar", "-czf", tgz.getFullPathName(), "-C", tree.getFullPathName(),
                             "Aurora.lv2", "Aurora.vst3" }), 0);

    for (const auto& [kind, archive] : { std::pair { "zip", zip }, std::pair { "gzipped tar", tgz } })
        for (const bool streamed : { false, true })
        {
            SCOPED_TRACE (juce::String (kind) + (streamed ? ", streamed" : ", from the file"));
            const auto whole = unpack (streamed, archive, into, limitsOf (plenty, 1000));
            ASSERT_EQ (whole.outcome, ArchiveUnpack::Outcome::unpacked);

            juce::int64 bytes = 0;
            for (const auto& entry : whole.entries)
                bytes += entry.size;
            const auto entries = (int) whole.entries.size();
            ASSERT_GT (bytes, 3 * 40000);

            struct Case
            {
                const char* name;
                juce::int64 maxBytes;
                int maxEntries;
                ArchiveUnpack::Outcome outcome;
            };
            const Case cases[] = {
                { "exactly the bytes", bytes, entries, ArchiveUnpack::Outcome::unpacked },
                { "one byte short", bytes - 1, entries, ArchiveUnpack::Outcome::refused },
                { "one entry short", bytes, entries - 1, ArchiveUnpack::Outcome::refused },
            };
            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                const auto result = unpack (streamed, archive, into, limitsOf (c.maxBytes, c.maxEntries));
                EXPECT_EQ (result.outcome, c.outcome);

                juce::int64 onDisk = 0;
                int count = 0;
                for (const auto& entry : juce::RangedDirectoryIterator (into, true, "*", juce::File::findFilesAndDirectories,
                                                                        juce::File::FollowSymlinks::no))
                {
                    // A folder's own size is the file system's, not the archive's.
                    onDisk += entry.isDirectory() ? 0 : entry.getFileSize();
                    ++count;
                }
                // What was refused never reached the disk, not even in part.
                EXPECT_LE (onDisk, c.maxBytes);
                EXPECT_LE (count, c.maxEntries);
            }
        }
}

TEST_F (InstallTest, SpecialFilesAreRefusedBeforeTheyAreMade)
{
    const auto outside = scratch.getChildFile ("outside");
    const auto into = scratch.getChildFile ("unpacked");

    // A name that is not UTF-8 is refused as well: what reads the bundle later must never meet it.
    // So is a step of dots only, such as "...", which JUCE's folder walks never list (so never
    // delete); found by fuzzing.
    for (const auto* kind : { "fifo", "device", "name-not-utf8", "name-only-dots" })
    {
        const auto archive = buildArchive (juce::String (kind) + ".tar", { "hostile", "--bundle", "Aurora", "--outside",
                                                                           outside.getFullPathName(), "--kind", kind });
        for (const bool streamed : { false, true })
        {
            SCOPED_TRACE (juce::String (kind) + (streamed ? " streamed" : " from the file"));
            const auto result = unpack (streamed, archive, into, limitsOf (plenty, 1000));

            EXPECT_EQ (result.outcome, ArchiveUnpack::Outcome::refused);
            // The plain entries before it were written; the special one was never made.
            EXPECT_TRUE (into.getChildFile ("Aurora.lv2/manifest.ttl").existsAsFile());
            EXPECT_EQ (namesIn (into.getChildFile ("Aurora.lv2")), std::set<std::string> ({ "manifest.ttl", "plugin.so" }));
            EXPECT_EQ (oddEntries (into), juce::StringArray());
        }
    }
}

TEST_F (InstallTest, UnpackStopsWhenToldTo)
{
    const auto archive = buildArchive ("plugin.zip", { "plugin", "--bundle", "Aurora", "--version", "1.0.0",
                                                       "--extra-files", "4", "--extra-bytes", "40000" });
    const auto into = scratch.getChildFile ("unpacked");

    for (const bool streamed : { false, true })
    {
        SCOPED_TRACE (streamed ? "streamed" : "from the file");
        // Stops after the third look, part way through the archive.
        int looks = 0;
        const ArchiveUnpack::Limits limits { plenty, 1000, [&looks] { return ++looks <= 3; } };
        const auto result = unpack (streamed, archive, into, limits);

        EXPECT_EQ (result.outcome, ArchiveUnpack::Outcome::refused);
        EXPECT_FALSE (into.getChildFile ("Aurora.vst3").exists());
    }
}
