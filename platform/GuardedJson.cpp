#include "platform/GuardedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    using Json = nlohmann::json;

    // The code unit of the four hex digits at `at`, or -1 when there are not four.
    int hexUnit (const char* utf8, size_t size, size_t at)
    {
        if (at + 4 > size)
            return -1;

        int unit = 0;
        for (size_t i = at; i < at + 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) utf8[i]);
            if (digit < 0)
                return -1;
            unit = (unit << 4) | digit;
        }
        return unit;
    }

    bool isHighHalf (int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
    bool isLowHalf (int unit)  { return unit >= 0xdc00 && unit <= 0xdfff; }

    // Two escapes stand for a character that no string of ours can hold: half a surrogate pair
    // (not UTF-8; nlohmann's parser refuses the whole text for it, where a JavaScript writer
    // puts one for a name cut in the middle of a pair) and \u0000 (a juce::String ends at a
    // NUL). Each is rewritten as \ufffd, the same length, before the parser reads the text; a
    // whole pair is left to the parser, which joins it. The text with them rewritten, or empty
    // when there is none to rewrite.
    std::string withUnholdableEscapesReplaced (const char* utf8, size_t size)
    {
        std::string replaced;
        bool inString = false;

        for (size_t i = 0; i < size; ++i)
        {
            const char c = utf8[i];

            if (c == '"')
                inString = ! inString;

            // An escape: `i` moves on to what the backslash escapes, so an escaped quote does
            // not end the string.
            if (! inString || c != '\\' || ++i >= size || utf8[i] != 'u')
                continue;

            // A \u escape, `i` at its u. Text the parser will refuse anyway is left as it is.
            const auto unit = hexUnit (utf8, size, i + 1);
            if (unit < 0)
                continue;

            if (isHighHalf (unit) && i + 6 < size && utf8[i + 5] == '\\' && utf8[i + 6] == 'u'
                 && isLowHalf (hexUnit (utf8, size, i + 7)))
            {
                i += 10;
                continue;
            }

            if (unit == 0 || isHighHalf (unit) || isLowHalf (unit))
            {
                if (replaced.empty())
                    replaced.assign (utf8, size);
                replaced.replace (i + 1, 4, "fffd");
            }

            i += 4;
        }

        return replaced;
    }

    juce::String textOf (const std::string& utf8)
    {
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    juce::var integer (std::int64_t n)
    {
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return (int) n;
        return (juce::int64) n;
    }

    // Builds the value from nlohmann's SAX events as the parser reads. The arrays and objects
    // still open are on a stack of our own, so nothing recurses however deep the text, and one
    // past maxDepth ends the parse before it is entered.
    class ValueBuilder
    {
    public:
        juce::var value;

        bool null()                  { return add ({}); }
        bool boolean (bool b)        { return add (b); }
        bool number_integer (Json::number_integer_t n) { return add (integer (n)); }
        bool number_float (Json::number_float_t n, const Json::string_t&) { return add (n); }   // finite: the parser refuses the rest
        bool string (Json::string_t& s) { return add (textOf (s)); }
        bool binary (Json::binary_t&) { return false; }   // only in binary formats

        bool number_unsigned (Json::number_unsigned_t n)
        {
            if (n <= (Json::number_unsigned_t) std::numeric_limits<std::int64_t>::max())
                return add (integer ((std::int64_t) n));
            return add ((double) n);
        }

        bool start_object (std::size_t) { return open (new juce::DynamicObject()); }
        bool start_array (std::size_t)  { return open (juce::Array<juce::var>()); }
        bool end_object()               { opened.pop_back(); return true; }
        bool end_array()                { opened.pop_back(); return true; }

        bool key (Json::string_t& name)
        {
            // An Identifier made from an empty string is JUCE's null one, with an assertion.
            nextName = name.empty() ? juce::Identifier() : juce::Identifier (textOf (name));
            return true;
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    private:
        std::vector<juce::var> opened;   // arrays and objects share their contents with copies of their var
        juce::Identifier nextName;

        bool add (const juce::var& v)
        {
            if (opened.empty())
                value = v;
            else if (auto* array = opened.back().getArray())
                array->add (v);
            else
                opened.back().getDynamicObject()->setProperty (nextName, v);
            return true;
        }

        bool open (const juce::var& container)
        {
            if (opened.size() >= (size_t) GuardedJson::maxDepth)
                return false;
            add (container);
            opened.push_back (container);
            return true;
        }
    };

    juce::var read (const char* utf8, size_t size)
    {
        const auto replaced = withUnholdableEscapesReplaced (utf8, size);
        const auto* start = replaced.empty() ? utf8 : replaced.data();

        // Strict: nothing but blanks may follow the value.
        ValueBuilder builder;
        if (! Json::sax_parse (start, start + size, &builder, Json::input_format_t::json, true))
            return {};
        return builder.value;
    }

    bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The text with its comments (// to the end of the line, /* to */) and each comma that only
    // a closing bracket follows made blanks, the same length, so that the strict parser reads
    // the rest as it is. Strings are followed, escapes and all, so no string's text is touched.
    std::string withCommentsAndTrailingCommasBlanked (const char* utf8, size_t size)
    {
        constexpr auto none = std::string::npos;
        std::string text (utf8, size);
        bool inString = false;
        auto comma = none;           // the last comma, while only blanks and comments follow it
        char lastSignificant = 0;    // outside strings and comments

        for (size_t i = 0; i < size; ++i)
        {
            const char c = text[i];

            if (inString)
            {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }

            if (c == '/' && i + 1 < size && (text[i + 1] == '/' || text[i + 1] == '*'))
            {
                const bool toLineEnd = text[i + 1] == '/';
                const auto close = toLineEnd ? text.find ('\n', i) : text.find ("*/", i + 2);
                if (close == none && ! toLineEnd)
                    break;   // never closed: the parser refuses the text at the slash
                const auto end = close == none ? size : (toLineEnd ? close : close + 2);
                std::fill (text.begin() + (std::ptrdiff_t) i, text.begin() + (std::ptrdiff_t) end, ' ');
                i = end - 1;
                continue;
            }

            if (isBlank (c))
                continue;

            if ((c == ']' || c == '}') && comma != none)
                text[comma] = ' ';

            // A comma counts only after a value: "[,]" stays what it was.
            comma = c == ',' && lastSignificant != 0 && std::strchr ("[{,:", lastSignificant) == nullptr ? i : none;
            lastSignificant = c;
            inString = c == '"';
        }

        return text;
    }
}

namespace GuardedJson
{
    juce::var parse (const juce::String& text)
    {
        const auto size = text.getNumBytesAsUTF8();
        if (size > maxBytes)
            return {};
        return read (text.toRawUTF8(), size);
    }

    juce::var parseWithCommentsAndTrailingCommas (const juce::String& text)
    {
        const auto size = text.getNumBytesAsUTF8();
        if (size > maxBytes)
            return {};
        const auto blanked = withCommentsAndTrailingCommasBlanked (text.toRawUTF8(), size);
        return read (blanked.data(), size);
    }
}
