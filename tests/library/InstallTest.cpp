// Installs and updates end to end: the demo account signed in against the local services, the
// catalogue from the real "hub-library" reply, archives over loopback, bundles on disk.
#include "InstallFixture.h"
#include "RenameFault.h"
#include "library/BundlePlacement.h"
#include "library/HostCheck.h"
#include "library/InstalledScan.h"
#include "library/UpdateCheck.h"
#include "platform/inspect/helper/BundleInspection.h"

#include <sys/stat.h>

namespace
{
    juce::String describe (const std::vector<InstallTest::Progress>& events)
    {
        juce::String text;
        for (const auto& e : events)
            text << "(" << e.phase << "," << e.pct << ") ";
        return text;
    }
}

TEST_F (InstallTest, PlacesEachFormatAsTheArchiveHasIt)
{
    struct Case
    {
        juce::String slug;
        juce::String lv2InArchive, vst3InArchive;   // empty: the product has no such format
    };
    const Case cases[] = {
        { "aurora", "Aurora.lv2", "Aurora.vst3" },
        { "ember", {}, "Ember Comp/Ember Comp.vst3" },   // one folder down, a space in the name
        { "prism", "Prism EQ.lv2", "Prism EQ.vst3" },    // owned through the tier, not bought
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slug);
        resetState();
        const auto p = product (c.slug);
        ASSERT_TRUE (p.version.isNotEmpty());

        const auto outcome = install (c.slug);
        ASSERT_TRUE (outcome.ok) << outcome;
        EXPECT_EQ (outcome.version.toString(), p.version);

        juce::StringArray expected;
        if (c.lv2InArchive.isNotEmpty())
        {
            expected.add (".lv2/" + p.bundle + ".lv2");
            const auto installed = treeOf (lv2Of (p));
            EXPECT_FALSE (installed.empty());
            EXPECT_EQ (installed, archivedBundle (c.slug, c.lv2InArchive));
            EXPECT_EQ (versionOf (lv2Of (p)), p.version);
        }
        if (c.vst3InArchive.isNotEmpty())
        {
            expected.add (".vst3/" + p.bundle + ".vst3");
            const auto installed = treeOf (vst3Of (p));
            EXPECT_FALSE (installed.empty());
            EXPECT_EQ (installed, archivedBundle (c.slug, c.vst3InArchive));
            EXPECT_EQ (versionOf (vst3Of (p)), p.version);
        }

        EXPECT_EQ (pluginFolderEntries(), expected);
        EXPECT_EQ (downloadsEntries(), juce::StringArray());

        // What the site ships is what a host loads: the scan finds nothing to warn about.
        if (c.lv2InArchive.isNotEmpty())
        {
            EXPECT_EQ (HostCheck::lv2 (lv2Of (p)).reason, "");
        }
        if (c.vst3InArchive.isNotEmpty())
        {
            EXPECT_EQ (HostCheck::vst3 (vst3Of (p)).reason, "");
        }
    }
}

// A preset named in any script is installed with its bundle, from a zip (UTF-8 names) and from
// a gzipped tar (pax headers), though the app runs in the "C" locale.
TEST_F (InstallTest, PresetsNamedInAnyScriptAreInstalled)
{
    for (const char* preset : { "R\u00e9glage doux", "\u041c\u044f\u0433\u043a\u0438\u0439 \u0437\u0432\u0443\u043a",
                                "\u67d4\u3089\u304b\u3044\u97f3" })
        for (const bool tarGz : { false, true })
        {
            const auto name = juce::String::fromUTF8 (preset);
            SCOPED_TRACE (name + (tarGz ? " in a gzipped tar" : " in a zip"));
            resetState();
            juce::StringArray arguments { "plugin", "--bundle", "Aurora", "--version", "9.0.0", "--preset", name };
            if (tarGz)
                arguments.add ("--tar-gz");
            serveArchive ("aurora", buildArchive (tarGz ? "presets.tar.gz" : "presets.zip", arguments));

            const auto outcome = install ("aurora");
            ASSERT_TRUE (outcome.ok) << outcome;
            const auto installed = vst3Of (product ("aurora")).getChildFile ("Presets/" + name + ".vstpreset");
            EXPECT_EQ (installed.loadFileAsString(), name + " 9.0.0\n");
        }
}

