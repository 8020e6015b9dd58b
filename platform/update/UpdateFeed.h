#pragma once
#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// The app's update feed: an appcast-style RSS document whose items name a version, a short
// version to show, release notes and an enclosure (archive address, length in bytes and the
// Ed25519 signature of the archive's bytes, base64). Plain parsing; any thread.
namespace UpdateFeed
{
    struct Item
    {
        juce::String version;        // compared with the running version
        juce::String shortVersion;   // shown to the user; the version when the feed has none
        juce::String notes;
        juce::String url;
        juce::int64 length = -1;
        juce::String signature;
    };

    // The usable items of a feed, or nothing when the text is not an RSS document at all. Items
    // without a version of plain numbers ("1.3.0", not a pre-release such as "1.3b1"), an
    // address, a length or a signature are left out.
    std::optional<std::vector<Item>> parse (const std::string& bytes);

    // Dotted version numbers compared part by part as numbers ("1.10" > "1.9", "1.2" == "1.2.0");
    // a part with a suffix ("1.2.1b1") comes before the same number without one.
    // Negative, zero or positive like strcmp.
    int compareVersions (const juce::String& a, const juce::String& b);

    // The newest item whose version is newer than `current`, if any.
    std::optional<Item> newestAfter (const std::vector<Item>& items, const juce::String& current);
}
