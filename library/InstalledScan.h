#pragma once
#include "library/HostCheck.h"
#include "library/PluginFolders.h"
#include "library/Product.h"

#include <map>

// Which products of the catalogue are present on this computer, where, and at which version.
// Looks only at the bundle names the catalogue gives; other plug-ins are not its business.
//
// Threads: blocking file reads; worker threads only. Scans may run side by side.
struct InstalledPlugin
{
    juce::String version;   // never empty: "0" when nothing states one
    juce::String where;     // "user" or "system"
    HostView host;          // whether music software would find it, and if not, why
    // False when neither our install receipt nor the bundle states a version: it is shown as
    // installed at an unknown version and never counted as an update.
    bool versionKnown = true;
    // Set when music software takes a system copy of the LV2 in place of the one in the user's
    // folder (a higher lv2:minorVersion.microVersion): where that copy is, and its version.
    juce::File usedCopy;
    juce::String usedCopyVersion;
};

using InstalledMap = std::map<juce::String, InstalledPlugin>;

// One entry per installed product, by slug. A product counts as installed in the user folders
// when they hold either of its bundles, else in the system folders (the first of each list that
// holds the bundle); the version is read from the LV2 when that place has it, else from the
// VST3. Each bundle found there is checked as a host would see it; those without a fresh kept
// view are read in one run of the inspect helper.
InstalledMap scanInstalled (const ProductMap& products);

// A bundle's version: the one we installed it at while our receipt says the bundle is unchanged;
// otherwise what the bundle states, as the host's-eye check read it (HostView::version). Empty
// when none says. The bundle's files are read by the inspect helper, never in this process.
juce::String bundleVersion (const juce::File& bundle);
