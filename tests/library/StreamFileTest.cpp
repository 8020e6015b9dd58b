// The download's file writer over real files and a real full device: what it writes arrives,
// only the user may read it, and a failed write is reported, not lost with the missing fsync.
#include "platform/StreamFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST (StreamFile, WritesWholeFilesAndReportsFailures)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("stream-file", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("archive.zip");
    file.replaceWithText ("an older and much longer archive that must not shine through");

    {
        StreamFile out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (out.write ("PK", 2));
        EXPECT_TRUE (out.write ("\3\4", 2));
        EXPECT_TRUE (out.close());
    }
    EXPECT_EQ (file.loadFileAsString(), juce::String ("PK\3\4"));

    const auto fresh = folder.getChildFile ("fresh.zip");
    {
        StreamFile out (fresh);
        EXPECT_TRUE (out.write ("x", 1));
    }   // closed by the destructor
    struct stat info {};
    ASSERT_EQ (::stat (fresh.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (info.st_size, 1);

    // A disk with no room: the write fails, and so does the close after it.
    StreamFile full (juce::File ("/dev/full"));
    ASSERT_TRUE (full.openedOk());
    EXPECT_FALSE (full.write ("x", 1));
    EXPECT_FALSE (full.close());

    StreamFile nowhere (folder.getChildFile ("missing/archive.zip"));
    EXPECT_FALSE (nowhere.openedOk());
    EXPECT_FALSE (nowhere.write ("x", 1));
    EXPECT_FALSE (nowhere.close());
    folder.deleteRecursively();
}
