#pragma once
#include "platform/FileStamp.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// What the inspect helper is asked about a bundle, and what it answers: the facts a host would
// find there, without any words for people (the library turns them into a verdict). Both travel
// as one line of JSON each; the app reads the helper's lines with its guarded parser and takes
// nothing it did not expect, since the helper reads hostile files and may have been turned.
//
// Threads: any; plain values.
namespace BundleFacts
{
    enum class Kind { lv2, vst3 };

    struct Request
    {
        Kind kind = Kind::lv2;
        std::string bundle;
        // Where the bundle's binary must lie once links are resolved: the bundle itself in the
        // user's folders, "/" in the system folders.
        std::string binaryRoot;
        // For a bundle in a system folder: the root whose library folders its binary may link
        // into ("/" but in tests); empty in the user's folders.
        std::string systemRoot;
    };

    enum class Manifest { missing, unreadable, read };

    enum class Binary
    {
        missing,          // no file there, or (in a user folder) one outside the bundle
        notElf,           // not an ELF file, or one whose headers the loader could not use
        otherMachine,     // built for another kind of computer
        notLibrary,       // an ELF file, but no shared object
        cutShort,         // a part the loader maps lies past the file's end
        libraryMissing,   // a library it needs is not found where the loader looks
        symbolMissing,    // a symbol it takes is defined by none of the libraries it loads
        noEntryPoint,     // it does not export the function a host calls first
        library           // a host can load it
    };

    struct Plugin
    {
        std::string uri;
        int minor = 0, micro = 0;   // as lilv compares copies: 0.0 unless it states both
    };

    struct Report
    {
        // The files the facts were drawn from, each stamped before it was read.
        std::vector<std::string> paths;
        std::vector<FileStamp> stamps;

        // An LV2's manifest and what lilv found in it.
        Manifest manifest = Manifest::missing;
        int plugins = 0, binariesNamed = 0, incomplete = 0;
        std::string revision, minorMicro;   // the first plug-in's doap:revision and minor.micro
        std::vector<Plugin> described;

        // The binary that decided: an LV2's first that a host could not load (else its last), a
        // VST3's one. binaryChecked is false when no binary was looked at.
        bool binaryChecked = false;
        Binary binary = Binary::missing;
        std::string missingLibrary, missingSymbol;
        bool binaryFile = false, architectureFolder = false;   // a VST3's binary and its folder exist

        // What the bundle states as its version: Contents/Info.plist (nullopt when it says
        // nothing there; a string, maybe empty, when its XML names the key), and a VST3's
        // Contents/Resources/moduleinfo.json "Version".
        std::optional<std::string> plistVersion;
        std::string moduleInfoVersion;
    };

    std::string encode (const Request& request);
    std::optional<Request> decodeRequest (const std::string& line);

    // The helper's answer for the request at `index` of its run.
    std::string encode (int index, const Report& report);
    // Nothing unless the line is exactly such an answer, within this reader's bounds.
    std::optional<std::pair<int, Report>> decodeReport (const std::string& line);

    // The folder inside a VST3's Contents that holds this machine's binary, e.g. "x86_64-linux".
    juce::String vst3ArchitectureFolder();
}
