// The guarded JSON parse, as service replies and the library cache reach it, and its reading
// with comments and trailing commas, as a VST3's moduleinfo.json does: bytes that are clean
// UTF-8 (the readers refuse any other) made into text.
#include "FuzzCheck.h"
#include "platform/BoundedRead.h"
#include "platform/GuardedJson.h"
#include "platform/PageJson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace
{
    int depthOf (const juce::var& value)
    {
        int deepest = 0;
        if (const auto* array = value.getArray())
            for (const auto& element : *array)
                deepest = std::max (deepest, depthOf (element));
        else if (auto* object = value.getDynamicObject())
            for (const auto& property : object->getProperties())
                deepest = std::max (deepest, depthOf (property.value));
        else
            return 0;
        return deepest + 1;
    }

    // The same value, numbers compared as numbers: the page's writer puts a double that is a
    // whole number without a point, which reads back as an integer, and what is under 1e-307
    // as 0. Any other double is written as the shortest text that reads back exactly.
    bool sameValue (const juce::var& a, const juce::var& b)
    {
        if (a.isDouble() || b.isDouble())
        {
            if (! (a.isDouble() || a.isInt() || a.isInt64()) || ! (b.isDouble() || b.isInt() || b.isInt64()))
                return false;
            const double x = a, y = b;
            return x == y || (std::abs (x) < 1e-307 && std::abs (y) < 1e-307);
        }

        if (const auto* array = a.getArray())
        {
            const auto* other = b.getArray();
            if (other == nullptr || other->size() != array->size())
                return false;
            for (int i = 0; i < array->size(); ++i)
                if (! sameValue (array->getReference (i), other->getReference (i)))
                    return false;
            return true;
        }

        if (auto* object = a.getDynamicObject())
        {
            auto* other = b.getDynamicObject();
            if (other == nullptr || other->getProperties().size() != object->getProperties().size())
                return false;
            for (const auto& property : object->getProperties())
                if (! other->hasProperty (property.name) || ! sameValue (property.value, other->getProperty (property.name)))
                    return false;
            return true;
        }

        return a == b && a.isString() == b.isString();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    if (! BoundedRead::isCleanUtf8 (text, size))
        return 0;

    const auto string = juce::String::fromUTF8 (text, (int) size);
    const auto value = GuardedJson::parse (string);
    const auto lenient = GuardedJson::parseWithCommentsAndTrailingCommas (string);

    // JSON holds no comment or trailing comma: the reading that takes them reads JSON the same.
    if (! value.isVoid())
        FUZZ_CHECK (sameValue (lenient, value));

    for (const auto& read : { value, lenient })
    {
        if (read.isVoid())
            continue;

        // The limits hold.
        FUZZ_CHECK (size <= GuardedJson::maxBytes);
        FUZZ_CHECK (depthOf (read) <= GuardedJson::maxDepth);

        // What parses round-trips through the page's strict writer: written and read back, it
        // is the same value.
        const auto written = PageJson::toJson (read);
        const auto utf8 = written.toStdString();
        FUZZ_CHECK (BoundedRead::isCleanUtf8 (utf8.data(), utf8.size()));
        FUZZ_CHECK (sameValue (GuardedJson::parse (written), read));
    }
    return 0;
}
