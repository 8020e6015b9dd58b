// The update check's version rule, over versions from the feed and from an unpacked tree: the
// input is up to three versions separated by newlines.
#include "FuzzCheck.h"
#include "platform/BoundedRead.h"
#include "platform/update/UpdateFeed.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    int sign (int value) { return (value > 0) - (value < 0); }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    // Versions reach the rule only as clean text (the feed's reader and the tree's check it).
    if (! BoundedRead::isCleanUtf8 (bytes.data(), bytes.size()))
        return 0;

    std::vector<juce::String> v;
    size_t start = 0;
    while (v.size() < 3)
    {
        const auto end = bytes.find ('\n', start);
        v.push_back (juce::String::fromUTF8 (bytes.data() + start, (int) ((end == std::string::npos ? bytes.size() : end) - start)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    while (v.size() < 3)
        v.push_back (v.back() + ".0");

    const auto cmp = [] (const juce::String& a, const juce::String& b) { return sign (UpdateFeed::compareVersions (a, b)); };

    for (const auto& a : v)
    {
        FUZZ_CHECK (cmp (a, a) == 0);
        for (const auto& b : v)
        {
            // Never both a < b and b < a; equal both ways.
            FUZZ_CHECK (cmp (a, b) == -cmp (b, a));
            for (const auto& c : v)
            {
                if (cmp (a, b) < 0 && cmp (b, c) < 0)
                    FUZZ_CHECK (cmp (a, c) < 0);
                // Equal versions are equal: each compares with a third the same way.
                if (cmp (a, b) == 0)
                    FUZZ_CHECK (cmp (a, c) == cmp (b, c));
            }
        }
    }
    return 0;
}
