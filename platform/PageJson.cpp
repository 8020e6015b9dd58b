#include "platform/PageJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
    // Works on the UTF-8 bytes: everything that needs an escape is ASCII, or U+2028/U+2029,
    // and the runs between are copied as they are.
    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        static const char* hex = "0123456789abcdef";
        const auto* bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
        const auto size = text.getNumBytesAsUTF8();
        size_t runStart = 0;

        auto escape = [&] (size_t at, size_t length, const char* replacement)
        {
            out.write (bytes + runStart, at - runStart);
            out << replacement;
            runStart = at + length;
        };

        out << '"';

        for (size_t i = 0; i < size; ++i)
        {
            const auto b = bytes[i];

            if (b == '"')        escape (i, 1, "\\\"");
            else if (b == '\\')  escape (i, 1, "\\\\");
            else if (b == '\n')  escape (i, 1, "\\n");
            else if (b == '\r')  escape (i, 1, "\\r");
            else if (b == '\t')  escape (i, 1, "\\t");
            else if (b < 0x20)
            {
                const char code[] = { '\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xf], 0 };
                escape (i, 1, code);
            }
            else if (b == 0xe2 && i + 2 < size && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xa8 || bytes[i + 2] == 0xa9))
            {
                escape (i, 3, bytes[i + 2] == 0xa8 ? "\\u2028" : "\\u2029");
                i += 2;
            }
        }

        out.write (bytes + runStart, size - runStart);
        out << '"';
    }

    void write (juce::MemoryOutputStream& out, const juce::var& value)
    {
        if (value.isString())
        {
            writeString (out, value.toString());
        }
        else if (value.isBool())
        {
            out << ((bool) value ? "true" : "false");
        }
        else if (value.isInt() || value.isInt64())
        {
            out << juce::String ((juce::int64) value);
        }
        else if (value.isDouble())
        {
            // JUCE writes more digits than a double holds (0.0006 as 0.0006000000000000000…),
            // so what it writes may read back as another number: the shortest text that reads
            // back exactly is written instead. One under 1e-307 is written as 0 (so is -0, which
            // JUCE reads as the integer 0), as JUCE reads any number under 1e-308 as 0 (JUCE
            // 7.0.5). NaN and the infinities are not JSON.
            const auto d = (double) value;
            if (! std::isfinite (d))
                out << "null";
            else if (std::abs (d) < 1e-307)
                out << "0";
            else
            {
                char text[32];
                auto written = std::to_chars (text, text + sizeof text, d);
                // Digits alone are read as a 64-bit integer: a long run of them is written with
                // an exponent instead.
                if (written.ptr - text > 15 && std::find_if (text, written.ptr, [] (char c) { return c == '.' || c == 'e'; }) == written.ptr)
                    written = std::to_chars (text, text + sizeof text, d, std::chars_format::scientific);
                out.write (text, (size_t) (written.ptr - text));
            }
        }
        else if (const auto* array = value.getArray())
        {
            out << '[';
            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out << ',';
                write (out, array->getReference (i));
            }
            out << ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out << '{';
            const auto& properties = object->getProperties();
            for (int i = 0; i < properties.size(); ++i)
            {
                if (i > 0)
                    out << ',';
                writeString (out, properties.getName (i).toString());
                out << ':';
                write (out, properties.getValueAt (i));
            }
            out << '}';
        }
        else
        {
            out << "null";
        }
    }
}

namespace PageJson
{
    juce::String toJson (const juce::var& value)
    {
        juce::MemoryOutputStream out;
        write (out, value);
        return out.toUTF8();
    }

    juce::String quote (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        writeString (out, text);
        return out.toUTF8();
    }
}
