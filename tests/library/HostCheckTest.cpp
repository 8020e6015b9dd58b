// Installed bundles looked at as a music program would look at them, and the system folders
// in the order hosts search them. Real bundles on disk, a real shared object for the binaries.
#include "library/HostCheck.h"
#include "library/InstalledScan.h"
#include "platform/inspect/helper/BundleInspection.h"
#include "LibraryFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

using namespace LibraryFiles;

namespace
{
    // Builds LV2 and VST3 bundles on disk under the home folder, with a sample shared object as
    // their program file, and compares the visibility and the exact reason that HostCheck gives
    // for them. One table arranges each good or broken bundle from an empty work folder. Two
    // further tests ask about the same bundle again after its files change, so a remembered view
    // that has gone stale shows up as a wrong answer. The last test runs scanInstalled with a
    // scratch folder as the system root and reads from the version found which folder won.
    juce::File home()        { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
    juce::File sampleLibrary () { return juce::File (PELKO_SAMPLE_PLUGIN); }
    juce::File work()        { return home().getChildFile ("host-check"); }

    const juce::String manifestOf (const juce::String& binary)
    {
        // Described as lilv wants a plug-in to be: a type, a name, a port.
        return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
               "<https://pelko.audio/plugins/synth> a lv2:Plugin ;\n"
               "    doap:name \"Synth\" ;\n"
               "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] ;\n"
               "    lv2:binary <" + binary + "> .\n";
    }

    // The function returns void because ASSERT_TRUE needs that. A failed copy ends only this
    // helper and marks the test failed; the caller still carries on.
    void copyLibrary (const juce::File& to)
    {
        to.getParentDirectory().createDirectory();
        ASSERT_TRUE (sampleLibrary().copyFileTo (to));
    }

    // The library with its ELF machine (bytes 18–19, little-endian) changed.
    void copyLibraryForMachine (const juce::File& to, int machine)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (sampleLibrary().loadFileAsData (bytes));
        // The low byte goes first: 183 is stored as 183 in byte 18 and 0 in byte 19. Everything
        // else stays as in the sample, so the machine is all that can tell the two files apart,
        // and their sizes are equal.
        static_cast<unsigned char*> (bytes.getData())[18] = (unsigned char) (machine & 0xff);
        static_cast<unsigned char*> (bytes.getData())[19] = (unsigned char) (machine >> 8);
        to.getParentDirectory().createDirectory();
        ASSERT_TRUE (to.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    void copyFile (const char* from, const juce::File& to)
    {
        to.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File (from).copyFileTo (to));
    }

    // The sample library with only its first half written, as an interrupted copy leaves it.
    void copyHalfLibrary (const juce::File& to)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (sampleLibrary().loadFileAsData (bytes));
        to.getParentDirectory().createDirectory();
        ASSERT_TRUE (to.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    }

    // A manifest that leaves the plug-in's name and ports to the data file it names, as most
    // real bundles do; the data file as such a bundle has it.
    const juce::String manifestWithData = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                          "<https://pelko.audio/plugins/synth> a lv2:Plugin ;\n"
                                          "    lv2:binary <synth.so> ;\n"
                                          "    <http://www.w3.org/2000/01/rdf-schema#seeAlso> <synth.ttl> .\n";
    const juce::String pluginData = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                    "<https://pelko.audio/plugins/synth> <http://usefulinc.com/ns/doap#name> \"Synth\" ;\n"
                                    "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";

    // Until the clock that stamps files (the kernel's coarse one) has moved past now.
    void waitForTheFileClock()
    {
        timespec start {}, now {};
        clock_gettime (CLOCK_REALTIME_COARSE, &start);
        do
            juce::Thread::sleep (1);
        while (clock_gettime (CLOCK_REALTIME_COARSE, &now) == 0 && now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
    }

    juce::File lv2Bundle()   { return work().getChildFile ("Synth.lv2"); }
    juce::File vst3Bundle()  { return work().getChildFile ("Synth.vst3"); }
    juce::File vst3Binary()  { return vst3Bundle().getChildFile ("Contents/" + BundleFacts::vst3ArchitectureFolder() + "/Synth.so"); }
}

TEST (HostCheck, BundlesAsAHostSeesThem)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<HostView()> check;
        bool visible;
        const char* reason;
    };

