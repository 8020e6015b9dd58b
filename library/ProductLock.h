#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class FileLock;

// Keeps installs, updates and removals of one product from interleaving, between the app and
// pelko and between two pelkos: each holds the product's lock ("Locks/<slug>.lock" in the data
// folder) for the whole job. Every job also holds the folder's "installs" lock shared, which the
// recovery after a crash takes alone, so it never puts right the staging files and work folder
// of a job that is still running.
//
// Threads: take blocks (it waits for the holder) and runs on the thread that then does the job;
// recoverWhenIdle blocks for the recovery it runs. Any thread, any process.
namespace ProductLock
{
    struct Held
    {
        std::unique_ptr<FileLock> job;
        std::unique_ptr<FileLock> product;
        ~Held();
    };

    // Waits until the product is free and holds it. `waiting` is called once, with the slug, when
    // another holder has it. Nothing when `stop` was set while waiting, or the lock folder cannot be
    // made.
    std::unique_ptr<Held> take (const juce::File& dataFolder, const juce::String& slug,
                                const std::atomic<bool>* stop, const std::function<void (const juce::String&)>& waiting = {});

    // Runs `recover` while no job holds a product of this data folder, and returns whether it
    // ran. When one does, it is left for a start when none runs.
    bool recoverWhenIdle (const juce::File& dataFolder, const std::function<void()>& recover);

    // Where the locks live: "Locks" in the data folder.
    juce::File lockFolder (const juce::File& dataFolder);
}