TEST_F (InstallTest, UpdateReplacesTheWholeBundle)
{
    const auto old = product ("aurora");
    ASSERT_TRUE (install ("aurora").ok);
    ASSERT_EQ (versionOf (lv2Of (old)), old.version);

    // Files the old version had and the new one has not must not survive the update.
    lv2Of (old).getChildFile ("only-in-old.ttl").replaceWithText ("old\n");
    vst3Of (old).getChildFile ("Contents/only-in-old.txt").replaceWithText ("old\n");

    const auto version = nextVersion();
    release ("aurora", version);
    refreshCatalogue();
    const auto p = product ("aurora");
    ASSERT_EQ (p.version, version);

    const auto outcome = install ("aurora");
    ASSERT_TRUE (outcome.ok) << outcome;
    EXPECT_EQ (outcome.version.toString(), version);

    EXPECT_EQ (versionOf (lv2Of (p)), version);
    EXPECT_EQ (versionOf (vst3Of (p)), version);
    EXPECT_EQ (treeOf (lv2Of (p)), archivedBundle ("aurora", "Aurora.lv2"));
    EXPECT_EQ (treeOf (vst3Of (p)), archivedBundle ("aurora", "Aurora.vst3"));

    // No backup, no staging copy, no work folder.
    EXPECT_EQ (pluginFolderEntries(), juce::StringArray ({ ".lv2/Aurora.lv2", ".vst3/Aurora.vst3" }));
    EXPECT_FALSE (workFolder ("aurora").exists());
    EXPECT_EQ (downloadsEntries(), juce::StringArray());
}

TEST_F (InstallTest, UpdateFlushesTheNewBundleInPlaceBeforeTheBackupGoes)
{
    // Without that flush a power loss can keep the backup's deletion and lose the rename that put
    // the new bundle in place: neither version would be left.
    ASSERT_TRUE (install ("aurora").ok);
    release ("aurora", nextVersion());
    refreshCatalogue();
    const auto p = product ("aurora");

    juce::StringArray calls;
    {
        const ScopedFileCallLog log;
        const auto outcome = install ("aurora");
        ASSERT_TRUE (outcome.ok) << outcome;
        calls = log.calls();
    }
    SCOPED_TRACE (calls.joinIntoString ("\n"));

    const auto deviceOf = [] (const juce::String& path)
    {
        struct stat info {};
        return ::stat (path.toRawUTF8(), &info) == 0 ? (long long) info.st_dev : -1LL;
    };

    for (const auto& bundle : { lv2Of (p), vst3Of (p) })
    {
        SCOPED_TRACE (bundle.getFullPathName());
        const auto folder = bundle.getParentDirectory().getFullPathName();
        const auto backup = BundlePlacement::backupOf (bundle).getFullPathName();
        const auto live = calls.indexOf ("rename " + BundlePlacement::stagingOf (bundle).getFullPathName() + " -> "
                                         + bundle.getFullPathName());
        int removal = -1;
        for (int i = 0; i < calls.size() && removal < 0; ++i)
            if ((calls[i].startsWith ("unlink ") || calls[i].startsWith ("rmdir "))
                 && (calls[i].fromFirstOccurrenceOf (" ", false, false) + "/").startsWith (backup + "/"))
                removal = i;
        ASSERT_GE (live, 0);
        ASSERT_GT (removal, live);

        bool flushed = false;
        for (int i = live + 1; i < removal; ++i)
        {
            const auto path = calls[i].fromFirstOccurrenceOf (" ", false, false);
            flushed = flushed || (calls[i].startsWith ("syncfs ") && deviceOf (path) == deviceOf (folder))
                      || (calls[i].startsWith ("fsync ") && path == folder);
        }
        EXPECT_TRUE (flushed) << "nothing flushed " << folder << " between the new bundle going live and the backup's removal";
    }
}

