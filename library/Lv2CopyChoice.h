#pragma once
#include "library/PluginFolders.h"

#include <optional>

// Which copy of an LV2 plug-in music software uses when a system folder holds the same plug-in
// as the user's folder. lilv, which LV2 hosts are built on, loads the user's folder first and then
// the system folders in order; a later bundle that states a higher lv2:minorVersion.microVersion
// for one of the plug-ins replaces the earlier bundle, one that states a lower version for any of
// them is passed over, and equal versions keep the copy loaded first. Only system bundles of the
// same name are looked at: that is how a packaged copy of one of our products is laid out, and
// reading every manifest in the system folders at each scan would cost more than the scan.
//
// The copies are read through the host's-eye check (HostCheck), so their kept views serve here too.
//
// Threads: blocking file reads; worker threads only.
struct UsedCopy
{
    juce::File bundle;      // the system copy hosts take instead of the user's
    juce::String version;   // its lv2:minorVersion.microVersion, as hosts compare them
};

// Empty when hosts use the user's copy (or read neither).
std::optional<UsedCopy> lv2CopyHostsUse (const juce::File& userBundle, const SystemPlugInFolders& system);
