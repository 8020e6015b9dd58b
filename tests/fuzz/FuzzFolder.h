#pragma once
// A private folder for targets whose reader takes files (a bundle), removed when the run ends.
#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline const juce::File& fuzzFolder()
{
    // Never destroyed, so the exit handler that removes it can still name it.
    static const juce::File* folder = []
    {
        std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pelko-fuzz-XXXXXX").getFullPathName().toStdString();
        if (mkdtemp (pattern.data()) == nullptr)
            std::abort();
        std::atexit ([] { fuzzFolder().deleteRecursively(); });
        return new juce::File (pattern);
    }();
    return *folder;
}

// The file holds exactly these bytes afterwards, also none (File::replaceWithData would delete it).
inline void writeWhole (const juce::File& file, const uint8_t* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr || (size > 0 && std::fwrite (data, 1, size, out) != size) || std::fclose (out) != 0)
        std::abort();
}
