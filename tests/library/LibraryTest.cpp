// The plug-in library over real files in a temporary HOME: the installed scan and its version
// reading, the version rule, finding and placing bundles, recovery after a crash, removal to the
// freedesktop Trash and what reveal shows.
#include "LibraryFiles.h"
#include "library/BundlePlacement.h"
#include "library/Installer.h"
#include "library/InstalledScan.h"
#include "library/Removal.h"
#include "library/UpdateCheck.h"
#include "platform/HubTrash.h"
#include "platform/HubPaths.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace LibraryFiles;

namespace
{
    // JUCE takes the user's home from the HOME variable on Linux, so every path built from here
    // lands in the temporary HOME the tests are started with. SetUp checks that before it deletes
    // anything.
    juce::File home()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    // Worked out from the data folder rather than from HOME, because the freedesktop home Trash is
    // the "Trash" folder beside the applications' own data folders. SetUp empties this folder, and
    // trashedFrom reads its records.
    juce::File trashFolder()
    {
        return HubPaths::dataFolder().getParentDirectory().getChildFile ("Trash");
    }


    // Builds the binary form of the plist through libplist, since versionPlist and xmlPlist only
    // cover the XML form. The dict takes ownership of the string node, so the single plist_free
    // releases both. The buffer from plist_to_bin is separate and belongs to the caller, so it has
    // to outlive the write and is freed last.
    void writeBinaryPlist (const juce::File& bundle, const juce::String& version)
    {
        plist_t dict = plist_new_dict();
        plist_dict_set_item (dict, "CFBundleShortVersionString", plist_new_string (version.toRawUTF8()));
        char* data = nullptr;
        uint32_t length = 0;
        plist_to_bin (dict, &data, &length);
        plist_free (dict);
        // This also makes the bundle folder itself, as createDirectory creates missing parents.
        // The binary plist cases call no makeBundle first, so without it the write below would
        // have no folder to go to.
        bundle.getChildFile ("Contents").createDirectory();
        bundle.getChildFile ("Contents/Info.plist").replaceWithData (data, length);
        std::free (data);
    }

    // Every test starts with empty plug-in folders, data folder and Trash, and a system folder
    // of its own (never the machine's /usr/lib).
    class LibraryFilesTest : public ::testing::Test
    {
    protected:
        // Runs before each test and is also called by hand between the cases of a table, so it has
        // to work on folders that are missing as well as on full ones. It clears only the folders
        // listed here; a test that makes others under HOME, such as "unpacked" or "outside",
        // clears them itself.
        void SetUp() override
        {
            // Must stay the first statement. The loop below deletes ~/.lv2, ~/.vst3 and the Trash
            // recursively, and a failed ASSERT returns from SetUp before it gets there, so a run
            // with a real HOME loses nothing.
            ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
            for (const auto& folder : { home().getChildFile (".lv2"), home().getChildFile (".vst3"),
                                        HubPaths::dataFolder(), trashFolder(), systemRoot() })
                folder.deleteRecursively();
            PluginFolders::setSystemRootForTesting (systemRoot());
        }

        void TearDown() override
        {
            // The root is set through a static function and so outlives the fixture object.
            // Passing an empty File keeps a later test in the same process from inheriting this
            // one's folder.
            PluginFolders::setSystemRootForTesting ({});
        }

        static juce::File systemRoot() { return home().getChildFile ("system-root"); }

        // Debian's system plug-in folders, under the test's root.
        static PluginFolder usrLib()
        {
            // The third field is the label a scan result carries as "where", which is why the
            // cases below expect "system" for bundles found here.
            return { systemRoot().getChildFile ("usr/lib/lv2"), systemRoot().getChildFile ("usr/lib/vst3"), "system" };
        }

        // One product under the id "synth", whose bundle name "Synth" is what the scan looks for
        // on disk. The 2.0 is the version on offer; scan results must show the version read from
        // the files instead.
        static ProductMap synthCatalogue()
        {
            return { { "synth", Product { "Synth", "Synth", "2.0", true } } };
        }
    };
}

// --- scan -----------------------------------------------------------------------------------