    const auto lv2 = [] { return HostCheck::lv2 (lv2Bundle()); };
    const auto vst3 = [] { return HostCheck::vst3 (vst3Bundle()); };

    const Case cases[] = {
        { "good LV2", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyLibrary (lv2Bundle().getChildFile ("synth.so")); },
          lv2, true, "" },
        { "LV2 without manifest.ttl", [] { makeBundle (lv2Bundle()); copyLibrary (lv2Bundle().getChildFile ("synth.so")); },
          lv2, false, "the file that describes its LV2 is missing" },
        { "manifest naming a missing binary", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("gone.so")); },
          lv2, false, "its LV2 program file is missing" },
        { "manifest naming a binary outside the bundle", [] { makeBundle (lv2Bundle()); copyLibrary (work().getChildFile ("outside.so")); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("../outside.so")); },
          lv2, false, "its LV2 program file is missing" },
        { "plug-in without a binary", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<https://pelko.audio/plugins/synth> a lv2:Plugin .\n"); },
          lv2, false, "its LV2 program file is missing" },
        { "manifest describing no plug-in", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText ("@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n<urn:x> rdfs:label \"x\" .\n"); },
          lv2, false, "the file that describes its LV2 names no plug-in" },
        { "unparsable manifest", [] { makeBundle (lv2Bundle()); copyLibrary (lv2Bundle().getChildFile ("synth.so")); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText ("<https://pelko.audio/plugins/synth> a lv2:Plugin ;; lv2:binary <synth.so"); },
          lv2, false, "the file that describes its LV2 is damaged" },
        { "LV2 binary that is not an ELF", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); lv2Bundle().getChildFile ("synth.so").replaceWithText ("#!/bin/sh\n"); },
          lv2, false, "its LV2 program file is damaged" },
        { "bare .so where the LV2 bundle should be", [] { copyLibrary (lv2Bundle()); },
          lv2, false, "it is a single file, not a plug-in folder" },
        { "link to nothing where the LV2 bundle should be",
          [] { work().createDirectory(); ASSERT_TRUE (juce::File (work().getChildFile ("gone.lv2")).createSymbolicLink (lv2Bundle(), true)); },
          lv2, false, "it is a link to a folder that isn't there" },

        // What the dynamic loader and lilv make of the binary and the data (hosts: jalv, Ardour).
        { "LV2 binary needing a library that isn't there",
          [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyFile (PELKO_PLUGIN_NEEDING_LIBRARY, lv2Bundle().getChildFile ("synth.so")); },
          lv2, false, "a library it needs isn't installed: libpelkoneeded.so" },
        { "LV2 binary with the library it needs beside it ($ORIGIN)",
          [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyFile (PELKO_PLUGIN_NEEDING_LIBRARY, lv2Bundle().getChildFile ("synth.so"));
               copyFile (PELKO_NEEDED_LIBRARY, lv2Bundle().getChildFile ("libpelkoneeded.so")); },
          lv2, true, "" },
        // Hosts load with RTLD_NOW: every function a binary takes must be defined by a library it
        // loads, or by libc and libm, which every host has loaded (Debian's mbeq-swh.lv2 takes
        // fftwf_execute without naming libfftw3f).
        { "LV2 binary taking a function no library provides",
          [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyFile (PELKO_PLUGIN_MISSING_SYMBOL, lv2Bundle().getChildFile ("synth.so")); },
          lv2, false, "it needs a function that no installed library provides: pelko_needed_value" },
        { "LV2 binary taking libm's functions without naming libm",
          [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyFile (PELKO_PLUGIN_USING_LIBM, lv2Bundle().getChildFile ("synth.so")); },
          lv2, true, "" },
        { "LV2 binary cut to half its size", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyHalfLibrary (lv2Bundle().getChildFile ("synth.so")); },
          lv2, false, "its LV2 program file is incomplete" },
        { "LV2 binary without lv2_descriptor", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so")); copyFile (PELKO_NEEDED_LIBRARY, lv2Bundle().getChildFile ("synth.so")); },
          lv2, false, "its LV2 program file is not an LV2 plug-in" },
        { "LV2 with its data file", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestWithData); copyLibrary (lv2Bundle().getChildFile ("synth.so"));
                                         lv2Bundle().getChildFile ("synth.ttl").replaceWithText (pluginData); },
          lv2, true, "" },
        { "LV2 whose data file is missing", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestWithData); copyLibrary (lv2Bundle().getChildFile ("synth.so")); },
          lv2, false, "the files that describe its LV2 are incomplete or damaged" },
        { "LV2 whose data file is cut short", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestWithData); copyLibrary (lv2Bundle().getChildFile ("synth.so"));
                                                   lv2Bundle().getChildFile ("synth.ttl").replaceWithText (pluginData.substring (0, pluginData.length() / 2)); },
          lv2, false, "the files that describe its LV2 are incomplete or damaged" },
        { "LV2 whose data file has a syntax error", [] { makeBundle (lv2Bundle()); lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestWithData); copyLibrary (lv2Bundle().getChildFile ("synth.so"));
                                                         lv2Bundle().getChildFile ("synth.ttl").replaceWithText (pluginData.replace ("\"Synth\"", "\"Synth")); },
          lv2, false, "the files that describe its LV2 are incomplete or damaged" },
        // Debian's fomp.lv2 and mda.lv2 name their author's web page so; hosts load them.
        { "LV2 naming a web page as more to read", [] { makeBundle (lv2Bundle()); copyLibrary (lv2Bundle().getChildFile ("synth.so"));
                                                        lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so") + "<https://pelko.audio/plugins/synth> <http://www.w3.org/2000/01/rdf-schema#seeAlso> <http://drobilla.net/drobilla> .\n"); },
          lv2, true, "" },
        { "good VST3", [] { makeBundle (vst3Bundle()); copyLibrary (vst3Binary()); },
          vst3, true, "" },
        { "VST3 without its machine's folder", [] { makeBundle (vst3Bundle()); copyLibrary (vst3Bundle().getChildFile ("Contents/Synth.so")); },
          vst3, false, "it has no VST3 program file for this kind of computer" },
        { "VST3 folder without the binary", [] { makeBundle (vst3Bundle()); vst3Binary().getParentDirectory().createDirectory(); },
          vst3, false, "its VST3 program file is missing" },
        { "VST3 .so that is not an ELF", [] { makeBundle (vst3Bundle()); vst3Binary().getParentDirectory().createDirectory(); vst3Binary().replaceWithText ("MZ not a library"); },
          vst3, false, "its VST3 program file is damaged" },
        { "VST3 binary cut to half its size", [] { makeBundle (vst3Bundle()); copyHalfLibrary (vst3Binary()); },
          vst3, false, "its VST3 program file is incomplete" },
        { "VST3 binary without GetPluginFactory", [] { makeBundle (vst3Bundle()); copyFile (PELKO_NEEDED_LIBRARY, vst3Binary()); },
          vst3, false, "its VST3 program file is not a VST3 plug-in" },
        { "VST3 .so for another machine", [] { makeBundle (vst3Bundle()); copyLibraryForMachine (vst3Binary(), 183 /* AArch64 */); },
          vst3, false, "its VST3 program file is made for a different kind of computer" },
        { "VST3 executable that is no library", [] { makeBundle (vst3Bundle()); vst3Binary().getParentDirectory().createDirectory();
                                                     juce::MemoryBlock b; sampleLibrary().loadFileAsData (b); static_cast<char*> (b.getData())[16] = 2 /* ET_EXEC */;
                                                     vst3Binary().replaceWithData (b.getData(), b.getSize()); },
          vst3, false, "its VST3 program file is damaged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        work().deleteRecursively();
        // Files of one row must not pass for the last row's: a new file may get a freed inode,
        // and its times come from the kernel's coarse clock, so let that clock move on first.
        waitForTheFileClock();
        c.arrange();
        const auto view = c.check();
        EXPECT_EQ (view.visible, c.visible);
        EXPECT_EQ (view.reason, juce::String (c.reason));
    }
}

