// What goes to the page must parse with JSON.parse: every control character escaped.
#include "platform/PageJson.h"
#include "platform/GuardedJson.h"

#include <gtest/gtest.h>

TEST (PageJson, StringsAreStrictJson)
{
    const std::pair<juce::String, juce::String> cases[] = {
        { juce::String::charToString (7), "\"\\u0007\"" },
        { juce::String::charToString (0x1f), "\"\\u001f\"" },
        { juce::String::charToString (0x7f), "\"" + juce::String::charToString (0x7f) + "\"" },
        { "\b\f\n\r\t", "\"\\u0008\\u000c\\n\\r\\t\"" },
        { "\"\\/", "\"\\\"\\\\/\"" },
        { juce::String::charToString (0x2028) + juce::String::charToString (0x2029), "\"\\u2028\\u2029\"" },
        { juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\xb9"), juce::String::fromUTF8 ("\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\xb9\"") },
        { "", "\"\"" },
    };

    for (const auto& [text, json] : cases)
        EXPECT_EQ (PageJson::quote (text), json) << json;
}

TEST (PageJson, ValuesKeepTheirShapeAndOrder)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("z", 1);
    inner->setProperty (juce::Identifier ("a" + juce::String::charToString (7)), juce::var());
    juce::Array<juce::var> list { juce::var (true), juce::var (false), juce::var (2.5), juce::var ((juce::int64) 1 << 40),
                                  juce::var (std::numeric_limits<double>::infinity()), juce::var::undefined(), juce::var (inner) };

    EXPECT_EQ (PageJson::toJson (list), "[true,false,2.5,1099511627776,null,null,{\"z\":1,\"a\\u0007\":null}]");
    EXPECT_EQ (PageJson::toJson (juce::var()), "null");
}

// What the app reads, written for the page and read back, is written the same again (found by
// fuzzing: JUCE's writer gives 0.0006 more digits than a double holds, and 1e-308 as
// 9.99999999999999e-309, which its reader takes as 0; a large double written as digits alone
// reads as an integer too large for the parser).
TEST (PageJson, WhatTheAppReadsIsWrittenStably)
{
    for (const char* text : { "[6e-4]", "[2.5]", "[1e-308]", "[-1e-310]", "[4.9e-324]", "[0.1]", "[1e300]", "[123456.789]", "[2.2250738585072014e-308]",
                              "[365477513542172124e3]", "[9.3e18]", "[-1e16]", "[123456789012345.0]" })
    {
        SCOPED_TRACE (text);
        const auto written = PageJson::toJson (GuardedJson::parse (text));
        EXPECT_EQ (PageJson::toJson (GuardedJson::parse (written)), written);
    }
    EXPECT_EQ (PageJson::toJson (juce::var (1e-310)), "0");
    EXPECT_EQ (PageJson::toJson (GuardedJson::parse ("[6e-4, 0.1, 1e300, -2.5]")), "[6e-04,0.1,1e+300,-2.5]");
}
