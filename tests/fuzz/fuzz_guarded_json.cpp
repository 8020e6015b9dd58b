// The guarded JSON parse, as service replies, the library cache and a VST3's moduleinfo.json
// reach it: bytes that are clean UTF-8 (the readers refuse any other) made into text.
#include "FuzzCheck.h"
#include "platform/BoundedRead.h"
#include "platform/GuardedJson.h"
#include "platform/webhost/PageJson.h"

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

    // What parses round-trips through the page's strict writer: written, read back and written
    // again, it is the same text.
    const auto written = PageJson::toJson (value);
    const auto utf8 = written.toStdString();
    FUZZ_CHECK (BoundedRead::isCleanUtf8 (utf8.data(), utf8.size()));
    FUZZ_CHECK (PageJson::toJson (GuardedJson::parse (written)) == written);
    return 0;
}
