// Every way an install can fail before anything is placed, the sentence the user reads for it,
// and what is left on disk afterwards: nothing placed, no work folder.
#include "InstallFixture.h"
#include "RenameFault.h"
#include "library/BundlePlacement.h"

#include <functional>

namespace
{
    constexpr const char* unfinished = "The download didn't finish. Try again.";
    constexpr const char* noDownload = "Couldn't get the download. Try again.";
    constexpr const char* offline = "You're offline. Try again when you're connected.";

    juce::String downloadReply (const juce::String& url)
    {
        return R"({"ok": true, "version": "9.9.9", "url": ")" + url + "\"}";
    }

    juce::String hubDownload()
    {
        return "/site/.netlify/functions/hub-download";
    }
}

TEST_F (InstallTest, FailuresLeaveNothingBehind)
{
    // Each row arranges the fault on the services (or the context), then installs `slug`.
    struct Case
    {
        const char* name;
        juce::String slug;
        std::function<void (Installer::Context&)> arrange;
        juce::String message, code;
        int status;
    };

    const auto base = services->base();
    const juce::String storage = "/auth/storage/v1/object/sign/plugins/aurora-";
    const auto withFaults = [] (juce::NamedValueSet switches)
    {
        return [switches] (Installer::Context&) { setFaults (faultsWith (switches)); };
    };
    const auto withRule = [] (juce::String match, int status, juce::String body)
    {
        return [=] (Installer::Context&)
        {
            setFaults (faultsWith ({ { "rules", juce::Array<juce::var> { rule (match, status, body) } } }));
        };
    };
    const auto nothing = [] (Installer::Context&) {};

    const Case cases[] = {
        { "not in the catalogue", "nonesuch", nothing, "Refresh the Hub and try again.", "install_failed", 0 },
        { "not owned", "halo", nothing, "You don't own Halo yet.", "not_owned", 403 },
        { "not released", "tides", nothing, "Tides isn't ready to download yet.", "not_available", 409 },
        // resetState points the settings back at the services for the next row.
        { "site unreachable", "aurora",
          [] (Installer::Context&) { setenv ("PELKO_HUB_SITE_URL", (unreachableBase() + "/site").toRawUTF8(), 1); },
          offline, "offline", 0 },
        { "site answers an HTML error page", "aurora", withRule (hubDownload(), 502, "<html>Bad gateway</html>"),
          noDownload, "server", 502 },
        { "site says ok without an address", "aurora", withRule (hubDownload(), 200, R"({"ok": true, "version": "9.9.9"})"),
          noDownload, "install_failed", 0 },
        { "address on another host", "aurora",
          withRule (hubDownload(), 200, downloadReply (unreachableBase() + "/auth/storage/v1/object/sign/plugins/aurora-9.9.9.zip")),
          noDownload, "install_failed", 0 },
        { "address on the site, not the storage", "aurora", withRule (hubDownload(), 200, downloadReply (base + "/site/aurora.zip")),
          noDownload, "install_failed", 0 },
        { "address that only looks like the storage", "aurora",
          withRule (hubDownload(), 200, downloadReply (base + "/auth-mirror/storage/aurora.zip")),
          noDownload, "install_failed", 0 },
        { "address of a local file", "aurora", withRule (hubDownload(), 200, downloadReply ("file:///etc/passwd")),
          noDownload, "install_failed", 0 },
        // The same sentence as an unreachable site, under the install's own code (the page
        // reads the message and the status).
        { "storage unreachable", "aurora",
          [] (Installer::Context& c)
          {
              c.authUrl = unreachableBase() + "/auth";
              setFaults (faultsWith ({ { "rules", juce::Array<juce::var> {
                  rule (hubDownload(), 200, downloadReply (unreachableBase() + "/auth/storage/v1/object/sign/plugins/aurora.zip")) } } }));
          },
          offline, "install_failed", 0 },
        { "transfer cut off", "aurora", withFaults ({ { "cut_after_bytes", 1000 } }), unfinished, "install_failed", 0 },
        { "fewer bytes than the stated length", "aurora", withFaults ({ { "length_delta", 4096 } }), unfinished, "install_failed", 0 },
        { "storage 404", "aurora", withRule (storage, 404, R"({"statusCode": "404", "error": "not_found"})"),
          unfinished, "install_failed", 0 },
        { "storage 400 (expired address)", "aurora", withRule (storage, 400, R"({"statusCode": "400", "error": "InvalidJWT"})"),
          unfinished, "install_failed", 0 },
        // The server stops after the stated (short) length: the transfer looks whole, the
        // digest the site named does not match.
        { "more bytes than the stated length", "aurora", withFaults ({ { "length_delta", -100 } }),
          "The download of Aurora was damaged. Try again.", "install_failed", 0 },
        { "digest does not match", "aurora", withFaults ({ { "wrong_sha256", true } }),
          "The download of Aurora was damaged. Try again.", "install_failed", 0 },
        // A storage that sends more than any archive may hold is cut off, not written to the disk.
        { "archive larger than the download limit", "aurora", [] (Installer::Context& c) { c.downloadLimitBytes = 1000; },
          noDownload, "install_failed", 0 },
        // The download gives up when fewer than 100 bytes a second arrive for the time-out.
        { "server slower than the time-out", "aurora",
          [] (Installer::Context& c)
          {
              c.connectTimeoutMs = 2000;
              setFaults (faultsWith ({ { "chunk_delay_ms", 8000 } }));
          },
          unfinished, "install_failed", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetState();

        auto installContext = context();
        c.arrange (installContext);
        const auto outcome = install (installContext, c.slug);

        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.message, c.message);
        EXPECT_EQ (outcome.code, c.code);
        EXPECT_EQ (outcome.status, c.status);

        EXPECT_EQ (pluginFolderEntries(), juce::StringArray());
        EXPECT_FALSE (workFolder (c.slug).exists());
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
    }
}