// A view is remembered per bundle, but never past a change to the files it was drawn from.
TEST (HostCheck, ARepairedBundleIsSeenAgain)
{
    work().deleteRecursively();
    makeBundle (lv2Bundle());
    const auto manifest = lv2Bundle().getChildFile ("manifest.ttl");
    manifest.replaceWithText (manifestOf ("synth.so"));
    EXPECT_EQ (HostCheck::lv2 (lv2Bundle()).reason, "its LV2 program file is missing");

    copyLibrary (lv2Bundle().getChildFile ("synth.so"));
    EXPECT_TRUE (HostCheck::lv2 (lv2Bundle()).visible);

    manifest.replaceWithText ("not turtle at all <");
    EXPECT_EQ (HostCheck::lv2 (lv2Bundle()).reason, "the file that describes its LV2 is damaged");

    // The data file the manifest names decides too, also when it is what made the check fail.
    manifest.replaceWithText (manifestOf ("synth.so") + "<https://pelko.audio/plugins/synth> <http://www.w3.org/2000/01/rdf-schema#seeAlso> <synth.ttl> .\n");
    const auto data = lv2Bundle().getChildFile ("synth.ttl");
    data.replaceWithText (juce::String::repeatedString ("# padding\n", 5 * 1024 * 1024 / 10 + 1));
    EXPECT_EQ (HostCheck::lv2 (lv2Bundle()).reason, "the file that describes its LV2 is damaged");
    data.replaceWithText ("<https://pelko.audio/plugins/synth> <http://usefulinc.com/ns/doap#name> \"Synth\" .\n");
    EXPECT_TRUE (HostCheck::lv2 (lv2Bundle()).visible) << "the repaired data file was not looked at again";

    makeBundle (vst3Bundle());
    copyLibraryForMachine (vst3Binary(), 183);
    EXPECT_FALSE (HostCheck::vst3 (vst3Bundle()).visible);
    vst3Binary().deleteFile();
    copyLibrary (vst3Binary());
    EXPECT_TRUE (HostCheck::vst3 (vst3Bundle()).visible);
    work().deleteRecursively();
}

