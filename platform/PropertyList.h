#pragma once
#include <juce_core/juce_core.h>

// Reads property lists in any form libplist knows (binary, XML), in process. Any thread.
namespace PropertyList
{
    // The top-level dictionary's string value for `key` (exact, case-sensitive), or empty when
    // the file cannot be read, is not a property list, or holds no such string.
    juce::String topLevelString (const juce::File& file, const char* key);
}