TEST_F (InstallTest, AddressesOutsideTheStorageAreNeverFetched)
{
    setFaults (faultsWith ({ { "rules", juce::Array<juce::var> {
        rule (hubDownload(), 200, downloadReply (services->base() + "/site/.netlify/functions/hub-library")) } } }));
    const auto before = services->send ("GET", "/__test/stats");
    const auto increase = [&before] (const char* kind)
    {
        return (int) services->send ("GET", "/__test/stats").getProperty (kind, 0) - (int) before.getProperty (kind, 0);
    };

    EXPECT_EQ (install ("aurora").message, noDownload);

    EXPECT_EQ (increase ("hub-download"), 1);
    EXPECT_EQ (increase ("hub-library"), 0);
    EXPECT_EQ (increase ("storage"), 0);
}

TEST_F (InstallTest, DownloadsWithoutTheBundleWhereItBelongs)
{
    // bsdtar unpacks these fine; the bundles are missing, too deep, in the resource-fork
    // folder macOS archivers add, or files rather than folders.
    for (const auto* kind : { "none", "deep", "macosx", "file" })
    {
        SCOPED_TRACE (kind);
        resetState();
        serveArchive ("aurora", buildArchive (juce::String (kind) + ".zip", { "layout", "--bundle", "Aurora", "--kind", kind }));

        const auto outcome = install ("aurora");
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.message, "That download didn't have Aurora in it. Contact support.");
        EXPECT_EQ (outcome.code, "install_failed");

        EXPECT_EQ (pluginFolderEntries(), juce::StringArray());
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
    }
}

