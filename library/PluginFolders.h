#pragma once
#include <juce_core/juce_core.h>

// Where plug-ins live on Linux. The user's plug-in folder is a pair of directories, ~/.lv2 and
// ~/.vst3; the system has several of each (systemPlugIns). A product's bundles are
// <lv2>/<bundle>.lv2 and <vst3>/<bundle>.vst3. Builds paths only, except isBundle and the
// find functions. Any thread.
struct PluginFolder
{
    juce::File lv2;
    juce::File vst3;
    juce::String where;   // "user" or "system", the word the scan reports
};

PluginFolder userPlugIns();

// The system's plug-in folders, in the order hosts search them after the user's.
struct SystemPlugInFolders
{
    juce::Array<juce::File> lv2;
    juce::Array<juce::File> vst3;
};

SystemPlugInFolders systemPlugIns();

// The first bundle of that name in the folders, in order; empty when none holds one.
juce::File findLv2In (const SystemPlugInFolders& folders, const juce::String& bundle);
juce::File findVst3In (const SystemPlugInFolders& folders, const juce::String& bundle);

juce::File lv2In (const PluginFolder& folder, const juce::String& bundle);
juce::File vst3In (const PluginFolder& folder, const juce::String& bundle);

// A bundle is a real directory. A symbolic link named like one is not: it could point
// anywhere, and installing, scanning or trashing through it would act on whatever it names.
bool isBundle (const juce::File& path);

namespace PluginFolders
{
    // Tests put the system folders under a root of their own; an empty root restores "/".
    void setSystemRootForTesting (const juce::File& root);

    // "/", or the tests' root: where the system's own libraries are, below which a system
    // bundle's binary may link.
    juce::File systemRoot();
}
