/*
 * Serialises jobs on a data folder with two file locks per job: a folder-wide one held shared, so
 * jobs on different products run side by side, and one per slug held exclusively, so jobs on the
 * same product queue. Both are obtained by the same polling loop, which gives up on a stop.
 * Recovery asks for the folder-wide lock exclusively and so excludes every job at once.
 */
#include "library/ProductLock.h"
#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"

#include <thread>

namespace
{
    constexpr int pollMs = 50;

    bool stopped (const std::atomic<bool>* stop)
    {
        return stop != nullptr && stop->load();
    }

    juce::File jobsLockFile (const juce::File& dataFolder)
    {
        return ProductLock::lockFolder (dataFolder).getChildFile ("installs.lock");
    }

    // flock has no waiting with a way out, so waiting is polling: a stop is seen within a poll.
    std::unique_ptr<FileLock> waitFor (const juce::File& file, FileLock::Kind kind, const std::atomic<bool>* stop,
                                       const std::function<void()>& waiting, bool& saidWaiting)
    {
        for (;;)
        {
            if (stopped (stop))
                return nullptr;
            if (auto lock = FileLock::tryTake (file, kind))
                return lock;
            // Without its folder the lock file can't be made, so polling on would end only with a
            // stop.
            if (! file.getParentDirectory().isDirectory())
                return nullptr;
            if (! saidWaiting && waiting)
                waiting();
            saidWaiting = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
        }
    }
}

namespace ProductLock
{
    // Defined here because destroying the unique_ptr members needs the complete FileLock, which
    // the header only declares. Members go in reverse order: product first, then job.
    Held::~Held() = default;

    juce::File lockFolder (const juce::File& dataFolder)
    {
        return dataFolder.getChildFile ("Locks");
    }

    std::unique_ptr<Held> take (const juce::File& dataFolder, const juce::String& slug,
                                const std::atomic<bool>* stop, const std::function<void (const juce::String&)>& waiting)
    {
        if (! PrivateFiles::makePrivateFolder (lockFolder (dataFolder)))
            return nullptr;

        // Shared by both waits, so a caller held up at each lock is still told once.
        bool saidWaiting = false;
        const std::function<void()> waitingForThis = [&] { if (waiting) waiting (slug); };
        auto held = std::make_unique<Held>();
        // Taken before the product's lock, so a job still queueing for its product already keeps
        // recovery out.
        held->job = waitFor (jobsLockFile (dataFolder), FileLock::Kind::shared, stop, waitingForThis, saidWaiting);
        if (held->job == nullptr)
            return nullptr;

        // The slug names one folder (the catalogue keeps no other), so it names one lock file.
        held->product = waitFor (lockFolder (dataFolder).getChildFile (slug + ".lock"), FileLock::Kind::exclusive,
                                 stop, waitingForThis, saidWaiting);
        if (held->product == nullptr)
            return nullptr;

        return held;
    }

    bool recoverWhenIdle (const juce::File& dataFolder, const std::function<void()>& recover)
    {
        if (! PrivateFiles::makePrivateFolder (lockFolder (dataFolder)))
            return false;

        // Tried once, without polling: one running job makes this return false. The lock lasts
        // until the return, so jobs starting meanwhile wait in take until recover has finished.
        const auto alone = FileLock::tryTake (jobsLockFile (dataFolder), FileLock::Kind::exclusive);
        if (alone == nullptr)
            return false;

        recover();
        return true;
    }
}
