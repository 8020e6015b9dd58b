// Quitting in the middle of an update: the app sets its closing flag while the archive arrives
// or while it unpacks. The install must stop within moments (the app waits for it before it
// ends), place nothing, and leave only what the next start's recovery puts right: the installed
// version whole, no work folder.
#include "InstallFixture.h"
#include "library/BundlePlacement.h"

#include <atomic>

TEST_F (InstallTest, QuittingDuringAnUpdateStopsItAndKeepsTheInstalledVersion)
{
    struct Case
    {
        const char* step;
        juce::String phase;   // the progress report that means the step has begun
        int pct;
        juce::NamedValueSet faults;
    };
    const Case cases[] = {
        // A slow storage: the archive trickles in.
        { "download", "download", 0, { { "chunked_downloads", true }, { "chunk_delay_ms", 300 } } },
        // The report that comes right before the checksum and the unpack.
        { "unpack", "install", 100, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        resetState();
        ASSERT_TRUE (install ("aurora").ok);
        const auto old = product ("aurora");
        const auto oldLv2 = treeOf (lv2Of (old));
        const auto oldVst3 = treeOf (vst3Of (old));

        // An update large enough that unpacking it takes a while.
        const auto version = nextVersion();
        release ("aurora", version);
        serveArchive ("aurora", buildArchive ("big.zip", { "plugin", "--bundle", "Aurora", "--version", version,
                                                           "--extra-files", "24", "--extra-bytes", juce::String (4 << 20) }));
        refreshCatalogue();
        setFaults (faultsWith (c.faults));

        std::atomic<bool> closing { false };
        std::atomic<juce::uint32> closedAt { 0 };
        auto installContext = context();
        installContext.shuttingDown = &closing;
        installContext.progress = [&] (const juce::String&, const juce::String& phase, int pct)
        {
            if (phase == c.phase && pct >= c.pct && ! closing.exchange (true))
                closedAt = juce::Time::getMillisecondCounter();
        };

        const auto outcome = install (installContext, "aurora");
        const auto stoppedAfterMs = juce::Time::getMillisecondCounter() - closedAt.load();
        setFaults (faultsWith ({}));

        ASSERT_TRUE (closing.load()) << "the step was never reached";
        EXPECT_FALSE (outcome.ok) << outcome;
        // Well under the time the step would take to run its course, and under the app's wait.
        EXPECT_LT (stoppedAfterMs, 5000u);

        BundlePlacement::recoverInterruptedInstalls (userPlugIns(), Installer::downloadsFolder (dataFolder()));
        EXPECT_EQ (treeOf (lv2Of (old)), oldLv2);
        EXPECT_EQ (treeOf (vst3Of (old)), oldVst3);
        EXPECT_EQ (pluginFolderEntries(), juce::StringArray ({ ".lv2/Aurora.lv2", ".vst3/Aurora.vst3" }));
        EXPECT_EQ (downloadsEntries(), juce::StringArray());
    }
}
