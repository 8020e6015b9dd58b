#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// What a plug-in host would find in a bundle, read with the hosts' own libraries and rules:
// an LV2's manifest through serd and lilv (dynamic manifests off), a binary's ELF header. Reads
// files only, never loads, maps or runs any of a bundle's code, and only regular files inside the bundle within a size limit, so a
// bundle's FIFO, device or link out of it can neither hang nor flood the reading. Any thread;
// calls may run side by side.
namespace BundleInspection
{
    enum class Manifest { missing, unreadable, read };

    struct Lv2Bundle
    {
        Manifest manifest = Manifest::missing;
        int plugins = 0;   // plug-ins the bundle describes
        // The binaries those plug-ins name (lv2:binary), as paths inside the bundle; fewer than
        // plugins when some name none, or name one outside the bundle or not a clean path.
        std::vector<juce::File> binaries;
        // The Turtle files inside the bundle that the manifest sends lilv on to (rdfs:seeAlso),
        // which a host reads too; also one that made the manifest unreadable (too large, not a
        // regular file), since mending it changes the verdict.
        std::vector<juce::File> dataFiles;
        // The first plug-in's release (doap:release [ doap:revision "x.y.z" ]); empty when none.
        juce::String revision;
    };

    // beforeReading, when given, is told of each file (the manifest, then each data file) just
    // before it is first read, so a caller can note its state from before the reading.
    Lv2Bundle readLv2 (const juce::File& bundle, const std::function<void (const juce::File&)>& beforeReading = {});

    enum class Binary { missing, notElf, otherMachine, notLibrary, library };

    // Whether file is an ELF shared object (or position-independent executable, as LV2 and
    // VST3 binaries may be) built for the machine this runs on.
    // A file outside `bundle` (through a link) counts as missing: a host loads what lies inside.
    Binary sharedObject (const juce::File& bundle, const juce::File& file);

    // The folder inside a VST3's Contents that holds this machine's binary, e.g. "x86_64-linux".
    juce::String vst3ArchitectureFolder();
}
