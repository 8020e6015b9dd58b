// Installs and removals share the app's one-thread install pool: each runs to its end, with all
// its progress, before the next queued one starts.
#include "InstallFixture.h"
#include "library/Removal.h"
#include "platform/HubTrash.h"

namespace
{
    // Everything the queued jobs say, in the order they say it.
    struct Log
    {
        std::mutex lock;
        juce::StringArray lines;

        void add (const juce::String& line)
        {
            std::lock_guard<std::mutex> guard (lock);
            lines.add (line);
        }

        int firstStartingWith (const juce::String& prefix)
        {
            std::lock_guard<std::mutex> guard (lock);
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].startsWith (prefix))
                    return i;
            return -1;
        }

        int lastStartingWith (const juce::String& prefix)
        {
            std::lock_guard<std::mutex> guard (lock);
            for (int i = lines.size(); --i >= 0;)
                if (lines[i].startsWith (prefix))
                    return i;
            return -1;
        }
    };

    bool waitForIdle (juce::ThreadPool& pool)
    {
        const auto end = juce::Time::getMillisecondCounter() + 120000;
        while (pool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (20);
        return pool.getNumJobs() == 0;
    }
}

class InstallOrder : public InstallTest
{
protected:
    // Aurora as an archive of about 1 MiB sent 16 KiB at a time with a pause: a download of
    // about a second, so the next job is queued well before the first ends.
    void makeAuroraSlow()
    {
        serveArchive ("aurora", buildArchive ("slow.zip", { "plugin", "--bundle", "Aurora", "--version", product ("aurora").version,
                                                            "--extra-files", "4", "--extra-bytes", "262144" }));
        setFaults (faultsWith ({ { "chunk_delay_ms", 15 } }));
    }

    Installer::Context loggingContext (Log& log)
    {
        auto c = context();
        c.progress = [&log] (const juce::String& slug, const juce::String& phase, int pct)
        {
            log.add ("progress " + slug + " " + phase + " " + juce::String (pct));
        };
        return c;
    }

    juce::ThreadPool installPool { 1 };
};

TEST_F (InstallOrder, SecondInstallStartsAfterTheFirstReplied)
{
    makeAuroraSlow();
    Log log;
    const auto c = loggingContext (log);
    LibraryOutcome first, second;

    installPool.addJob ([&] { first = Installer::runInstall (c, "aurora"); log.add ("reply aurora"); });
    installPool.addJob ([&] { second = Installer::runInstall (c, "ember"); log.add ("reply ember"); });
    ASSERT_TRUE (waitForIdle (installPool));

    EXPECT_TRUE (first.ok) << first;
    EXPECT_TRUE (second.ok) << second;
    SCOPED_TRACE (log.lines.joinIntoString ("\n"));

    const auto firstReply = log.firstStartingWith ("reply aurora");
    ASSERT_GE (firstReply, 0);
    EXPECT_GT (log.firstStartingWith ("progress ember "), firstReply);
    EXPECT_LT (log.lastStartingWith ("progress aurora "), firstReply);
    // The slow download really was reported step by step while the second waited.
    EXPECT_GT (firstReply, 5);
}

TEST_F (InstallOrder, RemovalQueuedAfterAnInstallWaitsForIt)
{
    makeAuroraSlow();
    const auto trash = dataFolder().getParentDirectory().getChildFile ("Trash");
    trash.deleteRecursively();

    Log log;
    const auto c = loggingContext (log);
    const auto p = product ("aurora");
    LibraryOutcome installed, removed;

    installPool.addJob ([&] { installed = Installer::runInstall (c, "aurora"); log.add ("reply install"); });
    installPool.addJob ([&]
    {
        log.add ("removal starts");
        removed = Removal::uninstall (p, userPlugIns(), HubTrash::moveToTrash);
        log.add ("reply removal");
    });
    ASSERT_TRUE (waitForIdle (installPool));

    EXPECT_TRUE (installed.ok) << installed;
    // Run first, the removal would have found nothing to remove.
    EXPECT_TRUE (removed.ok) << removed;
    EXPECT_GT (log.firstStartingWith ("removal starts"), log.firstStartingWith ("reply install"));

    EXPECT_EQ (pluginFolderEntries(), juce::StringArray());
    EXPECT_EQ (versionOf (trash.getChildFile ("files/Aurora.lv2")), p.version);
    EXPECT_EQ (versionOf (trash.getChildFile ("files/Aurora.vst3")), p.version);
    EXPECT_TRUE (trash.getChildFile ("info/Aurora.lv2.trashinfo").existsAsFile());
}