// A file put back with the same size and the archive's old modification time is still a
// change: the view is drawn again. Replaced by a new file, the inode tells; rewritten in place,
// only the change time does.
TEST (HostCheck, ASameSizeReplacementWithAnOldTimeIsSeenAgain)
{
    for (const bool inPlace : { false, true })
    {
        SCOPED_TRACE (inPlace ? "rewritten in place" : "replaced by a new file");
        work().deleteRecursively();
        makeBundle (lv2Bundle());
        lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so"));
        const auto binary = lv2Bundle().getChildFile ("synth.so");
        copyLibrary (binary);
        ASSERT_TRUE (HostCheck::lv2 (lv2Bundle()).visible);

        struct stat before {};
        const auto path = binary.getFullPathName().toStdString();
        ASSERT_EQ (::stat (path.c_str(), &before), 0);

        // The change time of the second write must be able to differ from the first's.
        waitForTheFileClock();

        // The same bytes but for the ELF magic, then the old times put back, as an unpacker does.
        if (inPlace)
        {
            const int fd = ::open (path.c_str(), O_WRONLY);
            ASSERT_GE (fd, 0);
            ASSERT_EQ (::pwrite (fd, "X", 1, 1), 1);
            ::close (fd);
        }
        else
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (binary.loadFileAsData (bytes));
            static_cast<char*> (bytes.getData())[1] = 'X';
            ASSERT_TRUE (binary.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        const timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);

        struct stat after {};
        ASSERT_EQ (::stat (path.c_str(), &after), 0);
        ASSERT_EQ (after.st_ino == before.st_ino, inPlace);

        EXPECT_EQ (HostCheck::lv2 (lv2Bundle()).reason, "its LV2 program file is damaged");
    }
    work().deleteRecursively();
}

