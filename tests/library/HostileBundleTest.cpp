// Installed bundles whose files would hang, flood or crash a careless reader: FIFOs and links
// to devices where a plist, a module description, a manifest or a binary should be, Turtle that
// sends the reader out of the bundle, and inputs a fuzzer found (hostile-bundles/). Every one
// must give a verdict and a version at once, as a host would see it. The scan runs under a
// watchdog: a hang fails the test instead of stalling the run.
#include "library/HostCheck.h"
#include "library/InstalledScan.h"
#include "platform/inspect/helper/BundleInspection.h"
#include "LibraryFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace LibraryFiles;

namespace
{
    juce::File home()        { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
    juce::File lv2Bundle()   { return home().getChildFile (".lv2/Synth.lv2"); }
    juce::File vst3Bundle()  { return home().getChildFile (".vst3/Synth.vst3"); }
    juce::File vst3Binary()  { return vst3Bundle().getChildFile ("Contents/" + BundleFacts::vst3ArchitectureFolder() + "/Synth.so"); }
    juce::File fixture (const char* name) { return juce::File (PELKO_LIBRARY_TESTS_DIR).getChildFile ("hostile-bundles").getChildFile (name); }

    const char* const prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";

    juce::String manifest (const juce::String& extra = {})
    {
        return juce::String (prefixes) + "<https://pelko.audio/plugins/synth> a lv2:Plugin ;\n"
               "    doap:name \"Synth\" ;\n"
               "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] ;\n"
               "    lv2:binary <synth.so>" + extra + " .\n";
    }

    void copyLibrary (const juce::File& to)
    {
        to.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File (PELKO_SAMPLE_PLUGIN).copyFileTo (to));
    }

    // A whole LV2 a host would load: manifest and binary.
    void goodLv2 (const juce::String& manifestText = manifest())
    {
        lv2Bundle().createDirectory();
        lv2Bundle().getChildFile ("manifest.ttl").replaceWithText (manifestText);
        copyLibrary (lv2Bundle().getChildFile ("synth.so"));
    }

    void goodVst3()
    {
        vst3Bundle().getChildFile ("Contents").createDirectory();
        copyLibrary (vst3Binary());
    }

    void fifo (const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        at.deleteFile();
        ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0644), 0);
    }

    void link (const juce::String& target, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        at.deleteFile();
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    void plistFrom (const char* name)
    {
        goodLv2();
        lv2Bundle().getChildFile ("Contents").createDirectory();
        ASSERT_TRUE (fixture (name).copyFileTo (lv2Bundle().getChildFile ("Contents/Info.plist")));
    }

    void manifestFrom (const char* name)
    {
        lv2Bundle().createDirectory();
        copyLibrary (lv2Bundle().getChildFile ("synth.so"));
        ASSERT_TRUE (fixture (name).copyFileTo (lv2Bundle().getChildFile ("manifest.ttl")));
    }

    // The scan's entry for the product, or a failed row when it does not come back in time. The
    // scan runs on a thread of its own that a hang leaves behind, so the other rows still run.
    InstalledPlugin scanUnderWatchdog()
    {
        auto result = std::make_shared<std::promise<InstalledMap>>();
        auto done = result->get_future();
        std::thread ([result] { result->set_value (scanInstalled ({ { "synth", Product { "Synth", "Synth", "2.0", true } } })); }).detach();

        if (done.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the scan did not come back within 20 s: it hangs";
            return { "hung", "", {} };
        }

        const auto installed = done.get();
        return installed.count ("synth") != 0 ? installed.at ("synth") : InstalledPlugin { "absent", "", {}, true, {}, {} };
    }
}

