// The unpack runs while the archive arrives, and what the stream cannot show (a zip's links and
// permissions live in its central directory only) is unpacked again from the finished file:
// either way the bundles placed are what the archive holds. Archives come slowly over the real
// storage route.
#include "InstallFixture.h"

#include <fstream>
#include <sys/stat.h>

namespace
{
    int entriesUnder (const juce::File& folder)
    {
        int count = 0;
        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                    juce::File::FollowSymlinks::no))
                count += entry.getFile().exists() ? 1 : 0;
        return count;
    }

    mode_t testUmask()
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("Umask:", 0) == 0)
                return (mode_t) std::stoul (line.substr (6), nullptr, 8);
        return 022;
    }

    mode_t permissionsOf (const juce::File& file)
    {
        struct stat info {};
        ::lstat (file.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & 07777;
    }
}

TEST_F (InstallTest, UnpackRunsWhileTheArchiveArrives)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        juce::String lv2InArchive, vst3InArchive;
    };
    const Case cases[] = {
        { "both formats", {}, "Aurora.lv2", "Aurora.vst3" },
        { "one folder down", { "--top", "Aurora Pack" }, "Aurora Pack/Aurora.lv2", "Aurora Pack/Aurora.vst3" },
        { "LV2 only", { "--formats", "lv2" }, "Aurora.lv2", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetState();

        const auto version = nextVersion();
        release ("aurora", version);
        // About 640 KiB, sent 16 KiB at a time, a piece every 20 ms.
        juce::StringArray arguments { "plugin", "--bundle", "Aurora", "--version", version,
                                      "--extra-files", "10", "--extra-bytes", juce::String (64 << 10) };
        arguments.addArray (c.options);
        serveArchive ("aurora", buildArchive ("slow.zip", arguments));
        refreshCatalogue();
        setFaults (faultsWith ({ { "chunk_delay_ms", 20 } }));

        const auto fromFileBefore = Installer::unpacksFromFinishedFile();
        const auto unpacked = workFolder ("aurora").getChildFile ("unpacked");
        int unpackedBeforeTheEnd = 0;
        auto installContext = context();
        installContext.progress = [&] (const juce::String&, const juce::String& phase, int pct)
        {
            if (phase == "download" && pct < 100)
                unpackedBeforeTheEnd = juce::jmax (unpackedBeforeTheEnd, entriesUnder (unpacked));
        };

        const auto outcome = install (installContext, "aurora");
        setFaults (faultsWith ({}));
        ASSERT_TRUE (outcome.ok) << outcome;

        EXPECT_GT (unpackedBeforeTheEnd, 0);
        // Plain archives are taken from the stream as it came.
        EXPECT_EQ (Installer::unpacksFromFinishedFile(), fromFileBefore);

        const auto p = product ("aurora");
        EXPECT_EQ (treeOf (lv2Of (p)), archivedBundle ("aurora", c.lv2InArchive));
        if (c.vst3InArchive.isNotEmpty())
        {
            EXPECT_EQ (treeOf (vst3Of (p)), archivedBundle ("aurora", c.vst3InArchive));
        }
        EXPECT_EQ (versionOf (lv2Of (p)), version);
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
    }
}

TEST_F (InstallTest, WhatTheStreamCannotShowComesFromTheFinishedFile)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int unpacksFromFile;
    };
    const auto outside = scratch.getChildFile ("outside");
    const Case cases[] = {
        { "plain files and folders", { "plugin", "--bundle", "Aurora", "--version", "9.0.0" }, 0 },
        // The link is a file with the target as its text to a reader of local headers.
        { "a link inside the bundle", { "hostile", "--bundle", "Aurora", "--outside", outside.getFullPathName(),
                                        "--kind", "link-inside" }, 1 },
        // An entry the local headers hold and the central directory does not list: a reader of
        // the finished file never sees it, so the installed bundle must not hold it either.
        { "an entry the central directory does not list", { "hostile", "--bundle", "Aurora", "--outside", outside.getFullPathName(),
                                                            "--kind", "unlisted-entry" }, 1 },
        // The same names and sizes twice, the local headers' first set ending at a central
        // directory record: what every zip tool shows is the second set, which the central
        // directory lists.
        { "files behind a decoy directory record", { "hostile", "--bundle", "Aurora", "--outside", outside.getFullPathName(),
                                                     "--kind", "decoy-directory" }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetState();
        serveArchive ("aurora", buildArchive ("archive.zip", c.arguments));

        const auto fromFileBefore = Installer::unpacksFromFinishedFile();
        const auto outcome = install ("aurora");
        ASSERT_TRUE (outcome.ok) << outcome;
        EXPECT_EQ (Installer::unpacksFromFinishedFile() - fromFileBefore, c.unpacksFromFile);

        const auto p = product ("aurora");
        EXPECT_EQ (treeOf (lv2Of (p)), archivedBundle ("aurora", "Aurora.lv2"));
        EXPECT_EQ (treeOf (vst3Of (p)), archivedBundle ("aurora", "Aurora.vst3"));
        EXPECT_FALSE (lv2Of (p).getChildFile ("unlisted.txt").exists());

        // archives.py gives files 0644 and folders 0755; the unpack applies the umask, as bsdtar did.
        const auto mask = testUmask();
        EXPECT_EQ (permissionsOf (lv2Of (p).getChildFile ("Contents/Info.plist")), 0644 & ~mask);
        EXPECT_EQ (permissionsOf (lv2Of (p).getChildFile ("Contents")), 0755 & ~mask);
        EXPECT_EQ (pluginFolderEntries(), juce::StringArray ({ ".lv2/Aurora.lv2", ".vst3/Aurora.vst3" }));
    }
}
