#pragma once
#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the installer placed, kept in the data folder, so the scan knows the version of a bundle
// that states none itself: few LV2 bundles carry a doap:revision, and VST3 bundles built for
// Linux often have neither moduleinfo.json nor Info.plist. A receipt speaks for a bundle only
// while the bundle is as the installer left it: its folder and the files that identify its
// build (an LV2's manifest.ttl, a VST3's binary) keep the stamps they had when it was placed.
// The file is private to the user (0600), replaced whole; one that is damaged, foreign or too
// large reads as empty.
//
// Threads: any; blocking file reads and writes. Writers are kept apart by a lock inside.
namespace InstallReceipts
{
    struct Receipts
    {
        // The version that each bundle was placed at, by the bundle's path.
        std::map<std::string, juce::String> versions;
        // The stamps of each bundle's identifying files, in the same order as when placed.
        std::map<std::string, std::vector<std::string>> stamps;
    };

    // The data folder's receipts file.
    juce::File defaultFile();

    Receipts load (const juce::File& file);

    // Records that these bundles were just placed at that version. False when the file could
    // not be written (the scan then reads the bundles' own metadata, as for any other bundle).
    bool record (const juce::File& file, const std::vector<juce::File>& bundles, const juce::String& version);

    // The version a receipt gives the bundle, when the bundle is unchanged since it was placed.
    std::optional<juce::String> versionOf (const Receipts& receipts, const juce::File& bundle);
}
