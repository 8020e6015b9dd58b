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

// JUCE's number reading overflows a signed integer on a long integer part or a long exponent
// (JUCE 7.0.5), and reads a number beyond a double's range as infinity; such text is refused
// whole, and every number JUCE reads right still parses.
TEST (GuardedJson, NumbersTheParserWouldOverflowOnAreRefused)
{
    struct Case { const char* text; bool parsed; };
    const Case cases[] = {
        // Found by fuzzing.
        { "[1e9999999999]", false },
        { "[99999999999999999999]", false },
        // The integer part is read as a 64-bit integer, even before a fraction or an exponent.
        { "[9223372036854775807]", true },
        { "[-9223372036854775807]", true },
        { "[9223372036854775808]", false },
        { "[12345678901234567890.5]", false },
        { "[12345678901234567890e2]", false },
        { "[0000000000000000000000001]", true },   // leading zeros add nothing
        // The exponent is read as a 32-bit integer: 9 digits are safe. A number too large for a
        // double has no JSON form to hand on (found by fuzzing); one too small is 0.
        { "[1e999999999]", false },
        { "{\"a\": [1, {\"b\": -1e999999}]}", false },
        { "[1.7e308]", true },
        { "[1.8e308]", false },
        { "[1E-999999999]", true },
        { "[1e+0000000000001]", true },
        { "[1e-9999999999]", false },
        { "[2.5E+12345678901]", false },
        // A long fraction is fine: the parser keeps the digits that count.
        { "[0.123456789012345678901234567890123456789]", true },
        // JUCE reads a minus and whatever follows as a number; only a digit may follow.
        { "[- 1]", false },
        { "[-x]", false },
        { "[-.99999999999999999999]", false },
        // Digits inside strings are text.
        { "[\"99999999999999999999999999\", '1e99999999999']", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (! GuardedJson::parse (c.text).isVoid(), c.parsed);
    }

    EXPECT_EQ ((juce::int64) GuardedJson::parse ("[9223372036854775807]")[0], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((double) GuardedJson::parse ("[0.5e1]")[0], 5.0);
}

// Most JSON writers escape a character beyond U+FFFF as a pair of \u escapes (an emoji in a
// product's name, say). Every text that comes out is UTF-8: a pair is the character it stands
// for, and half a pair, which no UTF-8 can hold, is U+FFFD.
TEST (GuardedJson, EscapedSurrogatesBecomeUtf8)
{
    struct Case { const char* text; const char* string; };
    const Case cases[] = {
        { R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80" },                 // found by fuzzing
        { R"(["a\uD834\uDD1Eb"])", "a\xf0\x9d\x84\x9e" "b" },          // either case of hex
        { R"(['\udbff\udfff'])", "\xf4\x8f\xbf\xbf" },                  // the last character there is
        { R"(["\ud800"])", "\xef\xbf\xbd" },                             // a high half alone
        { R"(["\udc00x"])", "\xef\xbf\xbd" "x" },                        // a low half alone
        { R"(["\ude00\ud83d"])", "\xef\xbf\xbd\xef\xbf\xbd" },           // the halves in the wrong order
        { R"(["\ud83d\u0041"])", "\xef\xbf\xbd" "A" },                   // a high half before another escape
        { R"(["\ud83d\\ude00"])", "\xef\xbf\xbd\\ude00" },               // ... or before an escaped backslash
        { R"(["\\ud83d"])", "\\ud83d" },                                 // an escaped backslash is not an escape
        { R"(["\u00e9\u20ac"])", "\xc3\xa9\xe2\x82\xac" },               // other escapes as before
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = GuardedJson::parse (c.text);
        ASSERT_TRUE (value.isArray());
        EXPECT_EQ (value[0].toString().toStdString(), std::string (c.string));
    }

    // Names too, and a half whose escape is cut short is still not JSON.
    const auto object = GuardedJson::parse (R"({"\ud83c\udfb9": 1, "\udfb9": 2})");
    ASSERT_TRUE (object.isObject());
    EXPECT_EQ ((int) object.getProperty (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9"), 0), 1);
    EXPECT_EQ ((int) object.getProperty (juce::String::fromUTF8 ("\xef\xbf\xbd"), 0), 2);
    EXPECT_TRUE (GuardedJson::parse (R"(["\ud83d\ude0"])").isVoid());
}