TEST_F (LibraryFilesTest, ScanFoldersAndVersions)
{
    // When "present" is false the scan must return no entry at all, so "version" and "where" are
    // left empty and are not compared. A bundle with an unreadable version is still present, with
    // version "0".
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        bool present;
        juce::String version;
        juce::String where;
    };

    // These are only paths, so they can be worked out once and stay right while SetUp deletes and
    // the cases refill the folders behind them. The arrange functions capture them by reference
    // and run inside this test.
    const auto user = userPlugIns();
    const auto system = usrLib();
    const auto moduleInfo = [] (const juce::File& bundle, const juce::String& version)
    {
        bundle.getChildFile ("Contents/Resources").createDirectory();
        bundle.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText ("{ \"Name\": \"Synth\", \"Version\": \"" + version + "\" }");
    };
    // As the VST3 SDK writes it: JSON5, with a comma after every element and maybe comments.
    const auto sdkModuleInfo = [] (const juce::File& bundle, const juce::String& version)
    {
        bundle.getChildFile ("Contents/Resources").createDirectory();
        // The raw literal is closed and reopened around the version to splice it in. The trailing
        // commas and the // comment inside the text are the point of the input: a strict JSON
        // parser rejects both, so tidying them away would leave the case testing nothing beyond
        // plain JSON.
        bundle.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText (R"({
  "Name": "Synth",
  "Version": ")" + version + R"(",
  "Factory Info": {
    "Vendor": "Pelko Audio",
    "Flags": {
      "Unicode": true,
    },
  },
  "Compatibility": [
    {
      "New": "B9F9ADE1CD9C4B6DA57E61E3123535FD",
      "Old": [
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", // the VST 2 build
      ],
    },
  ],
})");
    };

    // An LV2 manifest with statements of the plug-in's own.
    const auto turtle = [] (const juce::String& statements)
    {
        // The statements go into the middle of the plug-in's predicate list, so each must end in "
        // ;" for the closing lv2:binary to parse. Only the lv2 prefix is declared, which is why
        // the revision case spells out its doap names as full IRIs.
        return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<https://pelko.audio/plugins/synth> a lv2:Plugin ; " + statements + " lv2:binary <synth.so> .\n";
    };

    // Each entry fixes one rule of the reading. A minor version 4 with micro 2 reads "4.2", and a
    // missing micro counts as 0, so minor 12 alone reads "12.0". A 32-character version is kept,
    // while one of 33 reads "0". Across folders the user copy wins over the system one, even when
    // the system has the LV2 and the user only the VST3.
    const Case cases[] = {
        { "xml plist in the user LV2", [&] { makeBundle (lv2In (user, "Synth"), versionPlist ("1.2.3")); }, true, "1.2.3", "user" },
        { "binary plist", [&] { writeBinaryPlist (lv2In (user, "Synth"), "3.1"); }, true, "3.1", "user" },
        { "binary plist with a 33-character version", [&] { writeBinaryPlist (lv2In (user, "Synth"), juce::String::repeatedString ("1", 33)); }, true, "0", "user" },
        { "binary plist with a 32-character version", [&] { writeBinaryPlist (lv2In (user, "Synth"), juce::String::repeatedString ("1", 32)); }, true, juce::String::repeatedString ("1", 32), "user" },
        // The XML reading keeps to the same rule: too long is no version.
        { "XML plist with a 33-character version", [&] { makeBundle (lv2In (user, "Synth"), versionPlist (juce::String::repeatedString ("1", 33))); }, true, "0", "user" },
        { "XML plist with a 32-character version", [&] { makeBundle (lv2In (user, "Synth"), versionPlist (juce::String::repeatedString ("1", 32))); }, true, juce::String::repeatedString ("1", 32), "user" },
        { "VST3 without plist states its version in moduleinfo.json", [&] { makeBundle (vst3In (user, "Synth")); moduleInfo (vst3In (user, "Synth"), "2.0.1"); }, true, "2.0.1", "user" },
        { "moduleinfo.json in the VST3 SDK's JSON5", [&] { makeBundle (vst3In (user, "Synth")); sdkModuleInfo (vst3In (user, "Synth"), "2.0.2"); }, true, "2.0.2", "user" },
        { "key in other capitals: the XML reading finds nothing, moduleinfo decides",
          [&] { makeBundle (vst3In (user, "Synth"), xmlPlist ("<key>cfbundleshortversionstring</key><string>7.7</string>")); moduleInfo (vst3In (user, "Synth"), "4.4"); }, true, "4.4", "user" },
        // A VST3 built for Linux states its version in moduleinfo.json; a plist comes second.
        { "VST3 with both: moduleinfo.json first",
          [&] { makeBundle (vst3In (user, "Synth"), versionPlist ("1.0")); moduleInfo (vst3In (user, "Synth"), "9.9"); }, true, "9.9", "user" },
        { "empty version string ends the plist's reading: 0",
          [&] { makeBundle (vst3In (user, "Synth"), versionPlist ("")); }, true, "0", "user" },
        // LV2 bundles state their version in their Turtle data: doap:revision where they have
        // one, else lv2:minorVersion and lv2:microVersion, what hosts compare.
        { "LV2 minor and micro version", [&] { makeBundle (lv2In (user, "Synth")); lv2In (user, "Synth").getChildFile ("manifest.ttl").replaceWithText (turtle ("lv2:minorVersion 4 ; lv2:microVersion 2 ;")); }, true, "4.2", "user" },
        { "LV2 minor version alone", [&] { makeBundle (lv2In (user, "Synth")); lv2In (user, "Synth").getChildFile ("manifest.ttl").replaceWithText (turtle ("lv2:minorVersion 12 ;")); }, true, "12.0", "user" },
        { "LV2 revision before minor and micro",
          [&] { makeBundle (lv2In (user, "Synth")); lv2In (user, "Synth").getChildFile ("manifest.ttl").replaceWithText (turtle ("lv2:minorVersion 4 ; lv2:microVersion 2 ; <http://usefulinc.com/ns/doap#release> [ <http://usefulinc.com/ns/doap#revision> \"1.4.2\" ] ;")); },
          true, "1.4.2", "user" },
        { "version key is the dict's last element", [&] { makeBundle (lv2In (user, "Synth"), xmlPlist ("<key>CFBundleShortVersionString</key>")); }, true, "0", "user" },
        { "plist that is neither XML nor a property list", [&] { makeBundle (lv2In (user, "Synth"), "version = 5"); }, true, "0", "user" },
        { "missing plist", [&] { makeBundle (lv2In (user, "Synth")); }, true, "0", "user" },
        { "a file named like the bundle is not a plug-in", [&] { user.lv2.createDirectory(); lv2In (user, "Synth").replaceWithText ("x"); }, false, {}, {} },
        { "a symlink named like the bundle is not a plug-in",
          [&] { makeBundle (home().getChildFile ("elsewhere/Synth.lv2"), versionPlist ("1.0")); makeSymlink (home().getChildFile ("elsewhere/Synth.lv2"), lv2In (user, "Synth")); }, false, {}, {} },
        { "a file for the LV2 but a real VST3", [&] { user.lv2.createDirectory(); lv2In (user, "Synth").replaceWithText ("x"); makeBundle (vst3In (user, "Synth"), versionPlist ("6.0")); }, true, "6.0", "user" },
        { "system folder only", [&] { makeBundle (lv2In (system, "Synth"), versionPlist ("1.1")); }, true, "1.1", "system" },
        { "system LV2 and user VST3: user, read from the user VST3",
          [&] { makeBundle (lv2In (system, "Synth"), versionPlist ("1.1")); makeBundle (vst3In (user, "Synth"), versionPlist ("2.2")); }, true, "2.2", "user" },
        { "both folders hold the LV2: the user copy", [&] { makeBundle (lv2In (system, "Synth"), versionPlist ("1.1")); makeBundle (lv2In (user, "Synth"), versionPlist ("3.3")); }, true, "3.3", "user" },
        { "nothing anywhere", [] {}, false, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // googletest calls SetUp once per test, not per case, so the folders are emptied here.
        // Without it the last case, "nothing anywhere", would still find the two LV2 copies of the
        // case before it and report 3.3.
        SetUp();
        c.arrange();

        const auto installed = scanInstalled (synthCatalogue());
        // An ASSERT rather than an EXPECT, because at() below throws when the entry is missing.
        ASSERT_EQ (installed.count ("synth"), c.present ? 1u : 0u);
        if (c.present)
        {
            EXPECT_EQ (installed.at ("synth").version, c.version);
            EXPECT_EQ (installed.at ("synth").where, c.where);
        }
    }
}

