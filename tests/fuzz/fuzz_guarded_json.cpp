// The guarded JSON parse, as service replies, the library cache and a VST3's moduleinfo.json
// reach it: bytes that are clean UTF-8 (the readers refuse any other) made into text.
#include "FuzzCheck.h"
#include "platform/BoundedRead.h"
#include "platform/GuardedJson.h"
#include "platform/webhost/PageJson.h"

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

    // The same value, with doubles equal to within their precision: JUCE 7.0.5 reads decimal
    // text into a double by its own arithmetic, which can miss the nearest double by an ulp or
    // two, so text written exactly may come back a hair apart; and the page's writer puts what
    // is under 1e-307 as 0. Such drift is no harm to the page;
    // a changed type, string, key or magnitude is.
    bool sameValue (const juce::var& a, const juce::var& b)
    {
        if (a.isDouble() || b.isDouble())
        {
            if (! (a.isDouble() || a.isInt() || a.isInt64()) || ! (b.isDouble() || b.isInt() || b.isInt64()))
                return false;
            const double x = a, y = b;
            return x == y || std::abs (x - y) <= 1e-12 * std::max (std::abs (x), std::abs (y))
                   || (std::abs (x) < 1e-307 && std::abs (y) < 1e-307);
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

    const auto value = GuardedJson::parse (juce::String::fromUTF8 (text, (int) size));
    if (value.isVoid())
        return 0;

    // The limits hold.
    FUZZ_CHECK (size <= GuardedJson::maxBytes);
    FUZZ_CHECK (GuardedJson::isShallowEnough (text, size));
    FUZZ_CHECK (depthOf (value) <= GuardedJson::maxDepth);

    // What parses round-trips through the page's strict writer: written and read back, it is
    // the same value.
    const auto written = PageJson::toJson (value);
    const auto utf8 = written.toStdString();
    FUZZ_CHECK (BoundedRead::isCleanUtf8 (utf8.data(), utf8.size()));
    FUZZ_CHECK (sameValue (GuardedJson::parse (written), value));
    return 0;
}
