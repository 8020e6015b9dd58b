#include "platform/GuardedJson.h"

namespace GuardedJson
{
    bool isShallowEnough (const char* utf8, size_t size, int limit)
    {
        int depth = 0;
        char quote = 0;   // the quote that opened the string we are in; 0 outside strings
        bool escaped = false;

        for (size_t i = 0; i < size; ++i)
        {
            const char c = utf8[i];

            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                    quote = 0;
                continue;
            }

            // JUCE's parser takes single-quoted strings too; a bracket inside one must not be
            // counted, nor a double quote inside one taken for the start of a string.
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[' || c == '{')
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
        if (size > maxBytes || ! isShallowEnough (text.toRawUTF8(), size))
            return {};

        return juce::JSON::parse (text);
    }
}
