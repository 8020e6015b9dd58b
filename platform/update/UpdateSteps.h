#pragma once
#include "platform/update/SelfInstall.h"
#include "platform/update/UpdateFeed.h"

#include <atomic>
#include <functional>

// The updater's two pieces of work, with sentences for the user on every failure. Nothing in
// the install tree changes before the download has its announced length and a valid signature,
// and nothing is made current before the unpacked tree says it is the announced version.
// Each ends within about a second of `stop` being set.
// Threads: blocking; worker threads only.
namespace UpdateSteps
{
    struct Found
    {
        // newerInstalled: the feed has nothing newer than the installed version, which is newer
        // than the running one (this app was started before an update was installed); the
        // answer is to relaunch into it, not to install anything.
        enum class Kind { newer, newerInstalled, upToDate, failed };
        Kind kind = Kind::failed;
        UpdateFeed::Item item;     // the newer version, for Kind::newer
        juce::String installed;    // the installed version, for Kind::newerInstalled
        juce::String message;      // for Kind::failed
    };

    // Reads the feed and picks the newest version after both `currentVersion` (the running one)
    // and `installedVersion` (what `current` names; empty when there is no install).
    Found check (const juce::String& feedUrl, const juce::String& currentVersion, const juce::String& installedVersion,
                 const std::atomic<bool>& stop);

    struct Installed
    {
        bool ok = false;
        juce::String message;      // when not ok
    };

    // Downloads the item into `workFolder` (when it is no larger than the largest update and
    // fits in the free space), checks its length and signature, unpacks it beside the trees,
    // checks that the tree is the item's version and newer than `currentVersion`, and makes it
    // current. `progress` gets the download's fraction done. The download is deleted however
    // this ends.
    Installed install (const SelfInstall::Layout& layout, const UpdateFeed::Item& item, const juce::String& currentVersion,
                       const juce::String& publicKey, const juce::File& workFolder,
                       const std::function<void (double)>& progress, const std::atomic<bool>& stop);
}
