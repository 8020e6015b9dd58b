#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace
{
    // Bundles' property lists are a few kilobytes; anything far larger is not one of ours.
    constexpr juce::int64 maxPlistBytes = 4 * 1024 * 1024;

    struct PlistFree { void operator() (plist_t node) const { plist_free (node); } };
}

namespace PropertyList
{
    juce::String topLevelString (const juce::File& file, const char* key)
    {
        if (! file.existsAsFile() || file.getSize() > maxPlistBytes)
            return {};

        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() == 0)
            return {};

        plist_t parsed = nullptr;
        plist_from_memory (static_cast<const char*> (data.getData()), (uint32_t) data.getSize(), &parsed);
        const std::unique_ptr<void, PlistFree> root (parsed);

        if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
            return {};

        const auto item = plist_dict_get_item (root.get(), key);
        if (item == nullptr || plist_get_node_type (item) != PLIST_STRING)
            return {};

        char* value = nullptr;
        plist_get_string_val (item, &value);
        const auto text = juce::String::fromUTF8 (value);
        std::free (value);   // libplist 2.2 has no plist_mem_free; its strings come from malloc
        return text;
    }
}
