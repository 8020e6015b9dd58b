// The host's-eye views kept between runs: real runs of the check in processes of their own
// (host_view_probe) over real bundles, and the kept file damaged, foreign or out of place.
#include "library/HostViewStore.h"
#include "platform/inspect/helper/BundleInspection.h"
#include "LibraryFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LibraryFiles;

namespace
{
    juce::File home()  { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
    juce::File work()  { return home().getChildFile ("host-views"); }
    juce::File lv2Bundle()  { return work().getChildFile ("Keep.lv2"); }
    juce::File lv2Binary()  { return lv2Bundle().getChildFile ("keep.so"); }

    void makeLv2()
    {
        makeBundle (lv2Bundle());
        lv2Bundle().getChildFile ("manifest.ttl").replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                                   "<https://pelko.audio/plugins/keep> a lv2:Plugin ;\n"
                                                                   "    <http://usefulinc.com/ns/doap#name> \"Keep\" ;\n"
                                                                   "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] ;\n"
                                                                   "    lv2:binary <keep.so> .\n");
        ASSERT_TRUE (juce::File (PELKO_SAMPLE_PLUGIN).copyFileTo (lv2Binary()));
    }

    // One start of the app that checks the bundle: "visible=… drawn=… reason=…".
    juce::String probeRun()
    {
        juce::ChildProcess probe;
        if (! probe.start (juce::StringArray { PELKO_HOST_VIEW_PROBE, "lv2", lv2Bundle().getFullPathName() }))
            return "did not start";
        const auto out = probe.readAllProcessOutput().trim();
        return probe.getExitCode() == 0 ? out : "failed: " + out;
    }

    juce::String sumOf (const std::string& body)
    {
        unsigned char sum[32];
        crypto_generichash (sum, sizeof sum, reinterpret_cast<const unsigned char*> (body.data()), body.size(), nullptr, 0);
        char hex[65];
        sodium_bin2hex (hex, sizeof hex, sum, sizeof sum);
        return hex;
    }

    // The body changed and its sum made to fit again, so only what the body says is judged.
    std::string resummed (std::string bytes, const std::function<void (std::string&)>& change)
    {
        bytes.resize (bytes.rfind ("sum "));
        change (bytes);
        return bytes + "sum " + sumOf (bytes).toStdString() + "\n";
    }

    void writeRaw (const juce::File& file, const std::string& bytes, mode_t mode)
    {
        file.deleteFile();
        file.getParentDirectory().createDirectory();
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, bytes.data(), bytes.size()), (ssize_t) bytes.size());
        ::close (fd);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
    }

    RememberedViews twoViews()
    {
        RememberedViews views;
        views["/plugins/A.lv2"] = { { "/plugins/A.lv2/manifest.ttl", "/plugins/A.lv2/a.so", "/plugins/A.lv2.ttl" },
                                    { { 2049, 77, 120, 1700000000123456789, 1700000001000000000 }, { 2049, 78, 4096, 5, 6 }, {} },
                                    { true, {}, "1.2.0" } };
        views["/plugins/B  ü.vst3"] = { { "/plugins/B  ü.vst3/Contents/x86_64-linux/B.so" }, { {} },
                                        { false, "its VST3 program file is missing", {} } };
        return views;
    }
}

