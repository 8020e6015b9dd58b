#pragma once
#include <juce_core/juce_core.h>

#include <map>

// One product of the account's catalogue, as the native side needs it. A plain value, copied
// freely; the catalogue keys it by slug.
struct Product
{
    juce::String bundle;    // base name of the bundles: bundle + ".lv2", bundle + ".vst3"
    juce::String title;     // shown inside sentences for the user
    juce::String version;   // the site's current version, dotted numbers; may be empty
    bool installable = false;
};

// The catalogue by slug, ordered byte-wise (juce::String's operator< compares code points,
// which orders UTF-8 text as strcmp does).
using ProductMap = std::map<juce::String, Product>;
