#include "platform/GuardedJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{
    // JUCE's parser takes single-quoted strings as well as double-quoted ones, with backslash
    // escapes; a bracket or digit inside one is text. Fed the text a character at a time, says
    // whether that character belongs to a string (its quotes included).
    struct Strings
    {
        char quote = 0;   // the quote that opened the string we are in; 0 outside strings
        bool escaped = false;

        bool holds (char c)
        {
            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                    quote = 0;
                return true;
            }

            if (c == '"' || c == '\'')
            {
                quote = c;
                return true;
            }

            return false;
        }
    };

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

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

    // JUCE 7.0.5's parser makes each \u escape a character of its own (juce_JSON.cpp,
    // parseString), so the pair most writers escape a character beyond U+FFFF as comes out as
    // two encoded surrogates: bytes that are not UTF-8, where all we hand on to the page, the
    // database and our files must be. Before JUCE reads the text, each pair is put as the
    // character it stands for and each half alone as U+FFFD, written as UTF-8 in place of the
    // escapes; text without them is returned as it is. Drop this once JUCE joins the pairs.
    juce::String withSurrogatesJoined (const juce::String& text)
    {
        const auto* utf8 = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        std::string joined;
        size_t copied = 0;
        char quote = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const char c = utf8[i];

            if (quote == 0)
            {
                if (c == '"' || c == '\'')
                    quote = c;
                continue;
            }

            if (c == quote)
                quote = 0;
            if (c != '\\' || i + 1 >= size)
                continue;

            // An escape: what follows the backslash is never a quote or backslash of its own.
            ++i;
            const auto unit = utf8[i] == 'u' ? hexUnit (utf8, size, i + 1) : -1;
            if (! isHighHalf (unit) && ! isLowHalf (unit))
                continue;

            const auto escapeStart = i - 1;
            auto escapeEnd = i + 5;
            juce::juce_wchar character = 0xfffd;

            if (isHighHalf (unit) && escapeEnd + 1 < size && utf8[escapeEnd] == '\\' && utf8[escapeEnd + 1] == 'u')
            {
                const auto low = hexUnit (utf8, size, escapeEnd + 2);
                if (isLowHalf (low))
                {
                    character = (juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                    escapeEnd += 6;
                }
            }

            char encoded[4];
            const auto length = juce::CharPointer_UTF8 (encoded).getBytesRequiredFor (character);
            juce::CharPointer_UTF8 (encoded).write (character);
            joined.append (utf8 + copied, escapeStart - copied);
            joined.append (encoded, length);
            copied = escapeEnd;
            i = escapeEnd - 1;
        }

        if (copied == 0)
            return text;

        joined.append (utf8 + copied, size - copied);
        return juce::String::fromUTF8 (joined.data(), (int) joined.size());
    }

    // The digits from `at` on, without leading zeros: where they start and end.
    std::pair<size_t, size_t> significantDigits (const char* utf8, size_t size, size_t at)
    {
        while (at < size && utf8[at] == '0')
            ++at;
        auto end = at;
        while (end < size && isDigit (utf8[end]))
            ++end;
        return { at, end };
    }

    // JSON has no infinity: a number too large for a double would reach the page as something
    // else. Nesting is already limited, so the recursion is too.
    bool isFiniteThroughout (const juce::var& value)
    {
        if (value.isDouble())
            return std::isfinite ((double) value);

        if (const auto* array = value.getArray())
            return std::all_of (array->begin(), array->end(), isFiniteThroughout);

        if (auto* object = value.getDynamicObject())
            for (const auto& property : object->getProperties())
                if (! isFiniteThroughout (property.value))
                    return false;

        return true;
    }
}

namespace GuardedJson
{
    bool hasOnlyReadableNumbers (const char* utf8, size_t size)
    {
        constexpr const char* int64Max = "9223372036854775807";
        Strings strings;

        for (size_t i = 0; i < size; ++i)
        {
            const char c = utf8[i];

            if (strings.holds (c))
                continue;

            // JUCE takes whatever follows a minus, after any blanks, as the number's first digit.
            if (c == '-' && (i + 1 >= size || ! isDigit (utf8[i + 1])))
                return false;

            if (! isDigit (c))
                continue;

            // A run of digits: what came before it says which part of a number it is.
            const char before = i > 0 ? utf8[i - 1] : ' ';
            const char twoBefore = i > 1 ? utf8[i - 2] : ' ';
            const auto [first, end] = significantDigits (utf8, size, i);
            const auto count = end - first;

            if (before == '.')
            {
                // A fraction: JUCE keeps the digits that count. A point with no digit before it
                // is not JSON, and JUCE would read it as a digit.
                if (! isDigit (twoBefore))
                    return false;
            }
            else if (before == 'e' || before == 'E' || ((before == '+' || before == '-') && (twoBefore == 'e' || twoBefore == 'E')))
            {
                // An exponent, read into an int.
                if (count > 9)
                    return false;
            }
            else if (count > 19 || (count == 19 && std::memcmp (utf8 + first, int64Max, 19) > 0))
            {
                // An integer part, read into an int64 even when a fraction follows.
                return false;
            }

            i = end - 1;
        }

        return true;
    }

    bool isShallowEnough (const char* utf8, size_t size, int limit)
    {
        int depth = 0;
        Strings strings;

        for (size_t i = 0; i < size; ++i)
        {
            const char c = utf8[i];

            if (strings.holds (c))
                continue;

            if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return false;
            }
            else if ((c == ']' || c == '}') && depth > 0)
                --depth;
        }

        return true;
    }

    juce::var parse (const juce::String& text)
    {
        const auto size = text.getNumBytesAsUTF8();
        if (size > maxBytes || ! isShallowEnough (text.toRawUTF8(), size)
             || ! hasOnlyReadableNumbers (text.toRawUTF8(), size))
            return {};

        auto value = juce::JSON::parse (withSurrogatesJoined (text));
        return isFiniteThroughout (value) ? value : juce::var();
    }
}