TEST (HostileBundle, EveryFileGivesAVerdictAndAVersionAtOnce)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        juce::String version;
        bool visible;
        juce::String reason;
    };

    const juce::String damagedManifest = "the file that describes its LV2 is damaged";
    const juce::String missingBinary = "its LV2 program file is missing";
    const auto withPlist = [] (const juce::String& text)
    {
        return [text]
        {
            goodLv2();
            makeBundle (lv2Bundle(), text);
        };
    };

    const Case cases[] = {
        // Property lists and module descriptions.
        { "Info.plist links to /dev/zero", [] { goodLv2(); link ("/dev/zero", lv2Bundle().getChildFile ("Contents/Info.plist")); }, "0", true, "" },
        { "Info.plist is a FIFO", [] { goodLv2(); fifo (lv2Bundle().getChildFile ("Contents/Info.plist")); }, "0", true, "" },
        { "Info.plist links to a plist outside the bundle",
          [] { goodLv2(); home().getChildFile ("outside.plist").replaceWithText (versionPlist ("6.6")); link (home().getChildFile ("outside.plist").getFullPathName(), lv2Bundle().getChildFile ("Contents/Info.plist")); },
          "0", true, "" },
        { "Info.plist links to a plist inside the bundle",
          [] { goodLv2(); lv2Bundle().getChildFile ("Resources/Info.plist").create(); lv2Bundle().getChildFile ("Resources/Info.plist").replaceWithText (versionPlist ("7.7")); link ("../Resources/Info.plist", lv2Bundle().getChildFile ("Contents/Info.plist")); },
          "7.7", true, "" },
        { "Contents links to a folder inside the bundle",
          [] { goodLv2(); makeBundle (lv2Bundle().getChildFile ("Shared"), versionPlist ("8.8")); link ("Shared/Contents", lv2Bundle().getChildFile ("Contents")); },
          "8.8", true, "" },
        { "Contents links to a folder outside the bundle",
          [] { goodLv2(); home().getChildFile ("elsewhere").deleteRecursively(); makeBundle (home().getChildFile ("elsewhere"), versionPlist ("9.9"));
               link (home().getChildFile ("elsewhere/Contents").getFullPathName(), lv2Bundle().getChildFile ("Contents")); },
          "0", true, "" },
        // A link before the bundle is the user's own setup: the bundle's files are read through it.
        { "the LV2 folder is a link to where the bundle lies",
          [] { home().getChildFile ("linked-lv2").deleteRecursively(); home().getChildFile ("linked-lv2").createDirectory();
               link (home().getChildFile ("linked-lv2").getFullPathName(), home().getChildFile (".lv2"));
               goodLv2(); makeBundle (lv2Bundle(), versionPlist ("5.5")); },
          "5.5", true, "" },
        { "DOCTYPE naming /dev/zero as its DTD",
          withPlist ("<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"/dev/zero\">\n<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n"),
          "1.0", true, "" },
        { "external entity /dev/zero in the version",
          withPlist ("<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY v SYSTEM \"/dev/zero\"> ]>\n<plist><dict><key>CFBundleShortVersionString</key><string>&v;</string></dict></plist>\n"),
          "0", true, "" },
        // A standard property list has only the public DOCTYPE line: declarations of its own,
        // entities above all (one large entity repeated cost minutes and gigabytes), are refused.
        { "internal entity in the version",
          withPlist ("<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY v \"9\"> ]>\n<plist><dict><key>CFBundleShortVersionString</key><string>&v;.&v;</string></dict></plist>\n"),
          "0", true, "" },
        { "a 1 KiB entity repeated in the first key",
          withPlist ("<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"" + juce::String::repeatedString ("x", 1024) + "\"> ]>\n<plist><dict><key>"
                     + juce::String::repeatedString ("&e;", 2000) + "</key><string>1</string><key>CFBundleShortVersionString</key><string>3.0</string></dict></plist>\n"),
          "0", true, "" },
        { "DOCTYPE with declarations of its own",
          withPlist ("<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ELEMENT plist ANY> ]>\n<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n"),
          "0", true, "" },
        { "the standard public DOCTYPE",
          withPlist ("<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n"),
          "1.0", true, "" },
        { "plist over the size limit", withPlist (versionPlist ("2.0") + juce::String::repeatedString ("<!-- padding -->", 70000)), "0", true, "" },
        { "moduleinfo.json links to /dev/zero",
          [] { goodVst3(); link ("/dev/zero", vst3Bundle().getChildFile ("Contents/Resources/moduleinfo.json")); }, "0", true, "" },
        { "moduleinfo.json is a FIFO", [] { goodVst3(); fifo (vst3Bundle().getChildFile ("Contents/Resources/moduleinfo.json")); }, "0", true, "" },

        // What a host reads.
        { "manifest.ttl is a FIFO", [] { goodLv2(); fifo (lv2Bundle().getChildFile ("manifest.ttl")); }, "0", false, damagedManifest },
        { "manifest.ttl links to /dev/zero", [] { goodLv2(); link ("/dev/zero", lv2Bundle().getChildFile ("manifest.ttl")); }, "0", false, damagedManifest },
        { "manifest sends the reader to /dev/zero", [] { goodLv2 (manifest (" ;\n    rdfs:seeAlso </dev/zero>")); }, "0", false, damagedManifest },
        { "manifest sends the reader to a FIFO in the bundle",
          [] { goodLv2 (manifest (" ;\n    rdfs:seeAlso <synth.ttl>")); fifo (lv2Bundle().getChildFile ("synth.ttl")); }, "0", false, damagedManifest },
        { "LV2 binary is a FIFO", [] { goodLv2(); fifo (lv2Bundle().getChildFile ("synth.so")); }, "0", false, "its LV2 program file is damaged" },
        { "LV2 binary links out of the bundle",
          [] { goodLv2(); copyLibrary (home().getChildFile ("outside.so")); link (home().getChildFile ("outside.so").getFullPathName(), lv2Bundle().getChildFile ("synth.so")); },
          "0", false, missingBinary },
        { "LV2 binary links to a library inside the bundle",
          [] { goodLv2(); copyLibrary (lv2Bundle().getChildFile ("lib/real.so")); link ("lib/real.so", lv2Bundle().getChildFile ("synth.so")); }, "0", true, "" },
        { "VST3 binary is a FIFO", [] { goodVst3(); fifo (vst3Binary()); }, "0", false, "its VST3 program file is damaged" },

        // An LV2 without a plist states its version in its Turtle data.
        { "LV2 release in the manifest", [] { goodLv2 (manifest (" ;\n    doap:release [ doap:revision \"2.5.1\" ]")); }, "2.5.1", true, "" },
        { "LV2 release in the file the manifest names",
          [] { goodLv2 (manifest (" ;\n    rdfs:seeAlso <synth.ttl>"));
               lv2Bundle().getChildFile ("synth.ttl").replaceWithText (juce::String (prefixes) + "<https://pelko.audio/plugins/synth> doap:release [ doap:revision \"3.0.2\" ] .\n"); },
          "3.0.2", true, "" },
        { "LV2 release longer than 32 characters",
          [] { goodLv2 (manifest (" ;\n    doap:release [ doap:revision \"" + juce::String::repeatedString ("1", 33) + "\" ]")); }, "0", true, "" },
        { "a plist wins over the Turtle data",
          [] { goodLv2 (manifest (" ;\n    doap:release [ doap:revision \"2.5.1\" ]")); makeBundle (lv2Bundle(), versionPlist ("4.0")); }, "4.0", true, "" },

        // Found by fuzzing the readers.
        { "binary plist whose version is not UTF-8", [] { plistFrom ("plist-binary-version-not-utf8.plist"); }, "0", true, "" },
        { "XML plist with a NUL in the version", [] { plistFrom ("plist-xml-nul-in-string.plist"); }, "0", true, "" },
        { "XML plist that is not UTF-8", [] { plistFrom ("plist-xml-invalid-utf8.plist"); }, "0", true, "" },
        { "XML plist with a processing instruction before text", [] { plistFrom ("plist-xml-processing-instruction-then-text.plist"); }, "0", true, "" },
        { "XML plist whose DOCTYPE names /dev/zero", [] { plistFrom ("plist-xml-doctype-system-dev-zero.plist"); }, "0", true, "" },
        // Turtle is UTF-8: these manifests are damaged files.
        { "manifest whose binary path is not UTF-8", [] { manifestFrom ("lv2-manifest-binary-path-not-utf8.ttl"); }, "0", false, damagedManifest },
        { "manifest whose binary URI loops a path cleaner", [] { manifestFrom ("lv2-manifest-binary-uri-endless-loop.ttl"); }, "0", false, damagedManifest },
        { "manifest whose binary URI recurses a path check", [] { manifestFrom ("lv2-manifest-binary-uri-recursion.ttl"); }, "0", false, damagedManifest },
        // serd's URI parser ran past the end of "synth.s%": a bare "%" is no path at all.
        { "manifest whose binary URI ends in a bare %", [] { manifestFrom ("lv2-manifest-binary-uri-bare-percent.ttl"); }, "0", false, missingBinary },
        // A prefix that is no absolute URI: lilv refuses the manifest (sord leaks the name it
        // expanded, which only LeakSanitizer sees; the fuzz target keeps that input).
        { "manifest with a prefix that is no absolute URI", [] { manifestFrom ("lv2-manifest-leak.ttl"); }, "0", false, "the file that describes its LV2 names no plug-in" },
        // serd reads on past a syntax error and reports success; lilv then took the plug-in of
        // the half-read blank node and crashed on its missing name.
        { "manifest with a blank node left open", [] { manifestFrom ("lv2-manifest-unclosed-blank-node.ttl"); }, "0", false, damagedManifest },
        // The files the manifest names only add to plug-ins it declares: lilv takes what it can
        // of one that is damaged so, and with the name and port in the manifest a host finds the
        // plug-in.
        { "file the manifest names with a blank node left open",
          [] { goodLv2 (manifest (" ;\n    rdfs:seeAlso <synth.ttl>"));
               ASSERT_TRUE (fixture ("lv2-manifest-unclosed-blank-node.ttl").copyFileTo (lv2Bundle().getChildFile ("synth.ttl"))); },
          "0", true, "" },
        // Clean text, but not a path a host would load from the bundle.
        { "binary path with an empty step", [] { goodLv2 (juce::String (prefixes) + "<urn:p> a lv2:Plugin ; lv2:binary <sub//synth.so> .\n"); copyLibrary (lv2Bundle().getChildFile ("sub/synth.so")); },
          "0", false, missingBinary },
        { "binary named by an absolute path elsewhere", [] { goodLv2 (juce::String (prefixes) + "<urn:p> a lv2:Plugin ; lv2:binary </usr/lib/x86_64-linux-gnu/libc.so.6> .\n"); },
          "0", false, missingBinary },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        home().getChildFile (".lv2").deleteRecursively();
        home().getChildFile (".vst3").deleteRecursively();
        c.arrange();

        const auto found = scanUnderWatchdog();
        EXPECT_EQ (found.version, c.version);
        EXPECT_EQ (found.host.visible, c.visible);
        EXPECT_EQ (found.host.reason, c.reason);
    }

    home().getChildFile (".lv2").deleteRecursively();
    home().getChildFile (".vst3").deleteRecursively();
}

