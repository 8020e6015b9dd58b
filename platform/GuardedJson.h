#pragma once
#include <juce_core/juce_core.h>

// JSON from outside the program (service replies, the stored session, the library cache) read
// without letting its shape harm us. juce::JSON::parse in JUCE 7.0.5 recurses once per level of
// nesting, so a few tens of kilobytes of "[" overflow a worker thread's stack and end the app.
// Text that is too large or nested too deeply is refused before JUCE's parser sees it. Drop the
// depth check once JUCE's parser no longer recurses per level (not so up to 7.0.12 at least).
//
// Threads: any; no state.
namespace GuardedJson
{
    constexpr size_t maxBytes = 8 * 1024 * 1024;   // far above any reply or file we keep
    constexpr int maxDepth = 256;                  // arrays and objects inside one another

    // The parsed value, or void when the text is not JSON, is larger than maxBytes (counted
    // as UTF-8) or nests arrays and objects deeper than maxDepth.
    juce::var parse (const juce::String& text);

    // Whether arrays and objects nest at most maxDepth deep, brackets inside strings not
    // counted. Walks the text once, without recursion.
    bool isShallowEnough (const char* utf8, size_t size, int limit = maxDepth);
}
