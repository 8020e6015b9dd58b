// The guarded JSON parse that every reply, the stored session and the library copy go through.
#include "platform/BoundedRead.h"
#include "platform/GuardedJson.h"
#include "platform/PageJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace
{
    juce::String nested (const juce::String& open, const juce::String& close, int depth, const juce::String& inside = {})
    {
        return juce::String::repeatedString (open, depth) + inside + juce::String::repeatedString (close, depth);
    }

    // The value as the page's writer puts it, or void when `expected` is nullptr: refused.
    void expectRead (const juce::var& value, const char* expected)
    {
        if (expected == nullptr)
            EXPECT_TRUE (value.isVoid()) << PageJson::toJson (value);
        else
            EXPECT_EQ (PageJson::toJson (value), expected);
    }

    bool isUtf8 (const juce::String& text)
    {
        return BoundedRead::isCleanUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // Whether every string and name in the value is UTF-8, as all we hand on must be.
    bool holdsOnlyUtf8 (const juce::var& value)
    {
        if (value.isString())
            return isUtf8 (value.toString());

        if (const auto* array = value.getArray())
            return std::all_of (array->begin(), array->end(), holdsOnlyUtf8);

        if (auto* object = value.getDynamicObject())
            for (const auto& property : object->getProperties())
                if (! isUtf8 (property.name.toString()) || ! holdsOnlyUtf8 (property.value))
                    return false;

        return true;
    }

    // A string as the parse promises it: a NUL, which only \u0000 can put there, as U+FFFD.
    std::string asPromised (const std::string& text)
    {
        std::string promised;
        for (const char c : text)
            promised += c == 0 ? std::string ("\xef\xbf\xbd") : std::string (1, c);
        return promised;
    }

    // Whether `value` is what nlohmann's own reading of the same text holds, as the parse
    // promises to give it: null as void, integers as int or int64 while they fit, other
    // numbers as the same double, names in the same order, the last value of a repeated name.
    ::testing::AssertionResult sameAs (const juce::var& value, const nlohmann::ordered_json& expected)
    {
        using Type = nlohmann::ordered_json::value_t;
        const auto fail = [&] { return ::testing::AssertionFailure() << PageJson::toJson (value) << " is not " << expected.dump(); };

        switch (expected.type())
        {
            case Type::null:
                return value.isVoid() ? ::testing::AssertionSuccess() : fail();
            case Type::boolean:
                return value.isBool() && (bool) value == expected.get<bool>() ? ::testing::AssertionSuccess() : fail();
            case Type::number_integer:
            case Type::number_unsigned:
                if (expected.is_number_unsigned() && expected.get<std::uint64_t>() > (std::uint64_t) std::numeric_limits<juce::int64>::max())
                    return value.isDouble() && (double) value == expected.get<double>() ? ::testing::AssertionSuccess() : fail();
                return (value.isInt() || value.isInt64()) && (juce::int64) value == expected.get<juce::int64>() ? ::testing::AssertionSuccess() : fail();
            case Type::number_float:
                return value.isDouble() && (double) value == expected.get<double>() ? ::testing::AssertionSuccess() : fail();
            case Type::string:
                return value.isString() && value.toString().toStdString() == asPromised (expected.get<std::string>()) ? ::testing::AssertionSuccess() : fail();
            case Type::array:
            {
                const auto* array = value.getArray();
                if (array == nullptr || (size_t) array->size() != expected.size())
                    return fail();
                for (size_t i = 0; i < expected.size(); ++i)
                    if (auto same = sameAs (array->getReference ((int) i), expected[i]); ! same)
                        return same;
                return ::testing::AssertionSuccess();
            }
            case Type::object:
            {
                auto* object = value.getDynamicObject();
                if (object == nullptr || (size_t) object->getProperties().size() != expected.size())
                    return fail();
                int i = 0;
                for (const auto& [name, member] : expected.items())
                {
                    if (object->getProperties().getName (i).toString().toStdString() != asPromised (name))
                        return fail();
                    if (auto same = sameAs (object->getProperties().getValueAt (i++), member); ! same)
                        return same;
                }
                return ::testing::AssertionSuccess();
            }
            case Type::binary:
            case Type::discarded:
                break;
        }
        return fail();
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
        { juce::String::repeatedString ("[", 50000), false },      // unclosed: refused at the 257th
        // Brackets inside strings are text.
        { "[\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },
        { "[\"" + juce::String::repeatedString ("{", 1000) + "\"]", true },
        { "[\"\\\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },      // an escaped quote does not end it
        { "[\"\\\\\"," + nested ("[", "]", 300) + "]", false },                      // an escaped backslash does
        // A single quote inside a string does not start one.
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

// What callers read from replies JUCE's parser read right comes out as it did.
TEST (GuardedJson, OrdinaryTextParsesAsJuceWould)
{
    for (const juce::String text : { R"({"ok": true, "plugins": [{"slug": "a", "n": [1, [2, [3]]]}]})", "[]", "null", "", "{broken",
                                     R"([1, -2147483647, 2147483647, 2147483648, -9000000000, 1.5, 1e2, 0.25, false])" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (juce::JSON::toString (GuardedJson::parse (text), true), juce::JSON::toString (juce::JSON::parse (text), true));
    }

    const auto numbers = GuardedJson::parse ("[2147483647, 2147483648, -9000000000, 1.0]");
    EXPECT_TRUE (numbers[0].isInt());
    EXPECT_TRUE (numbers[1].isInt64());
    EXPECT_TRUE (numbers[2].isInt64());
    EXPECT_TRUE (numbers[3].isDouble());
}

// One JSON text and nothing else: what JUCE 7.0.5's parser took that is not JSON is refused,
// and what it refused that is JSON is read. Values are shown as the page's writer puts them.
TEST (GuardedJson, OnlyJsonIsRead)
{
    struct Case { const char* text; const char* value; };   // value nullptr: refused
    const Case cases[] = {
        // Whatever follows the value.
        { R"({"ok":true}{"ok":false})", nullptr },
        { R"({"ok":true} x)", nullptr },
        { "[1]]", nullptr },
        { "[1] // note", nullptr },
        { "/* note */ [1]", nullptr },
        // Commas, quotes, names and escapes.
        { "[1,]", nullptr },
        { R"({"a":1,})", nullptr },
        { "[1 2]", nullptr },
        { "['a']", nullptr },
        { R"({'a':1})", nullptr },
        { "{a:1}", nullptr },
        { R"(["\x41"])", nullptr },
        { R"(["\a"])", nullptr },
        { R"(["\'"])", nullptr },
        { "[\"a\tb\"]", nullptr },      // control characters must be escaped
        { "[\"a\nb\"]", nullptr },
        { "[tru]", nullptr },
        { "", nullptr },
        { " ", nullptr },
        // A single value of any kind, blanks around it.
        { "12", "12" },
        { "-0.5", "-0.5" },
        { R"("x")", R"("x")" },
        { " true\r\n", "true" },
        { "\t[1]\n", "[1]" },
        // Names: an empty one, and a repeated one's last value in its first place.
        { R"({"":0})", R"({"":0})" },
        { R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})" },
        { R"({"z":1,"a":2})", R"({"z":1,"a":2})" },
        { R"(["\/\b\f\n\r\t\"\\"])", R"(["/\u0008\u000c\n\r\t\"\\"])" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        expectRead (GuardedJson::parse (c.text), c.value);
    }
}

// Numbers are the nearest double, or an int or int64 while an integer fits one; one beyond a
// double's range has no JSON form to hand on and is refused whole, one too small is 0.
TEST (GuardedJson, NumbersAreReadExactlyOrRefused)
{
    struct Case { const char* text; std::optional<double> value; };   // nullopt: refused
    const Case cases[] = {
        // Found by fuzzing: JUCE 7.0.5 overflowed an int on these.
        { "[1e9999999999]", std::nullopt },
        { "[99999999999999999999]", 1e20 },
        // Integers past an int64 are the nearest double, before a fraction or an exponent too.
        { "[9223372036854775808]", 9223372036854775808.0 },
        { "[-237462374673276894279832749832423479823246327846]", -237462374673276894279832749832423479823246327846.0 },
        { "[12345678901234567890.5]", 12345678901234567890.5 },
        { "[12345678901234567890e2]", 1234567890123456789000.0 },
        // A double's range.
        { "[1e999999999]", std::nullopt },
        { "{\"a\": [1, {\"b\": -1e999999}]}", std::nullopt },
        { "[1.7e308]", 1.7e308 },
        { "[1.8e308]", std::nullopt },
        { "[2.5E+12345678901]", std::nullopt },
        { "[1E-999999999]", 0.0 },
        { "[1e-9999999999]", 0.0 },
        { "[1e+0000000000001]", 10.0 },
        { "[4.9e-324]", 4.9e-324 },
        // Every digit of a fraction counts, however many zeros come first.
        { "[0.0000000000000000001]", 1e-19 },
        { "[-0.000000000000000000000000000000000012345e10]", -0.000000000000000000000000000000000012345e10 },
        { "[0.123456789012345678901234567890123456789]", 0.123456789012345678901234567890123456789 },
        { "[1.00000000000000000001]", 1.0 },
        // What is not a JSON number.
        { "[01]", std::nullopt },
        { "[0000000000000000000000001]", std::nullopt },
        { "[1.]", std::nullopt },
        { "[2.e3]", std::nullopt },
        { "[.5]", std::nullopt },
        { "[+1]", std::nullopt },
        { "[1e]", std::nullopt },
        { "[0x10]", std::nullopt },
        { "[NaN]", std::nullopt },
        { "[Infinity]", std::nullopt },
        { "[- 1]", std::nullopt },
        { "[-x]", std::nullopt },
        { "[-.99999999999999999999]", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = GuardedJson::parse (c.text);
        if (! c.value.has_value())
        {
            EXPECT_TRUE (value.isVoid()) << PageJson::toJson (value);
            continue;
        }
        if (! value.isArray())
        {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ ((double) value[0], *c.value);
    }

    EXPECT_EQ ((juce::int64) GuardedJson::parse ("[9223372036854775807]")[0], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((juce::int64) GuardedJson::parse ("[-9223372036854775808]")[0], std::numeric_limits<juce::int64>::min());
    EXPECT_EQ ((double) GuardedJson::parse ("[0.5e1]")[0], 5.0);

    // Digits inside strings are text.
    const auto strings = GuardedJson::parse (R"(["99999999999999999999999999", "1e99999999999"])");
    EXPECT_EQ (strings[0].toString(), "99999999999999999999999999");
    EXPECT_EQ (strings[1].toString(), "1e99999999999");
}

// Most JSON writers escape a character beyond U+FFFF as a pair of \u escapes (an emoji in a
// product's name, say). Every text that comes out is UTF-8: a pair is the character it stands
// for, and half a pair, which no UTF-8 can hold, is U+FFFD; so is \u0000, which a juce::String
// cannot hold.
TEST (GuardedJson, EscapesBecomeUtf8)
{
    struct Case { const char* text; const char* string; };
    const Case cases[] = {
        { R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80" },                 // found by fuzzing
        { R"(["a\uD834\uDD1Eb"])", "a\xf0\x9d\x84\x9e" "b" },          // either case of hex
        { R"(["\udbff\udfff"])", "\xf4\x8f\xbf\xbf" },                  // the last character there is
        { R"(["\ud800"])", "\xef\xbf\xbd" },                             // a high half alone
        { R"(["\udc00x"])", "\xef\xbf\xbd" "x" },                        // a low half alone
        { R"(["\ude00\ud83d"])", "\xef\xbf\xbd\xef\xbf\xbd" },           // the halves in the wrong order
        { R"(["\ud83d\u0041"])", "\xef\xbf\xbd" "A" },                   // a high half before another escape
        { R"(["\ud83d\\ude00"])", "\xef\xbf\xbd\\ude00" },               // ... or before an escaped backslash
        { R"(["\\ud83d"])", "\\ud83d" },                                 // an escaped backslash is not an escape
        { R"(["\u00e9\u20ac"])", "\xc3\xa9\xe2\x82\xac" },               // other escapes as before
        { R"(["a\u0000b"])", "a\xef\xbf\xbd" "b" },
        { R"(["\u0000\ud83d\ude00\u0000"])", "\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd" },
        { R"(["\\u0000"])", "\\u0000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = GuardedJson::parse (c.text);
        if (! value.isArray())
        {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ (value[0].toString().toStdString(), std::string (c.string));
    }

    // Names too, and a half whose escape is cut short is still not JSON.
    const auto object = GuardedJson::parse (R"({"\ud83c\udfb9": 1, "\udfb9": 2, "a\u0000": 3})");
    ASSERT_TRUE (object.isObject());
    EXPECT_EQ ((int) object.getProperty (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9"), 0), 1);
    EXPECT_EQ ((int) object.getProperty (juce::String::fromUTF8 ("\xef\xbf\xbd"), 0), 2);
    EXPECT_EQ ((int) object.getProperty (juce::String::fromUTF8 ("a\xef\xbf\xbd"), 0), 3);
    EXPECT_TRUE (GuardedJson::parse (R"(["\ud83d\ude0"])").isVoid());
    EXPECT_TRUE (GuardedJson::parse (R"(["\u000"])").isVoid());
}

// A VST3 bundle's moduleinfo.json is JSON5 as the VST3 SDK writes it: comments and trailing
// commas are taken there, and nothing else that is not JSON.
TEST (GuardedJson, CommentsAndTrailingCommasWhereAsked)
{
    struct Case { const char* text; const char* value; };   // value nullptr: refused
    const Case cases[] = {
        { "{\"a\": [1, 2,], \"b\": {\"c\": true,},}", R"({"a":[1,2],"b":{"c":true}})" },
        { "// made by hand\n{\"a\": 1 /* one */, // the last\n}", R"({"a":1})" },
        { "[1, /* , ] */ 2 , ]  // end", "[1,2]" },
        { "[1,\r\n\t]", "[1]" },
        // Strings are text: what looks like a comment or a trailing comma in one is kept.
        { R"(["// a", "/* b */", ",]", "\",]",])", R"(["// a","/* b */",",]","\",]"])" },
        // A comma only after a value, one only, and the rest of JSON5 is still not JSON.
        { "[,]", nullptr },
        { "{,}", nullptr },
        { "[1,,]", nullptr },
        { R"({"a":,})", nullptr },
        { "[1] /* never closed", nullptr },
        { "[1] / 2", nullptr },
        { "{a: 1}", nullptr },
        { "['a']", nullptr },
        { "[0x10]", nullptr },
        { "[1] [2]", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        expectRead (GuardedJson::parseWithCommentsAndTrailingCommas (c.text), c.value);

        // Plain JSON takes neither.
        EXPECT_TRUE (GuardedJson::parse (c.text).isVoid());
    }

    // The same limits hold.
    EXPECT_TRUE (GuardedJson::parseWithCommentsAndTrailingCommas (nested ("[", "]", 256, "1,")).isArray());
    EXPECT_TRUE (GuardedJson::parseWithCommentsAndTrailingCommas (nested ("[", "]", 257, "1,")).isVoid());
    EXPECT_TRUE (GuardedJson::parseWithCommentsAndTrailingCommas ("[\"" + juce::String::repeatedString ("x", (int) GuardedJson::maxBytes) + "\"]").isVoid());
}

// nst/JSONTestSuite (tests/account/JSONTestSuite/), read as the app's readers read: only bytes
// that are clean UTF-8 become text (BoundedRead::isCleanUtf8), so the n_ files that are not
// (invalid UTF-8, a NUL byte) are refused before the parse. Every y_ file is accepted with the
// value nlohmann's own reading gives it; y_structure_lonely_null is JSON's null, which reads as
// void, so that its value is right is all that can be seen of it. Every n_ file is refused.
// The i_ files may go either way; what is accepted still holds only UTF-8.
TEST (GuardedJson, JsonTestSuite)
{
    const juce::File folder (PELKO_JSON_TEST_SUITE_DIR);
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    int accepted = 0, refused = 0;

    for (const auto& file : files)
    {
        const auto name = file.getFileName();
        SCOPED_TRACE (name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto* data = static_cast<const char*> (bytes.getData());

        const bool clean = BoundedRead::isCleanUtf8 (data, bytes.getSize());
        const auto value = clean ? GuardedJson::parse (juce::String::fromUTF8 (data, (int) bytes.getSize())) : juce::var();

        if (name.startsWith ("y_"))
        {
            ASSERT_TRUE (clean);
            const auto expected = nlohmann::ordered_json::parse (data, data + bytes.getSize());
            EXPECT_TRUE (! value.isVoid() || expected.is_null());
            EXPECT_TRUE (sameAs (value, expected));
            ++accepted;
        }
        else if (name.startsWith ("n_"))
        {
            EXPECT_TRUE (value.isVoid()) << PageJson::toJson (value);
            ++refused;
        }

        EXPECT_TRUE (holdsOnlyUtf8 (value));
    }

    // The folder was found and holds both kinds.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (refused, 0);
}
