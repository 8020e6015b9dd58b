#pragma once
#include "web/MainComponent.h"

#include <map>

// The product catalogue's intake: which entries of a library reply become catalogue entries.
// MainComponent::rememberProducts and findProduct are defined beside it. Any thread.
namespace Catalogue
{
    // The valid entries of a library reply, by slug; the last valid element of a slug wins.
    // Entries whose slug could not name a folder, or whose bundle name could not safely name
    // a bundle file, are left out.
    std::map<juce::String, MainComponent::Product> productsFrom (const juce::var& libraryReply);

    bool isUsableSlug (const juce::String& slug);
    bool isUsableBundleName (const juce::String& bundle);
}

// The stored copy of the last good library reply: "library.json" in the data folder. Builds
// the path only. Any thread.
juce::File libraryCache();
