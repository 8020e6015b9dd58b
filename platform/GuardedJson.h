#pragma once
#include <juce_core/juce_core.h>

// JSON from outside the program (service replies, the stored session, the library cache, a
// bundle's moduleinfo.json, the page's messages) read strictly and without letting its shape
// harm us. nlohmann's parser reads the text, not JUCE's: juce::JSON::parse in JUCE 7.0.5 is not
// a JSON parser (it ignores what follows the first value, takes trailing commas, single quotes
// and unknown escapes, refuses a lone number or an empty name, and recurses once per level of
// nesting). The value is built as the parser reads, on a stack of its own rather than by
// recursion, and nesting deeper than maxDepth is refused before it is entered, so no text can
// overflow a worker thread's stack.
//
// Threads: any; no state.
namespace GuardedJson
{
    constexpr size_t maxBytes = 8 * 1024 * 1024;   // far above any reply or file we keep
    constexpr int maxDepth = 256;                  // arrays and objects inside one another

    // The parsed value, or void when the text is not JSON (RFC 8259: one value, with nothing but
    // blanks after it), is larger than maxBytes (counted as UTF-8), nests arrays and objects
    // deeper than maxDepth, or holds a number too large for a double. JSON's null is void, as
    // JUCE has it.
    // An integer is an int when it fits one, else an int64 when it fits one, else the nearest
    // double; any other number is the nearest double (one too small for a double is 0).
    // An object keeps its names in the order they first appear; of a name given twice, the last
    // value counts.
    // Strings come out as UTF-8 whatever their escapes: an escaped surrogate pair is the
    // character it stands for; half a pair, and \u0000 (a juce::String ends at a NUL), are
    // U+FFFD.
    juce::var parse (const juce::String& text);

    // The same for the JSON5 that the VST3 SDK writes into a bundle's moduleinfo.json: JSON
    // in which comments, and a comma after the last element of an array or object, may appear.
    // Nothing else of JSON5 (names without quotes, single quotes, hex numbers) is taken.
    juce::var parseWithCommentsAndTrailingCommas (const juce::String& text);
}
