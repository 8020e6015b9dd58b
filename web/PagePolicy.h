#pragma once
#include <juce_core/juce_core.h>

// The Content-Security-Policy the page is served with: scripts and styles only from the page
// itself (its inline <script> and <style> blocks, by their SHA-256 hashes, and its own origin),
// inline style attributes, images from https and data:, fonts from its own origin, and no
// frames, objects, connections, form targets or base changes. Anything a hostile product name
// or news text could smuggle into the page's markup finds nothing it is allowed to run.
//
// Threads: any.
namespace PagePolicy
{
    // The policy for this HTML text: the hashes follow whatever inline blocks it holds. Images
    // also come from the site when it is served over plain http (the local services a
    // development build talks to); over https the site is covered already.
    juce::String contentSecurityPolicy (const juce::String& html, const juce::String& siteUrl);
}
