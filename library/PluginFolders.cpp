#include "library/PluginFolders.h"

#include <sys/stat.h>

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

SystemPlugInFolders systemPlugIns()
{
    const auto root = PluginFolders::systemRoot();
    SystemPlugInFolders folders;

    // LV2 hosts (lilv) search LV2_PATH when it is set, else the distributions' places: /usr/lib64
    // is Fedora's and openSUSE's, /usr/local/lib what a hand build installs to. VST3 hosts search
    // the three places the VST3 module layout names for Linux.
    const auto lv2Path = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {});

    if (lv2Path.isNotEmpty())
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        for (auto entry : juce::StringArray::fromTokens (lv2Path, ":", {}))
        {
            if (entry.startsWith ("~/"))
                entry = home.getFullPathName() + entry.substring (1);

            if (juce::File::isAbsolutePath (entry))
                folders.lv2.add (juce::File (entry));
        }
    }
    else
    {
        for (const auto* path : { "usr/local/lib/lv2", "usr/lib/lv2", "usr/lib64/lv2" })
            folders.lv2.add (root.getChildFile (path));
    }

    for (const auto* path : { "usr/local/lib/vst3", "usr/lib/vst3", "usr/lib64/vst3" })
        folders.vst3.add (root.getChildFile (path));

    return folders;
}

juce::File findLv2In (const SystemPlugInFolders& folders, const juce::String& bundle)
{
    for (const auto& folder : folders.lv2)
        if (const auto path = folder.getChildFile (bundle + ".lv2"); isBundle (path))
            return path;

    return {};
}

juce::File findVst3In (const SystemPlugInFolders& folders, const juce::String& bundle)
{
    for (const auto& folder : folders.vst3)
        if (const auto path = folder.getChildFile (bundle + ".vst3"); isBundle (path))
            return path;

    return {};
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
    // One lstat answers both: it sees a link itself, not what the link names. A scan asks this
    // of every product's bundles, so the second call File::isSymbolicLink would make counts.
    struct stat info {};
    return ::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

namespace PluginFolders
{
    juce::File systemRoot()
    {
        return systemRootOverride() != juce::File() ? systemRootOverride() : juce::File ("/");
    }

    void setSystemRootForTesting (const juce::File& root)
    {
        systemRootOverride() = root;
    }
}