// A dynamic manifest names a library that a host supporting them would load to learn the
// bundle's plug-ins. Checking a bundle never runs its code: the library stays unloaded, and the
// bundle is seen as a host without dynamic manifests sees it, by its manifest's own statements.
TEST (HostileBundle, NoCodeOfABundleRunsWhileItIsChecked)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    const auto mark = home().getChildFile ("bundle-code-ran");
    const juce::String dynamicManifest = "<urn:pelko:dyn> a <http://lv2plug.in/ns/ext/dynmanifest#DynManifest> ;\n"
                                         "    lv2:binary <dyn.so> .\n";

    struct Case { const char* name; juce::String manifestText; bool visible; juce::String reason; };
    const Case cases[] = {
        { "only a dynamic manifest", juce::String (prefixes) + dynamicManifest, false, "the file that describes its LV2 names no plug-in" },
        { "a plug-in beside a dynamic manifest", manifest() + dynamicManifest, true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        home().getChildFile (".lv2").deleteRecursively();
        mark.deleteFile();
        goodLv2 (c.manifestText);
        ASSERT_TRUE (juce::File (PELKO_BUNDLE_CODE_PROBE).copyFileTo (lv2Bundle().getChildFile ("dyn.so")));

        const auto found = scanUnderWatchdog();
        EXPECT_FALSE (mark.exists()) << "the bundle's library was loaded and its constructor ran";
        EXPECT_EQ (found.host.visible, c.visible);
        EXPECT_EQ (found.host.reason, c.reason);
    }

    mark.deleteFile();
    home().getChildFile (".lv2").deleteRecursively();
}