// Where the scan looks after the user folders: LV2_PATH when set, else /usr/local/lib,
// /usr/lib, /usr/lib64; and what it says of a bundle a host would not load.
TEST (HostCheck, SystemFoldersInHostOrder)
{
    const auto root = home().getChildFile ("system-order");
    const auto user = userPlugIns();
    const ProductMap synth { { "synth", Product { "Synth", "Synth", "2.0", true } } };
    const auto lv2At = [] (const juce::File& folder, const juce::String& version)
    {
        const auto bundle = makeBundle (folder.getChildFile ("Synth.lv2"), versionPlist (version));
        bundle.getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so"));
        copyLibrary (bundle.getChildFile ("synth.so"));
    };

    struct Case
    {
        const char* name;
        const char* lv2Path;   // nullptr: unset
        std::function<void()> arrange;
        const char* version;   // nullptr: not installed
        const char* where;
    };

    const Case cases[] = {
        { "only in /usr/lib64/lv2", nullptr, [&] { lv2At (root.getChildFile ("usr/lib64/lv2"), "1.64"); }, "1.64", "system" },
        { "/usr/local/lib before /usr/lib before /usr/lib64", nullptr,
          [&] { lv2At (root.getChildFile ("usr/lib64/lv2"), "1.64"); lv2At (root.getChildFile ("usr/lib/lv2"), "1.0"); lv2At (root.getChildFile ("usr/local/lib/lv2"), "1.1"); }, "1.1", "system" },
        { "only in an LV2_PATH folder", "/nowhere:HOME/lv2-a:HOME/lv2-b", [&] { lv2At (home().getChildFile ("lv2-b"), "3.0"); }, "3.0", "system" },
        { "LV2_PATH replaces the default folders", "HOME/lv2-a", [&] { lv2At (root.getChildFile ("usr/lib/lv2"), "1.0"); }, nullptr, "" },
        { "LV2_PATH with ~ and a relative entry", "relative/lv2:~/lv2-a", [&] { lv2At (home().getChildFile ("lv2-a"), "2.5"); }, "2.5", "system" },
        { "user and system: the user's", nullptr, [&] { lv2At (root.getChildFile ("usr/lib64/lv2"), "1.64"); lv2At (user.lv2, "9.0"); }, "9.0", "user" },
        { "VST3 only in /usr/lib64/vst3", nullptr, [&] { makeBundle (root.getChildFile ("usr/lib64/vst3/Synth.vst3"), versionPlist ("6.4")); }, "6.4", "system" },
    };

    // A package links its binary to where the rest of its files live (Debian's calf.lv2:
    // calf.so -> ../../x86_64-linux-gnu/calf/calf.so); hosts follow. In the user's folder, where
    // we install, a binary must lie inside its bundle.
    for (const bool inSystemFolder : { true, false })
    {
        SCOPED_TRACE (inSystemFolder ? "linked binary in a system folder" : "linked binary in the user's folder");
        root.deleteRecursively();
        user.lv2.deleteRecursively();
        PluginFolders::setSystemRootForTesting (root);
        unsetenv ("LV2_PATH");
        const auto folder = inSystemFolder ? root.getChildFile ("usr/lib/lv2") : user.lv2;
        const auto bundle = makeBundle (folder.getChildFile ("Synth.lv2"), versionPlist ("1.0"));
        bundle.getChildFile ("manifest.ttl").replaceWithText (manifestOf ("synth.so"));
        copyLibrary (root.getChildFile ("usr/lib/x86_64-linux-gnu/synth/synth.so"));
        ASSERT_TRUE (root.getChildFile ("usr/lib/x86_64-linux-gnu/synth/synth.so").createSymbolicLink (bundle.getChildFile ("synth.so"), true));

        const auto installed = scanInstalled (synth);
        ASSERT_EQ (installed.count ("synth"), 1u);
        EXPECT_EQ (installed.at ("synth").host.reason, inSystemFolder ? juce::String() : juce::String ("its LV2 program file is missing"));
    }
    user.lv2.deleteRecursively();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& folder : { root, user.lv2, user.vst3, home().getChildFile ("lv2-a"), home().getChildFile ("lv2-b") })
            folder.deleteRecursively();
        PluginFolders::setSystemRootForTesting (root);
        if (c.lv2Path != nullptr)
            setenv ("LV2_PATH", juce::String (c.lv2Path).replace ("HOME", home().getFullPathName()).toRawUTF8(), 1);
        else
            unsetenv ("LV2_PATH");

        c.arrange();
        const auto installed = scanInstalled (synth);

        if (c.version == nullptr)
        {
            EXPECT_EQ (installed.count ("synth"), 0u);
        }
        else
        {
            ASSERT_EQ (installed.count ("synth"), 1u);
            EXPECT_EQ (installed.at ("synth").version, juce::String (c.version));
            EXPECT_EQ (installed.at ("synth").where, juce::String (c.where));
        }
    }

    // The scan carries the view of what it found: the VST3 above has no binary.
    const auto installed = scanInstalled (synth);
    ASSERT_EQ (installed.count ("synth"), 1u);
    EXPECT_FALSE (installed.at ("synth").host.visible);
    EXPECT_EQ (installed.at ("synth").host.reason, "it has no VST3 program file for this kind of computer");

    unsetenv ("LV2_PATH");
    PluginFolders::setSystemRootForTesting ({});
    root.deleteRecursively();
}
