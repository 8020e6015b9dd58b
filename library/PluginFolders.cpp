#include "library/PluginFolders.h"

namespace
{
    juce::File& systemRootOverride()
    {
        static juce::File root;
        return root;
    }
}

PluginFolder userPlugIns()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".lv2"), home.getChildFile (".vst3"), "user" };
}

PluginFolder systemPlugIns()
{
    const auto root = systemRootOverride() != juce::File() ? systemRootOverride() : juce::File ("/usr/lib");
    return { root.getChildFile ("lv2"), root.getChildFile ("vst3"), "system" };
}

juce::File lv2In (const PluginFolder& folder, const juce::String& bundle)
{
    return folder.lv2.getChildFile (bundle + ".lv2");
}

juce::File vst3In (const PluginFolder& folder, const juce::String& bundle)
{
    return folder.vst3.getChildFile (bundle + ".vst3");
}

bool isBundle (const juce::File& path)
{
    return path.isDirectory() && ! path.isSymbolicLink();
}

namespace PluginFolders
{
    void setSystemRootForTesting (const juce::File& root)
    {
        systemRootOverride() = root;
    }
}
