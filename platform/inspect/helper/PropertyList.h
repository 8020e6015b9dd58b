#pragma once
#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// Reads property lists from bytes a caller has already read within its own limits, in process.
// Nothing here touches the file system or the network. Any thread.
namespace PropertyList
{
    // The XML reading, with libxml2 set for hostile input (no network, no DTD loading, no
    // entity declarations or DOCTYPE declarations of its own, its depth limit): in the first "dict" child of the document element
    // (tags ignoring case), the first "key" whose trimmed text is `key` exactly; the value is the
    // trimmed text of the element after it, even when that is empty. nullopt when the bytes are
    // not XML, or there is no dict, no such key, or the key is the dict's last element.
    std::optional<juce::String> xmlTopLevelText (const std::string& bytes, const char* key);

    // The top-level dictionary's string value for `key` (exact, case-sensitive) in a binary
    // property list, or empty when the bytes are no binary property list, hold no such string,
    // or the string is not clean UTF-8. XML is xmlTopLevelText's alone.
    juce::String topLevelString (const std::string& bytes, const char* key);
}