TEST_F (InstallTest, ReportsProgressInWholePercentsThenInstall)
{
    struct Case
    {
        const char* name;
        bool largeArchive;
        bool chunked;
    };
    const Case cases[] = {
        { "small archive with a length", false, false },
        { "archive of several MB with a length", true, false },
        { "no length (chunked)", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetState();

        if (c.largeArchive)
            serveArchive ("aurora", buildArchive ("large.zip", { "plugin", "--bundle", "Aurora", "--version", product ("aurora").version,
                                                                 "--extra-files", "40", "--extra-bytes", "262144" }));
        if (c.chunked)
            setFaults (faultsWith ({ { "chunked_downloads", true } }));

        ASSERT_TRUE (install ("aurora").ok);
        const auto events = progressOf ("aurora");
        SCOPED_TRACE (describe (events).toStdString());
        ASSERT_GE (events.size(), 2u);

        EXPECT_EQ (events.front().phase, "download");
        EXPECT_EQ (events.front().pct, 0);
        EXPECT_EQ (events.back().phase, "install");
        EXPECT_EQ (events.back().pct, 100);

        std::vector<int> percents;
        for (size_t i = 1; i + 1 < events.size(); ++i)
        {
            EXPECT_EQ (events[i].phase, "download");
            percents.push_back (events[i].pct);
        }

        if (c.chunked)
        {
            // Without a length there is nothing to count against.
            EXPECT_TRUE (percents.empty());
            continue;
        }

        ASSERT_FALSE (percents.empty());
        EXPECT_EQ (percents.back(), 100);
        // The first chunk always reports, so a large archive may say 0 once more; after that
        // every report is a new whole percent.
        for (size_t i = 0; i < percents.size(); ++i)
            EXPECT_GT (percents[i], i == 0 ? -1 : percents[i - 1]) << "report " << i + 1;

        if (c.largeArchive)
        {
            EXPECT_GT (percents.size(), 50u);
        }
    }
}

// A bundle that states no version of its own (VST3 bundles built for Linux often carry neither
// moduleinfo.json nor Info.plist) reads the version it was installed at, while it is as the
// install left it; another build put there by other means is of an unknown version, which is
// never counted as an update.
TEST_F (InstallTest, ABundleWithoutMetadataReadsTheVersionItWasInstalledAt)
{
    const auto p = product ("aurora");
    ASSERT_TRUE (install ("aurora").ok);
    lv2Of (p).deleteRecursively();
    ASSERT_TRUE (vst3Of (p).getChildFile ("Contents/Info.plist").deleteFile());
    vst3Of (p).getChildFile ("Contents/Resources/moduleinfo.json").deleteFile();

    const ProductMap catalogue { { "aurora", p } };
    auto installed = scanInstalled (catalogue);
    ASSERT_EQ (installed.count ("aurora"), 1u);
    EXPECT_EQ (installed.at ("aurora").version, p.version);
    EXPECT_TRUE (installed.at ("aurora").versionKnown);

    const auto binary = vst3Of (p).getChildFile ("Contents/" + BundleFacts::vst3ArchitectureFolder() + "/" + p.bundle + ".so");
    ASSERT_TRUE (binary.appendText ("another build"));
    installed = scanInstalled (catalogue);
    ASSERT_EQ (installed.count ("aurora"), 1u);
    EXPECT_EQ (installed.at ("aurora").version, "0");
    EXPECT_FALSE (installed.at ("aurora").versionKnown);

    auto newer = catalogue;
    newer.at ("aurora").version = "99.0";
    EXPECT_EQ (UpdateCheck::countUpdates (newer, installed), 0);
}
