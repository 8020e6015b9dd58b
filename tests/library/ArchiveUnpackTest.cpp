// The in-process unpack on its own, from a finished file and from a stream fed as a download
// feeds it: the limits hold to the byte and the entry, a FIFO or a device is refused before it
// is made, names in any script are written, and archives that make libarchive loop or ask for
// gigabytes end at once. Archives come from archives.py and libarchive's own tests
// (libarchive-tests/), unpacked into real folders.
#include "InstallFixture.h"
#include "platform/ArchivePipe.h"
#include "platform/inspect/helper/ArchiveUnpack.h"

#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/resource.h>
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

    juce::File libarchiveTest (const char* name)
    {
        return juce::File (PELKO_LIBRARY_TESTS_DIR).getChildFile ("libarchive-tests").getChildFile (name);
    }

    // The most memory this process has held at once so far, in bytes.
    juce::int64 peakMemory()
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return (juce::int64) usage.ru_maxrss * 1024;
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
    // delete); found by fuzzing. In a zip: a name flagged as UTF-8 that is not, which libarchive
    // cannot read at all, and an LZMA entry naming a 4 GiB dictionary (a plug-in archive needs
    // stored and deflated entries only).
    for (const auto* kind : { "fifo", "device", "name-not-utf8", "name-only-dots", "zip-name-not-utf8", "lzma-dictionary" })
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
    struct Case
    {
        const char* name;
        juce::File archive;
        int looks;   // how many times keepGoing says yes
    };
    const Case cases[] = {
        { "part way through the archive", buildArchive ("plugin.zip", { "plugin", "--bundle", "Aurora", "--version", "1.0.0",
                                                                        "--extra-files", "4", "--extra-bytes", "40000" }), 3 },
        // A zip read from its local headers searches 16 MiB without one for its next entry:
        // libarchive loops there on its own, and the stop must reach it too.
        { "while libarchive searches", buildArchive ("junk.zip", { "hostile", "--bundle", "Aurora", "--outside",
                                                                   scratch.getFullPathName(), "--kind", "junk-after-entry" }), 8 },
    };
    const auto into = scratch.getChildFile ("unpacked");

    for (const auto& c : cases)
        for (const bool streamed : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (streamed ? ", streamed" : ", from the file"));
            int looks = 0;
            const ArchiveUnpack::Limits limits { plenty, 1000, [&looks, &c] { return ++looks <= c.looks; } };
            const auto result = unpack (streamed, c.archive, into, limits);

            EXPECT_EQ (result.outcome, ArchiveUnpack::Outcome::refused);
            EXPECT_FALSE (into.getChildFile ("Aurora.vst3").exists());
        }
}

// Whatever the locale of the process (the tests', like the app's, is "C"), a name beyond ASCII
// is written as its archive spells it: a zip's UTF-8 names and a pax header's alike.
TEST_F (InstallTest, NamesInEveryScriptAreWritten)
{
    struct Case
    {
        juce::File archive;
        std::vector<std::string> names;   // files that must be written, as UTF-8
    };
    std::vector<Case> cases = {
        { libarchiveTest ("test_read_format_zip_filename_utf8_jp.zip"),
          { "\u8868\u3060\u3088/\u4e00\u89a7\u8868.txt", "\u8868\u3060\u3088/\u6f22\u5b57.txt" } },
        { libarchiveTest ("test_read_format_zip_filename_utf8_ru.zip"),
          { "\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442" } },
    };
    int made = 0;
    for (const char* preset : { "R\u00e9glage doux", "\u041c\u044f\u0433\u043a\u0438\u0439 \u0437\u0432\u0443\u043a",
                                "\u67d4\u3089\u304b\u3044\u97f3" })
        for (const bool tarGz : { false, true })
        {
            juce::StringArray arguments { "plugin", "--bundle", "Aurora", "--version", "1.0.0", "--preset", juce::String::fromUTF8 (preset) };
            if (tarGz)
                arguments.add ("--tar-gz");
            cases.push_back ({ buildArchive ("names-" + juce::String (++made) + (tarGz ? ".tar.gz" : ".zip"), arguments),
                               { std::string ("Aurora.vst3/Presets/") + preset + ".vstpreset", "Aurora.vst3/Contents/Info.plist" } });
        }

    const auto into = scratch.getChildFile ("unpacked");
    for (const auto& c : cases)
        for (const bool streamed : { false, true })
        {
            SCOPED_TRACE (c.archive.getFileName() + (streamed ? ", streamed" : ", from the file"));
            const auto result = unpack (streamed, c.archive, into, limitsOf (plenty, 1000));
            EXPECT_EQ (result.outcome, ArchiveUnpack::Outcome::unpacked);
            for (const auto& name : c.names)
            {
                struct stat info {};
                EXPECT_EQ (::lstat ((into.getFullPathName().toStdString() + "/" + name).c_str(), &info), 0) << name;
                EXPECT_TRUE (S_ISREG (info.st_mode)) << name;
            }
            if (streamed)
            {
                EXPECT_TRUE (ArchiveUnpack::sameAsFile (c.archive, result.entries, into));
            }
        }
}

// libarchive's own test of a gzip whose layers nest (test_read_filter_gzip_recursive.gz, 293
// bytes): libarchive 3.6.2 never returns from opening it and grows by gigabytes. An archive is
// a zip or a tar in one gzip layer: the inner layer is no archive, and the unpack ends at once.
TEST_F (InstallTest, NestedGzipEndsTheUnpackAtOnce)
{
    const auto archive = libarchiveTest ("test_read_filter_gzip_recursive.gz");
    const auto into = scratch.getChildFile ("unpacked");

    for (const bool streamed : { false, true })
    {
        SCOPED_TRACE (streamed ? "streamed" : "from the file");
        const auto before = peakMemory();
        const auto result = unpack (streamed, archive, into, limitsOf (plenty, 1000));

        EXPECT_NE (result.outcome, ArchiveUnpack::Outcome::unpacked);
        EXPECT_TRUE (result.entries.empty());
        EXPECT_LT (peakMemory() - before, 256ll << 20);
    }
}
