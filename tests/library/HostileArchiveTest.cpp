// Archives built to attack the unpack (archives.py hostile): entries that climb out with "..",
// absolute names, links that entries are then written through, links named like the bundle or
// standing in for a folder, links round in a loop, bombs of zeros, a FIFO, links out of a
// bundle, names that cannot be read and decoders that ask for gigabytes; and libarchive's own
// test archives that hang or flood its readers (libarchive-tests/). They come over the real
// storage route.
#include "InstallFixture.h"

namespace
{
    constexpr juce::int64 unpackLimit = 8ll * 1024 * 1024;
}

TEST_F (InstallTest, HostileArchivesWriteNothingOutsideAndPlaceNothing)
{
    const juce::String unpackFailed = "Couldn't unpack Aurora. Try again.";
    const juce::String notInIt = "That download didn't have Aurora in it. Contact support.";

    struct Case
    {
        const char* kind;   // of archives.py, or a file of libarchive-tests/
        juce::StringArray options;
        juce::String message;
    };
    const Case cases[] = {
        // bsdtar refuses ".." entries and writing through links it unpacked, and says so in
        // its exit code.
        { "dotdot", {}, unpackFailed },
        { "symlink-write", {}, unpackFailed },
        // It strips the leading "/" and unpacks these; what they hold lands deep inside the
        // work folder, where no bundle is looked for.
        { "absolute", {}, notInIt },
        // A link is never a bundle, nor a folder to look into.
        { "bundle-symlink", {}, notInIt },
        { "top-symlink", {}, notInIt },
        { "loop", {}, notInIt },
        // 256 MiB of zeros in 256 KiB: stopped part way.
        { "bomb", {}, unpackFailed },
        // 16 MiB of zeros: bsdtar may finish it before the size is first looked at.
        { "bomb", { "--bomb-bytes", juce::String (16 << 20) }, unpackFailed },
        // bsdtar unpacks these (from a tar), but a FIFO or a device in a bundle hangs or floods
        // whoever reads it, and a link out of the bundle makes hosts and the scan read what the
        // archive does not hold.
        { "fifo", {}, unpackFailed },
        { "device", {}, unpackFailed },
        { "link-out", {}, unpackFailed },
        // Alone, without the climbing link of "link-out" beside it.
        { "link-absolute", {}, unpackFailed },
        // Links whose texts stay inside, but that lead out once followed.
        { "link-chain", {}, unpackFailed },
        // A name flagged as UTF-8 that is not: never dropped while the rest is placed.
        { "zip-name-not-utf8", {}, unpackFailed },
        // An LZMA entry whose header names a 4 GiB dictionary.
        { "lzma-dictionary", {}, unpackFailed },
        // Gzip inside gzip, each layer's header naming a longer file: libarchive 3.6.2 never
        // returns from opening it, and its memory grows without end.
        { "test_read_filter_gzip_recursive.gz", {}, unpackFailed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " " + c.options.joinIntoString (" "));
        resetState();

        // What the entries aim at: a folder of the test's with a file of its own, and (for the
        // folder link) complete-looking bundles that must stay where they are.
        const auto outside = scratch.getChildFile ("outside");
        outside.deleteRecursively();
        ASSERT_TRUE (outside.getChildFile ("Aurora.lv2/Contents").createDirectory());
        ASSERT_TRUE (outside.getChildFile ("Aurora.vst3/Contents").createDirectory());
        ASSERT_TRUE (outside.getChildFile ("keep.txt").replaceWithText ("mine\n"));
        const auto outsideBefore = treeOf (outside);
        const auto homeBefore = treeOf (home());

        const auto ownTest = juce::File (PELKO_LIBRARY_TESTS_DIR).getChildFile ("libarchive-tests").getChildFile (c.kind);
        juce::StringArray arguments { "hostile", "--bundle", "Aurora", "--outside", outside.getFullPathName(), "--kind", c.kind };
        arguments.addArray (c.options);
        serveArchive ("aurora", ownTest.existsAsFile() ? ownTest : buildArchive (juce::String (c.kind) + ".zip", arguments));

        auto installContext = context();
        installContext.unpackLimitBytes = unpackLimit;
        const auto outcome = install (installContext, "aurora");

        EXPECT_FALSE (outcome.ok) << outcome;
        EXPECT_EQ (outcome.message, c.message);

        EXPECT_EQ (treeOf (outside), outsideBefore);
        EXPECT_EQ (treeOf (home()), homeBefore);
        EXPECT_EQ (pluginFolderEntries(), juce::StringArray());
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
        EXPECT_TRUE (juce::File ("/usr/lib").isDirectory());
    }
}

// A link that stays inside its bundle is an ordinary part of a plug-in and is placed as it is.
TEST_F (InstallTest, LinksInsideABundleArePlaced)
{
    const auto outside = scratch.getChildFile ("outside");
    outside.createDirectory();
    serveArchive ("aurora", buildArchive ("link-inside.zip", { "hostile", "--bundle", "Aurora", "--outside",
                                                               outside.getFullPathName(), "--kind", "link-inside" }));
    const auto outcome = install ("aurora");
    ASSERT_TRUE (outcome.ok) << outcome;

    const auto link = vst3Of (product ("aurora")).getChildFile ("Resources/Info.plist");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget().getFileName(), "Info.plist");
    EXPECT_EQ (pluginFolderEntries(), juce::StringArray ({ ".lv2/Aurora.lv2", ".vst3/Aurora.vst3" }));
}