TEST_F (InstallTest, BusyBundleKeepsTheInstalledVersion)
{
    struct Case
    {
        const char* name;
        bool onlyBackupLeft;      // an earlier crash left "<bundle>.pelko-old" and no bundle
        juce::String refusedFrom; // "installed": moving the bundle away; "staging": moving the new one in
        juce::String format = "LV2";
    };
    // The LV2 is swapped in first: a VST3 that then fails must bring the old LV2 back, so the
    // product is never left half updated.
    const Case cases[] = {
        { "installed bundle cannot be moved away", false, "installed" },
        { "new bundle cannot be moved in", false, "staging" },
        { "backup of an earlier crash, new bundle cannot be moved in", true, "staging" },
        { "installed VST3 cannot be moved away after the LV2 was replaced", false, "installed", "VST3" },
        { "new VST3 cannot be moved in after the LV2 was replaced", false, "staging", "VST3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetState();

        ASSERT_TRUE (install ("aurora").ok);
        const auto old = product ("aurora");
        const auto oldLv2 = treeOf (lv2Of (old));
        const auto oldVst3 = treeOf (vst3Of (old));

        release ("aurora", nextVersion());
        refreshCatalogue();

        if (c.onlyBackupLeft)
        {
            ASSERT_TRUE (lv2Of (old).moveFileTo (BundlePlacement::backupOf (lv2Of (old))));
        }

        const auto bundle = c.format == "LV2" ? lv2Of (old) : vst3Of (old);
        const auto refused = c.refusedFrom == "installed" ? bundle : BundlePlacement::stagingOf (bundle);
        ScopedRenameFailure busy (refused);
        const auto outcome = install ("aurora");

        EXPECT_GE (busy.refusals(), 1);
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.message, "Couldn't install the " + c.format + ". Close your DAW and try again.");
        EXPECT_EQ (outcome.code, "install_failed");

        // The old version is whole under its name, the VST3 was not touched, nothing beside.
        EXPECT_EQ (treeOf (lv2Of (old)), oldLv2);
        EXPECT_EQ (treeOf (vst3Of (old)), oldVst3);
        EXPECT_EQ (pluginFolderEntries(), juce::StringArray ({ ".lv2/Aurora.lv2", ".vst3/Aurora.vst3" }));
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
    }
}

TEST_F (InstallTest, BackupsOfEarlierCrashesAreSettledByTheNextInstall)
{
    struct Case
    {
        const char* name;
        bool bundleMissing;   // the crash came between moving the bundle away and the new one in
    };
    const Case cases[] = {
        { "stale backup beside the installed bundle", false },
        { "backup whose bundle is missing", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetState();

        ASSERT_TRUE (install ("aurora").ok);
        const auto p = product ("aurora");
        const auto backup = BundlePlacement::backupOf (lv2Of (p));
        if (c.bundleMissing)
        {
            ASSERT_TRUE (lv2Of (p).moveFileTo (backup));
        }
        else
        {
            ASSERT_TRUE (lv2Of (p).copyDirectoryTo (backup));
        }

        release ("aurora", nextVersion());
        refreshCatalogue();
        const auto outcome = install ("aurora");
        ASSERT_TRUE (outcome.ok) << outcome;

        EXPECT_EQ (versionOf (lv2Of (p)), product ("aurora").version);
        EXPECT_EQ (treeOf (lv2Of (p)), archivedBundle ("aurora", "Aurora.lv2"));
        EXPECT_EQ (pluginFolderEntries(), juce::StringArray ({ ".lv2/Aurora.lv2", ".vst3/Aurora.vst3" }));
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
    }
}

// The archive and its unpack are written side by side, and together they must leave the disk
// its reserve: with room above the reserve for one and a half times the archive, the archive
// alone fits and so does its unpack, but not both. The install stops with the disk's sentence
// and leaves nothing behind.
TEST_F (InstallTest, ADownloadAndItsUnpackTogetherLeaveTheDiskItsReserve)
{
    resetState();
    const auto archive = buildArchive ("roomy.zip", { "plugin", "--bundle", "Aurora", "--version", product ("aurora").version,
                                                      "--extra-files", "12", "--extra-bytes", juce::String (2 << 20) });
    serveArchive ("aurora", archive);

    auto installContext = context();
    const auto disk = workFolder ("aurora").getParentDirectory();
    disk.createDirectory();
    installContext.diskReserveBytes = disk.getBytesFreeOnVolume() - archive.getSize() * 3 / 2;
    const auto outcome = install (installContext, "aurora");

    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Couldn't save the download on this computer.");
    EXPECT_EQ (pluginFolderEntries(), juce::StringArray());
    EXPECT_FALSE (workFolder ("aurora").exists());
    EXPECT_EQ (downloadsEntries(), juce::StringArray());
}