TEST_F (LibraryFilesTest, ScanLooksOnlyAtTheCatalogue)
{
    // A whole bundle lies on disk but no catalogue entry names it, so neither the empty catalogue
    // nor one that knows only Synth may report it.
    makeBundle (lv2In (userPlugIns(), "Other"), versionPlist ("1.0"));
    EXPECT_TRUE (scanInstalled ({}).empty());
    EXPECT_TRUE (scanInstalled (synthCatalogue()).empty());

    makeBundle (lv2In (userPlugIns(), "Synth"), versionPlist ("1.0"));
    // The same files with a catalogue that names both bundles now give two entries. "other" also
    // has an empty version on offer, which must not keep it out of the scan.
    const ProductMap two { { "synth", Product { "Synth", "Synth", "2.0", true } },
                           { "other", Product { "Other", "Other", "", false } } };
    EXPECT_EQ (scanInstalled (two).size(), 2u);   // not installable is scanned all the same
}

// --- version rule and count -----------------------------------------------------------------

TEST (VersionRule, Table)
{
    struct Case { const char* available; const char* installed; bool newer; };
    // Parts are compared as numbers, so 1.10 beats 1.9 although it sorts lower as text. A missing
    // or empty part counts as 0: 1.2 equals 1.2.0, and 1..2 reads as 1.0.2, which beats 1.0.1. A
    // suffix adds nothing, so 1.2.0b3 is not newer than 1.2.0, and "v2" has no leading number and
    // does not beat 1. Equal versions are not newer, in either order.
    const Case cases[] = {
        { "1.10", "1.9", true },   { "1.9", "1.10", false },  { "1.2", "1.2.0", false },
        { "1.2.0", "1.2", false }, { "1.3", "1.2.9", true },  { "2.0-beta", "1.9.9", true },
        { "1.2.0b3", "1.2.0", false }, { "1.2.1", "1.2.0b3", true }, { "1..2", "1.0.1", true },
        { "", "0", false },        { "1", "", true },         { "", "", false },
        { " 2", "1", true },       { "1.-1", "1.0", false },  { "10", "9", true },
        { "1.2.3.4", "1.2.3", true }, { "v2", "1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.available) + " vs " + c.installed);
        // The version on offer goes first and the installed one second; swapped, most rows with a
        // true result would fail.
        EXPECT_EQ (UpdateCheck::isNewer (c.available, c.installed), c.newer);
    }
}

TEST (UpdateCount, CountsInstallableInstalledProductsWithANewerVersion)
{
    const ProductMap products {
        { "newer", Product { "A", "A", "1.3", true } },
        { "same", Product { "B", "B", "1.2", true } },
        { "not-installable", Product { "C", "C", "9.0", false } },
        { "not-installed", Product { "D", "D", "9.0", true } },
        { "newer-too", Product { "E", "E", "2.0", true } },
    };
    // "newer-too" and "unknown" both carry the version "0". The first is counted because its
    // version is taken as known by default; the second sets the last field to false, and that flag
    // alone keeps it out.
    const InstalledMap installed {
        { "newer", { "1.2.9", "user", {} } },
        { "same", { "1.2.0", "user", {} } },
        { "not-installable", { "1.0", "user", {} } },
        { "newer-too", { "0", "system", {} } },
        { "not-in-catalogue", { "0.1", "user", {} } },
        // Installed, but nothing states at which version: never an update.
        { "unknown", { "0", "user", {}, false } },
    };
    auto catalogue = products;
    catalogue.emplace ("unknown", Product { "F", "F", "3.0", true });

    // The two are "newer" (1.3 over 1.2.9) and "newer-too" (2.0 over 0). "same" compares equal,
    // 1.2 with 1.2.0, "not-installable" is passed over despite 9.0 over 1.0, and "unknown" would
    // make it three if its 3.0 were held against "0".
    EXPECT_EQ (UpdateCheck::countUpdates (catalogue, installed), 2);
}

// --- finding and placing bundles --------------------------------------------------------------

TEST_F (LibraryFilesTest, FindBundleLooksAtTheTopAndOneFolderDown)
{
    const auto unpacked = home().getChildFile ("unpacked");

    // "expected" is a path relative to the unpacked folder, and an empty one means that no bundle
    // may be found.
    struct Case { const char* name; std::function<void()> arrange; juce::String expected; };
    // The __MACOSX case sits one folder down, a depth that is otherwise accepted, so it is the
    // folder's name that rules it out. The symlink cases cover both levels: neither the bundle
    // itself nor the folder around it may be a link, since that would let an archive point the
    // install at files outside it.
    const Case cases[] = {
        { "top level", [&] { makeBundle (unpacked.getChildFile ("Synth.lv2")); }, "Synth.lv2" },
        { "one folder down", [&] { makeBundle (unpacked.getChildFile ("Synth/Synth.lv2")); }, "Synth/Synth.lv2" },
        { "two folders down", [&] { makeBundle (unpacked.getChildFile ("a/b/Synth.lv2")); }, {} },
        { "only under __MACOSX", [&] { makeBundle (unpacked.getChildFile ("__MACOSX/Synth.lv2")); }, {} },
        { "a file named like the bundle", [&] { unpacked.getChildFile ("Synth.lv2").create(); }, {} },
        { "a symlink named like the bundle",
          [&] { makeBundle (home().getChildFile ("outside/Synth.lv2")); makeSymlink (home().getChildFile ("outside/Synth.lv2"), unpacked.getChildFile ("Synth.lv2")); }, {} },
        { "a top folder that is a symlink to a folder holding a bundle",
          [&] { makeBundle (home().getChildFile ("outside/Synth.lv2")); makeSymlink (home().getChildFile ("outside"), unpacked.getChildFile ("Synth")); }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        unpacked.deleteRecursively();
        // SetUp does not run between these cases and does not know this folder. Deleting
        // "unpacked" does not clear it either, because deleteRecursively removes a symlink without
        // following it.
        home().getChildFile ("outside").deleteRecursively();
        unpacked.createDirectory();
        c.arrange();

        const auto found = Installer::findBundle (unpacked, "Synth.lv2");
        // The empty case needs its own branch: getChildFile with an empty path gives the unpacked
        // folder itself, not the empty File that stands for "not found".
        if (c.expected.isEmpty())
            EXPECT_EQ (found, juce::File());
        else
            EXPECT_EQ (found, unpacked.getChildFile (c.expected));
    }
}

TEST_F (LibraryFilesTest, PlaceBundleReplacesAndLeavesNothingBeside)
{
    // Nothing has made the user's LV2 folder yet, so the first placement has to create it. The
    // third argument of makeBundle is a mark that markOf reads back, which is how the checks tell
    // one copy of the bundle from another.
    const auto destination = lv2In (userPlugIns(), "Synth");

    // First install: the parent folder is made.
    ASSERT_TRUE (BundlePlacement::placeBundle (makeBundle (home().getChildFile ("new1/Synth.lv2"), {}, "v1"), destination));
    EXPECT_EQ (markOf (destination), "v1");

    // Update: the old one goes, the new one is whole, nothing is left beside it.
    makeBundle (home().getChildFile ("new2/Synth.lv2"), {}, "v2");
    // An empty nested folder, so the check below shows that the whole tree is carried over and not
    // just its files.
    home().getChildFile ("new2/Synth.lv2/deep/er").createDirectory();
    ASSERT_TRUE (BundlePlacement::placeBundle (home().getChildFile ("new2/Synth.lv2"), destination));
    EXPECT_EQ (markOf (destination), "v2");
    EXPECT_TRUE (destination.getChildFile ("deep/er").isDirectory());
    // Placing consumes the source: it is moved, not duplicated, so the caller must not expect to
    // find it in the unpacked folder afterwards.
    EXPECT_FALSE (home().getChildFile ("new2/Synth.lv2").exists());
    EXPECT_FALSE (BundlePlacement::backupOf (destination).exists());
    EXPECT_FALSE (BundlePlacement::stagingOf (destination).exists());
}

TEST_F (LibraryFilesTest, PlaceBundleNeverLosesTheOnlyCopy)
{
    const auto destination = lv2In (userPlugIns(), "Synth");
    const auto backup = BundlePlacement::backupOf (destination);

    // A crash left the installed bundle only as its backup, and the new bundle cannot be moved
    // in (here: it is gone). The backup must come back under its name, not be deleted.
    makeBundle (backup, {}, "old");
    // The result is false because the new bundle was not placed, even though the old one was put
    // back along the way. Callers cannot read false as "nothing on disk changed".
    EXPECT_FALSE (BundlePlacement::placeBundle (home().getChildFile ("missing/Synth.lv2"), destination));
    EXPECT_EQ (markOf (destination), "old");
    EXPECT_FALSE (backup.exists());

    // A stale backup beside a whole bundle is removed by the next placement.
    makeBundle (backup, {}, "older");
    // The destination holds "old" again after the step above, so this time the backup is surplus.
    // Whether the bundle exists under its real name decides if a backup is restored or dropped.
    ASSERT_TRUE (BundlePlacement::placeBundle (makeBundle (home().getChildFile ("new/Synth.lv2"), {}, "new"), destination));
    EXPECT_EQ (markOf (destination), "new");
    EXPECT_FALSE (backup.exists());

    // A failed placement over an installed bundle keeps it.
    EXPECT_FALSE (BundlePlacement::placeBundle (home().getChildFile ("missing/Synth.lv2"), destination));
    EXPECT_EQ (markOf (destination), "new");
}

TEST_F (LibraryFilesTest, PlaceBundleFromAnotherFileSystem)
{
    // /dev/shm is a tmpfs: the move into the plug-in folder becomes a copy into the staging
    // name, and the bundle under its real name appears only whole.
    const juce::File shm ("/dev/shm");
    struct stat a {}, b {};
    // A rename only works within one file system, and st_dev tells whether the two paths share
    // one. If they do, or /dev/shm is missing, the copying path cannot be reached, so the test is
    // skipped instead of passing without having tested it.
    if (! shm.isDirectory() || stat ("/dev/shm", &a) != 0 || stat (home().getFullPathName().toRawUTF8(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than HOME";

    // /dev/shm is shared by the whole machine and lies outside the temporary HOME. The random
    // folder name keeps parallel runs apart, and SetUp will not clean it, so the test removes it
    // at its end.
    const auto source = shm.getChildFile ("pelko-place-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + "/Synth.vst3");
    makeBundle (source, versionPlist ("4.0"), "across");
    const auto binary = source.getChildFile ("Contents/x86_64-linux/Synth.so");
    binary.getParentDirectory().createDirectory();
    // The literal is split because a hex escape takes in every hex digit that follows: written as
    // one string, the E of ELF would become part of the escape.
    binary.replaceWithText ("\x7f" "ELF");
    binary.setExecutePermission (true);
    // The target is relative to the link's own folder, so the link still points inside the bundle
    // after the move. The checks below want it to arrive as a link, not as a second copy of the
    // file.
    juce::File::createSymbolicLink (source.getChildFile ("Contents/link.so"), "x86_64-linux/Synth.so", true);
    const auto destination = vst3In (userPlugIns(), "Synth");
    // An installed bundle is already there, so the placement goes through the backup step as well
    // as the copy.
    makeBundle (destination, {}, "old");

    ASSERT_TRUE (BundlePlacement::placeBundle (source, destination));
    EXPECT_EQ (markOf (destination), "across");
    EXPECT_EQ (bundleVersion (destination), "4.0");
    struct stat mode {};
    ASSERT_EQ (stat (destination.getChildFile ("Contents/x86_64-linux/Synth.so").getFullPathName().toRawUTF8(), &mode), 0);
    // The mode has to be carried over by the copy. A copy of the contents alone would pass the
    // mark and version checks yet lose the owner's execute bit.
    EXPECT_NE (mode.st_mode & S_IXUSR, 0u);
    EXPECT_TRUE (destination.getChildFile ("Contents/link.so").isSymbolicLink());
    EXPECT_FALSE (source.exists());
    EXPECT_FALSE (BundlePlacement::stagingOf (destination).exists());
    EXPECT_FALSE (BundlePlacement::backupOf (destination).exists());

    // Quitting during such a copy ends it part way: nothing swapped, no staging left.
    makeBundle (source, versionPlist ("5.0"), "stopped");
    // The flag is set before the call, so the copy is stopped at a fixed point without a second
    // thread or any timing. The installed bundle must still be "across" from the first half, and
    // the result 0 says that nothing was placed.
    const std::atomic<bool> closing { true };
    EXPECT_EQ (BundlePlacement::placeBundles ({ { source, destination } }, &closing), 0);
    EXPECT_EQ (markOf (destination), "across");
    EXPECT_FALSE (BundlePlacement::stagingOf (destination).exists());
    EXPECT_FALSE (BundlePlacement::backupOf (destination).exists());
    source.getParentDirectory().deleteRecursively();
}

TEST_F (LibraryFilesTest, RecoveryAfterACrashAtEveryStepOfAPlacement)
{
    const auto user = userPlugIns();
    const auto destination = lv2In (user, "Synth");
    const auto backup = BundlePlacement::backupOf (destination);
    const auto staging = BundlePlacement::stagingOf (destination);
    const auto downloads = Installer::downloadsFolder (HubPaths::dataFolder());

    // The three flags say which of the folders exist when the crash happens, and "expected" is the
    // mark the bundle must carry after recovery. Each folder's mark is its own role, so the mark
    // shows which copy was kept.
    struct Case { const char* name; bool bundle, backup, staging; juce::String expected; };
    // A bundle under its real name wins; failing that, the backup is renamed back. The staging
    // copy is not chosen in any case, since a crash may have left it half written, so the second
    // case goes back to "backup" although a staging copy exists.
    const Case cases[] = {
        { "crash while the new bundle was copied in", true, false, true, "installed" },
        { "crash after the old one was moved aside", false, true, true, "backup" },
        { "crash before the backup was deleted", true, true, false, "installed" },
        { "backup only", false, true, false, "backup" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Without this the second case would find the "installed" bundle the first one left, and
        // recovery would rightly keep that instead of the backup.
        SetUp();
        if (c.bundle)  makeBundle (destination, {}, "installed");
        if (c.backup)  makeBundle (backup, {}, "backup");
        if (c.staging) makeBundle (staging, {}, "staging");
        // The leftover of an interrupted download. Recovery must empty the downloads folder but
        // keep the folder itself, which the checks below test separately.
        makeBundle (downloads.getChildFile ("synth/unpacked/Synth.lv2"));
        // A neighbour with neither backup nor staging copy, in the other format's folder, to show
        // that recovery leaves ordinary bundles alone.
        makeBundle (vst3In (user, "Other"), {}, "untouched");

        BundlePlacement::recoverInterruptedInstalls (user, downloads);

        EXPECT_EQ (markOf (destination), c.expected);
        EXPECT_FALSE (backup.exists());
        EXPECT_FALSE (staging.exists());
        EXPECT_TRUE (downloads.isDirectory());
        EXPECT_EQ (downloads.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
        EXPECT_EQ (markOf (vst3In (user, "Other")), "untouched");
    }
}

// --- removal and reveal -----------------------------------------------------------------------

namespace
{
    // The .trashinfo the freedesktop Trash keeps for a trashed item, parsed: its original path.
    juce::String trashedFrom (const juce::String& name)
    {
        // The Trash names each record after the trashed item with ".trashinfo" added. A missing
        // file, a wrong first line or a record without a path all give an empty string, which
        // cannot equal a real path in the caller's check.
        const auto info = trashFolder().getChildFile ("info").getChildFile (name + ".trashinfo");
        if (! info.existsAsFile())
            return {};

        juce::StringArray lines;
        info.readLines (lines);
        // Indexing an empty StringArray gives an empty string in JUCE, so an empty file ends here
        // as well.
        if (lines[0] != "[Trash Info]")
            return {};

        // The format stores the path percent-encoded, so "My Synth.lv2" is written as
        // "My%20Synth.lv2" and has to be decoded before it is compared.
        for (const auto& line : lines)
            if (line.startsWith ("Path="))
                return juce::URL::removeEscapeChars (line.fromFirstOccurrenceOf ("Path=", false, false));

        return {};
    }
}

TEST_F (LibraryFilesTest, UninstallMovesTheUserBundlesToARestorableTrash)
{
    const auto user = userPlugIns();
    // The space in the name is deliberate: it makes the encoding of the path in the Trash record
    // matter.
    const Product synth { "My Synth", "My Synth", "2.0", true };
    makeBundle (lv2In (user, "My Synth"), versionPlist ("1.0"), "lv2");
    makeBundle (vst3In (user, "My Synth"), versionPlist ("1.0"), "vst3");

    const auto outcome = Removal::uninstall (synth, user, HubTrash::moveToTrash);
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_FALSE (lv2In (user, "My Synth").exists());
    EXPECT_FALSE (vst3In (user, "My Synth").exists());

    // The file manager can put each back: the item is in Trash/files with its original path
    // in Trash/info. Put the LV2 back as it would, and the scan finds it again.
    EXPECT_EQ (trashedFrom ("My Synth.lv2"), lv2In (user, "My Synth").getFullPathName());
    EXPECT_EQ (trashedFrom ("My Synth.vst3"), vst3In (user, "My Synth").getFullPathName());
    ASSERT_TRUE (trashFolder().getChildFile ("files/My Synth.lv2").moveFileTo (juce::File (trashedFrom ("My Synth.lv2"))));
    // Only the LV2 was put back, so the 1.0 is read from it while the VST3 is still in the Trash.
    EXPECT_EQ (scanInstalled ({ { "synth", synth } }).at ("synth").version, "1.0");
}

TEST_F (LibraryFilesTest, UninstallLeavesSystemCopiesAndReportsPartialFailure)
{
    const auto user = userPlugIns();
    const auto system = usrLib();
    const Product synth { "Synth", "Synth", "2.0", true };

    // Only a system copy: nothing is the Hub's to remove.
    makeBundle (lv2In (system, "Synth"), {}, "system");
    // The trash function is a parameter, so this test can pass the real one here and one that
    // refuses an item further down.
    auto outcome = Removal::uninstall (synth, user, HubTrash::moveToTrash);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.code, "install_failed");
    EXPECT_EQ (outcome.message, "Synth wasn't installed by the Hub, so it's been left alone.");
    EXPECT_EQ (markOf (lv2In (system, "Synth")), "system");

    // User LV2 and system VST3: the LV2 goes, the system VST3 stays, and that is a success.
    makeBundle (lv2In (user, "Synth"), {}, "user");
    makeBundle (vst3In (system, "Synth"), {}, "system");
    outcome = Removal::uninstall (synth, user, HubTrash::moveToTrash);
    EXPECT_TRUE (outcome.ok);
    EXPECT_FALSE (lv2In (user, "Synth").exists());
    EXPECT_TRUE (isBundle (vst3In (system, "Synth")));

    // The VST3 cannot be trashed (a host holds it): the LV2 stays in the Trash, the VST3 in
    // place, and the user is told.
    makeBundle (lv2In (user, "Synth"), {}, "user");
    // The LV2 from the step before is still in the Trash, so trashing this one also has to cope
    // with a name that is already taken there.
    makeBundle (vst3In (user, "Synth"), {}, "user");
    const auto vst3 = vst3In (user, "Synth");
    // Stands in for a bundle in use: it answers false for the VST3 without touching it and really
    // trashes anything else. A removal that fails half way is not undone, so the LV2 is gone
    // afterwards and a second try has only the VST3 left to do.
    outcome = Removal::uninstall (synth, user, [vst3] (const juce::File& item)
    {
        return item != vst3 && HubTrash::moveToTrash (item);
    });
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Couldn't remove Synth. Close your DAW and try again.");
    EXPECT_FALSE (lv2In (user, "Synth").exists());
    EXPECT_TRUE (isBundle (vst3));

    // A symlink named like the bundle is not the Hub's bundle and is not followed into.
    vst3.deleteRecursively();
    makeBundle (home().getChildFile ("precious/Synth.vst3"), {}, "precious");
    makeSymlink (home().getChildFile ("precious/Synth.vst3"), vst3);
    // No user LV2 is left at this point, so the link is the only thing under the product's name in
    // the user's folders. Since it does not count as a bundle there is nothing to remove, and the
    // outcome is a failure as with a system copy alone.
    outcome = Removal::uninstall (synth, user, HubTrash::moveToTrash);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (markOf (home().getChildFile ("precious/Synth.vst3")), "precious");
}

// Bundles are added from the lowest rank to the highest, and each one must take over from those
// already there. That fixes the order as user LV2, user VST3, system LV2, system VST3; adding them
// in another order would prove less.
TEST_F (LibraryFilesTest, RevealShowsTheFirstPresentBundle)
{
    const auto user = userPlugIns();
    const auto system = usrLib();
    const Product synth { "Synth", "Synth", "2.0", true };

    // With no bundle in either place the result is an empty File, which the caller has to expect.
    EXPECT_EQ (Removal::revealTarget (synth, user, systemPlugIns()), juce::File());

    makeBundle (vst3In (system, "Synth"));
    EXPECT_EQ (Removal::revealTarget (synth, user, systemPlugIns()), vst3In (system, "Synth"));
    makeBundle (lv2In (system, "Synth"));
    EXPECT_EQ (Removal::revealTarget (synth, user, systemPlugIns()), lv2In (system, "Synth"));
    makeBundle (vst3In (user, "Synth"));
    EXPECT_EQ (Removal::revealTarget (synth, user, systemPlugIns()), vst3In (user, "Synth"));
    makeBundle (lv2In (user, "Synth"));
    EXPECT_EQ (Removal::revealTarget (synth, user, systemPlugIns()), lv2In (user, "Synth"));
}
