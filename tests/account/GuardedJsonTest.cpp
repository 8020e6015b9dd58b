// The guarded JSON parse that every reply, the stored session and the library copy go through.
#include "platform/GuardedJson.h"

#include <gtest/gtest.h>

namespace
{
    juce::String nested (const juce::String& open, const juce::String& close, int depth, const juce::String& inside = {})
    {
        return juce::String::repeatedString (open, depth) + inside + juce::String::repeatedString (close, depth);
    }
}

TEST (GuardedJson, NestingLimit)
{
    struct Case { juce::String text; bool parsed; };
    const Case cases[] = {
        { nested ("[", "]", 256), true },
        { nested ("[", "]", 257), false },
        { nested ("{\"a\":", "}", 256, "1"), true },
        { nested ("{\"a\":", "}", 257, "1"), false },
        { "[" + nested ("{\"a\":[", "]}", 128, "1") + "]", false },     // 257 of both kinds together
        { juce::String::repeatedString ("[", 50000), false },      // unclosed: refused before the parser
        // Brackets inside strings are text, whichever quote the string has.
        { "[\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },
        { "['" + juce::String::repeatedString ("{", 1000) + "']", true },
        { "[\"\\\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },      // an escaped quote does not end it
        { "[\"\\\\\"," + nested ("[", "]", 300) + "]", false },                      // an escaped backslash does
        // A quote of the other kind inside a string does not start one.
        { "['\"', " + nested ("[", "]", 300) + "]", false },
        { "[\"'\", " + nested ("[", "]", 300) + "]", false },
        // Closing brackets first cannot buy depth later.
        { juce::String::repeatedString ("]", 100) + nested ("[", "]", 300), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substring (0, 60));
        const auto value = GuardedJson::parse (c.text);
        EXPECT_EQ (! value.isVoid(), c.parsed);
    }
}

TEST (GuardedJson, SizeLimit)
{
    const auto filler = [] (size_t bytes) { return "[\"" + juce::String::repeatedString ("x", (int) bytes - 4) + "\"]"; };
    EXPECT_TRUE (GuardedJson::parse (filler (GuardedJson::maxBytes)).isArray());
    EXPECT_TRUE (GuardedJson::parse (filler (GuardedJson::maxBytes + 1)).isVoid());

    // Counted in UTF-8 bytes, not characters: 2 bytes each.
    const auto wide = "[\"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xbf"), (int) GuardedJson::maxBytes / 2) + "\"]";
    EXPECT_TRUE (GuardedJson::parse (wide).isVoid());
}

TEST (GuardedJson, OrdinaryTextParsesAsJuceWould)
{
    for (const juce::String text : { R"({"ok": true, "plugins": [{"slug": "a", "n": [1, [2, [3]]]}]})", "[]", "12", "\"x\"", "null", "", "{broken" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (juce::JSON::toString (GuardedJson::parse (text), true), juce::JSON::toString (juce::JSON::parse (text), true));
    }
}
