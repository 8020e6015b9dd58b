#pragma once
#include <juce_core/juce_core.h>

// JSON from outside the program (service replies, the stored session, the library cache) read
// without letting its shape harm us. juce::JSON::parse in JUCE 7.0.5 recurses once per level of
// nesting, so a few tens of kilobytes of "[" overflow a worker thread's stack and end the app.
// Text that is too large or nested too deeply is refused before JUCE's parser sees it. Drop the
// depth check once JUCE's parser no longer recurses per level (not so up to 7.0.12 at least).
// Its number reading overflows a signed integer on a long integer part or exponent (JUCE 7.0.5,
// juce_JSON.cpp parseNumber and CharacterFunctions::readDoubleValue), so text with such a
// number is refused as well; drop that check once JUCE reads numbers without overflow.
//
// Threads: any; no state.
namespace GuardedJson
{
    constexpr size_t maxBytes = 8 * 1024 * 1024;   // far above any reply or file we keep
    constexpr int maxDepth = 256;                  // arrays and objects inside one another

    // The parsed value, or void when the text is not JSON, is larger than maxBytes (counted
    // as UTF-8), nests arrays and objects deeper than maxDepth, or holds a number JUCE cannot
    // read without overflow (see hasOnlyReadableNumbers) or one too large for a double.
    // Strings come out as UTF-8 whatever their escapes: an escaped surrogate pair is the
    // character it stands for, half a pair is U+FFFD.
    juce::var parse (const juce::String& text);

    // Whether arrays and objects nest at most maxDepth deep, brackets inside strings not
    // counted. Walks the text once, without recursion.
    bool isShallowEnough (const char* utf8, size_t size, int limit = maxDepth);

    // Whether every number outside strings is one JUCE reads without overflow: an integer part
    // up to the largest int64 (leading zeros aside), an exponent of at most 9 digits, a minus
    // followed by a digit, a point preceded by one. Walks the text once.
    bool hasOnlyReadableNumbers (const char* utf8, size_t size);
}
