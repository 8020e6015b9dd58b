// The update feed as the server sends it.
#include "FuzzCheck.h"
#include "platform/BoundedRead.h"
#include "platform/update/UpdateFeed.h"

#include <cstdint>
#include <string>

namespace
{
    bool isClean (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return BoundedRead::isCleanUtf8 (utf8.data(), utf8.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto items = UpdateFeed::parse (std::string (reinterpret_cast<const char*> (data), size));
    if (! items)
        return 0;

    for (const auto& item : *items)
    {
        // Only items with a release version, an address, a length and a signature pass.
        FUZZ_CHECK (item.version.isNotEmpty() && item.version.length() <= 64);
        FUZZ_CHECK (item.version.containsOnly ("0123456789."));
        FUZZ_CHECK (! item.version.startsWith (".") && ! item.version.endsWith (".") && ! item.version.contains (".."));
        FUZZ_CHECK (item.url.isNotEmpty() && item.signature.isNotEmpty());
        // Numbers stay in range: a length of at most 15 digits, never zero or negative.
        FUZZ_CHECK (item.length > 0 && item.length <= 999999999999999);
        FUZZ_CHECK (isClean (item.url) && isClean (item.signature) && isClean (item.notes) && isClean (item.shortVersion));
        FUZZ_CHECK (UpdateFeed::compareVersions (item.version, item.version) == 0);
    }

    if (const auto newest = UpdateFeed::newestAfter (*items, "0"))
        for (const auto& item : *items)
            FUZZ_CHECK (UpdateFeed::compareVersions (item.version, newest->version) <= 0);
    return 0;
}
