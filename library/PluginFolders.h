#pragma once
#include <juce_core/juce_core.h>

// Where plug-ins live on Linux. A plug-in folder is a pair of directories, one per format:
// the user's are ~/.lv2 and ~/.vst3, the system's /usr/lib/lv2 and /usr/lib/vst3 (the places
// LV2 and VST3 hosts search). A product's bundles are <lv2>/<bundle>.lv2 and
// <vst3>/<bundle>.vst3. Builds paths only, except isBundle. Any thread.
struct PluginFolder
{
    juce::File lv2;
    juce::File vst3;
    juce::String where;   // "user" or "system", the word the scan reports
};

PluginFolder userPlugIns();
PluginFolder systemPlugIns();

juce::File lv2In (const PluginFolder& folder, const juce::String& bundle);
juce::File vst3In (const PluginFolder& folder, const juce::String& bundle);

// A bundle is a real directory. A symbolic link named like one is not: it could point
// anywhere, and installing, scanning or trashing through it would act on whatever it names.
bool isBundle (const juce::File& path);

namespace PluginFolders
{
    // Tests point the system folder somewhere harmless; an empty root restores /usr/lib.
    void setSystemRootForTesting (const juce::File& root);
}
