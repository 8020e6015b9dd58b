#pragma once
#include "library/InstalledScan.h"
#include "library/Product.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// The background update check: refreshes the catalogue from the site (or from the stored
// reply when the site cannot be reached) and counts installed products with a newer version.
//
// Threads: run blocks on the network and the disk; worker threads only.
namespace UpdateCheck
{
    struct Context
    {
        // True when a session is there to call the site with (restoring the stored one if
        // needed; an offline restore keeps its refresh token and counts).
        std::function<bool()> haveSession;
        std::function<juce::var (const juce::String& name, int& status, const juce::var& body)> callFunction;
        // The session's number and the guard that keeps a reply to its session
        // (HubAuth::sessionNumber and keepForSession).
        std::function<std::uint64_t()> sessionNumber;
        std::function<bool (std::uint64_t session, const std::function<void()>& work)> keepForSession;
        // Takes a good library reply into the catalogue.
        std::function<void (const juce::var& libraryReply)> rememberProducts;
        // A copy of the catalogue, taken under its lock.
        std::function<ProductMap()> products;
        const std::atomic<bool>* shuttingDown = nullptr;
    };

    // The number of updates to show, or nullopt when nothing should be reported (closing, no
    // session, or the site refused).
    std::optional<int> run (const Context& context);

    // Installed products whose catalogue version is newer, among the installable ones.
    int countUpdates (const ProductMap& products, const InstalledMap& installed);

    // Whether `available` is a newer dotted version than `installed`: piece by piece as numbers
    // (leading digits as atoi reads them; a missing or non-numeric piece is 0).
    bool isNewer (const juce::String& available, const juce::String& installed);
}
