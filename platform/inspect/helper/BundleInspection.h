#pragma once
#include "platform/inspect/BundleFacts.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// What a plug-in host would find in a bundle, read with the hosts' own libraries and rules:
// an LV2's manifest through serd and lilv (dynamic manifests off), a binary's ELF header. Reads
// files only, never loads, maps or runs any of a bundle's code, and only regular files inside the bundle within a size limit, so a
// bundle's FIFO, device or link out of it can neither hang nor flood the reading. Any thread;
// calls may run side by side.
namespace BundleInspection
{
    using Manifest = BundleFacts::Manifest;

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
        // The first plug-in's lv2:minorVersion and lv2:microVersion as "minor.micro", which is
        // what hosts compare between copies of a plug-in; empty when it states no minor version.
        juce::String minorMicro;
        // Plug-ins whose description lilv finds incomplete or damaged (no type, name or port,
        // or a data file that does not parse): hosts refuse them.
        int incomplete = 0;

        // Each plug-in with the version lilv compares when two bundles hold the same URI: its
        // lv2:minorVersion and lv2:microVersion, 0.0 unless it states both.
        struct Plugin
        {
            std::string uri;
            int minor = 0, micro = 0;
        };
        std::vector<Plugin> described;
    };

    // beforeReading, when given, is told of each file (the manifest, then each data file) just
    // before it is first read, so a caller can note its state from before the reading.
    Lv2Bundle readLv2 (const juce::File& bundle, const std::function<void (const juce::File&)>& beforeReading = {});

    using Binary = BundleFacts::Binary;

    enum class Format { lv2, vst3 };

    struct BinaryCheck
    {
        Binary verdict = Binary::missing;
        juce::String missingLibrary;                // with libraryMissing: the library's name
        juce::String missingSymbol;                 // with symbolMissing: the symbol's name
        std::vector<juce::File> librariesFound;     // the libraries the loader would take, in order
        std::vector<juce::File> foldersSearched;    // with libraryMissing: where it was looked for
    };

    // Whether a host could load `file` as the format's plug-in binary, judged without loading
    // it: an ELF shared object for this computer whose mapped parts lie inside the file, whose
    // libraries are all found as the dynamic loader finds them and define every symbol it takes
    // from them, and that exports the format's entry point (lv2_descriptor, GetPluginFactory). The file must lie inside `root` once links
    // are resolved: the bundle in the user's folders, where we install; "/" in the system
    // folders, where packages link binaries to where their other files live.
    BinaryCheck sharedObject (const juce::File& root, const juce::File& file, Format format);

}
