#include "platform/GuardedJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

        auto value = juce::JSON::parse (text);
        return isFiniteThroughout (value) ? value : juce::var();
    }
}