// A view drawn in one run is reused by the next while its files are unchanged, and drawn again
// once one of them changed between the runs, even when put back with the same size and the old
// modification time, as an unpacker leaves it. A damaged kept file counts as none.
TEST (HostViewStore, TheNextRunReusesAViewOnlyWhileItsFilesAreUnchanged)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    work().deleteRecursively();
    HostViewStore::defaultFile().deleteFile();
    makeLv2();

    EXPECT_EQ (probeRun(), "visible=1 drawn=1 reason=");
    EXPECT_EQ (probeRun(), "visible=1 drawn=0 reason=");

    struct stat before {};
    ASSERT_EQ (::stat (lv2Binary().getFullPathName().toRawUTF8(), &before), 0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (lv2Binary().loadFileAsData (bytes));
    static_cast<char*> (bytes.getData())[1] = 'X';   // no longer ELF
    ASSERT_TRUE (lv2Binary().replaceWithData (bytes.getData(), bytes.getSize()));
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, lv2Binary().getFullPathName().toRawUTF8(), times, 0), 0);

    EXPECT_EQ (probeRun(), "visible=0 drawn=1 reason=its LV2 program file is damaged");
    EXPECT_EQ (probeRun(), "visible=0 drawn=0 reason=its LV2 program file is damaged");

    // The manifest gone: a file a view was drawn from that is no longer there.
    lv2Bundle().getChildFile ("manifest.ttl").deleteFile();
    EXPECT_EQ (probeRun(), "visible=0 drawn=1 reason=the file that describes its LV2 is missing");

    // One byte of the kept file flipped.
    makeLv2();
    EXPECT_EQ (probeRun(), "visible=1 drawn=1 reason=");
    juce::MemoryBlock kept;
    ASSERT_TRUE (HostViewStore::defaultFile().loadFileAsData (kept));
    static_cast<char*> (kept.getData())[kept.getSize() / 2] ^= 0x20;
    ASSERT_TRUE (HostViewStore::defaultFile().replaceWithData (kept.getData(), kept.getSize()));
    ASSERT_EQ (::chmod (HostViewStore::defaultFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (probeRun(), "visible=1 drawn=1 reason=");

    struct stat info {};
    ASSERT_EQ (::stat (HostViewStore::defaultFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    work().deleteRecursively();
}

// What is read back is what was kept, and only from a file the app could have written.
TEST (HostViewStore, OnlyAnIntactFileOfTheUsersOwnIsBelieved)
{
    const auto file = work().getChildFile ("kept");
    work().deleteRecursively();
    ASSERT_TRUE (HostViewStore::save (file, twoViews()));

    const auto loaded = HostViewStore::load (file);
    ASSERT_EQ (loaded.size(), 2u);
    const auto& a = loaded.at ("/plugins/A.lv2");
    EXPECT_EQ (a.paths, twoViews().at ("/plugins/A.lv2").paths);
    EXPECT_TRUE (a.stamp == twoViews().at ("/plugins/A.lv2").stamp);
    EXPECT_EQ (a.view.version, "1.2.0");
    const auto& b = loaded.at ("/plugins/B  ü.vst3");
    EXPECT_FALSE (b.view.visible);
    EXPECT_EQ (b.view.reason, "its VST3 program file is missing");
    EXPECT_EQ (b.stamp.at (0).size, -1);

    const auto good = HostViewStore::encode (twoViews());
    const auto other = work().getChildFile ("other");

    // The cases below change the body and make the sum fit again: alone, that is still intact.
    writeRaw (file, resummed (good, [] (std::string&) {}), 0600);
    ASSERT_EQ (HostViewStore::load (file).size(), 2u);

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };

    const Case cases[] = {
        { "empty", [&] { writeRaw (file, "", 0600); } },
        { "cut short", [&] { writeRaw (file, good.substr (0, good.size() - 1), 0600); } },
        { "cut at half, sum made to fit", [&] { writeRaw (file, resummed (good, [] (std::string& body) { body.resize (body.size() / 2); }), 0600); } },
        { "a flipped byte", [&] { auto flipped = good; flipped[flipped.size() / 2] ^= 1; writeRaw (file, flipped, 0600); } },
        { "another build of the app", [&] { writeRaw (file, resummed (good, [] (std::string& body) { body.replace (0, body.find ('\n'), "pelko-host-views 1 0.0.1 x86_64-linux"); }), 0600); } },
        { "not UTF-8", [&] { writeRaw (file, resummed (good, [] (std::string& body) { body[body.find ("4:a.so") + 2] = '\xc0'; }), 0600); } },
        { "more views than it holds", [&] { writeRaw (file, resummed (good, [] (std::string& body) { body.replace (body.find ("\n2\n"), 3, "\n3\n"); }), 0600); } },
        { "a view with no files", [&] { writeRaw (file, HostViewStore::encode ({ { "/plugins/C.lv2", RememberedView {} } }), 0600); } },
        { "readable by others", [&] { writeRaw (file, good, 0644); } },
        { "a link to an intact file", [&] { writeRaw (other, good, 0600); file.deleteFile(); ASSERT_TRUE (makeSymlink (other, file)); } },
        { "a FIFO", [&] { file.deleteFile(); ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); } },
        { "a folder", [&] { file.deleteFile(); ASSERT_TRUE (file.createDirectory()); } },
        { "too large", [&] { writeRaw (file, good, 0600); ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 17 * 1024 * 1024), 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file.deleteRecursively();
        c.arrange();
        EXPECT_TRUE (HostViewStore::load (file).empty());
    }

    // Another user's file, where the tests run as root and can make one.
    if (::geteuid() == 0)
    {
        writeRaw (file, good, 0600);
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 4321, 4321), 0);
        EXPECT_TRUE (HostViewStore::load (file).empty());
    }

    // Saving over any of them leaves the user's own file again.
    file.deleteRecursively();
    writeRaw (file, good, 0644);
    ASSERT_TRUE (HostViewStore::save (file, twoViews()));
    EXPECT_EQ (HostViewStore::load (file).size(), 2u);
    work().deleteRecursively();
}
