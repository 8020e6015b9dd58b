#pragma once
#include <juce_core/juce_core.h>

// JSON text for the page, strict enough for JSON.parse. juce::JSON::toString is not: it writes
// U+0007 as \a, and an undefined value as `undefined`, and the page's parser refuses both (JUCE
// 7.0.5). Every character below 0x20 is written as a JSON escape,
// as are U+2028 and U+2029, so the text is also safe inside a JavaScript string literal.
//
// Threads: any.
namespace PageJson
{
    // A value: void and undefined become null, non-finite numbers null, objects other than
    // juce::DynamicObject (and methods, binary data) null.
    juce::String toJson (const juce::var& value);

    // A string as a JSON (and JavaScript) string literal, quotes included.
    juce::String quote (const juce::String& text);
}
