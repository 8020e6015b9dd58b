/*
 * Fills one Report in place with what can be learned from a bundle, branching on its kind. For an
 * LV2 the manifest is read first and decides which binaries are checked; for any other kind the
 * single binary's path is worked out from the bundle's name, and moduleinfo.json is read as well.
 * Both routes end with Info.plist. Along the way add records the paths the answer rests on, and a
 * description that cannot be read leaves its field empty instead of ending the whole reading.
 */
#include "platform/inspect/helper/BundleRead.h"
#include "platform/inspect/helper/BundleInspection.h"
#include "platform/inspect/helper/LibrarySearch.h"
#include "platform/inspect/helper/PropertyList.h"
#include "platform/BoundedRead.h"
#include "platform/GuardedJson.h"
#include "platform/ReaderGuards.h"

#include <limits>

namespace
{
    using BundleFacts::Binary;
    using BundleFacts::Report;

    constexpr const char* versionKey = "CFBundleShortVersionString";
    // A bundle's property list or module description is a few kilobytes.
    constexpr size_t maxDescriptionBytes = 1024 * 1024;

    // Longer than any version: junk, which the app's bound would refuse anyway; the answer's
    // reader takes no text beyond its own bound.
    constexpr size_t maxStatedBytes = 256;
    // A plug-in with a longer URI is left out of the described list but still counts in
    // report.plugins, so the two may differ.
    constexpr size_t maxUriBytes = 4096;

    // Too long a text gives an empty string, not a shortened one, because a cut version would
    // compare as a different version. The length is in UTF-8 bytes: 256 pass, 257 do not.
    std::string stated (const juce::String& text)
    {
        auto bytes = text.toStdString();
        return bytes.size() > maxStatedBytes ? std::string() : bytes;
    }

    size_t descriptionLimit()  { return ReaderGuards::on() ? maxDescriptionBytes : std::numeric_limits<size_t>::max() / 2; }

    // Paths and stamps are parallel lists, matched by index, so both must grow together. The stamp
    // is taken during this call, which is why callers add a description or plug-in binary before
    // they open it.
    void add (Report& report, const juce::File& file)
    {
        report.paths.push_back (file.getFullPathName().toStdString());
        report.stamps.push_back (stampOf (report.paths.back()));
    }

    // Whether a host could load the binary; the files the verdict rests on join the report.
    void checkBinary (Report& report, const juce::File& root, const juce::File& binary, BundleInspection::Format format)
    {
        const auto check = BundleInspection::sharedObject (root, binary, format);
        report.binaryChecked = true;
        report.binary = check.verdict;
        report.missingLibrary = check.missingLibrary.toStdString();
        report.missingSymbol = check.missingSymbol.toStdString();

        // A library installed or removed later changes the verdict: the loader's cache changes
        // with every install, and the libraries found are files of their own.
        if (check.verdict == Binary::library || check.verdict == Binary::libraryMissing || check.verdict == Binary::symbolMissing
            || check.verdict == Binary::noEntryPoint)
        {
            add (report, juce::File (LibrarySearch::loaderCache));
            for (const auto& library : check.librariesFound)
                add (report, library);
            // Folders matter only when a library was not found: the library may later turn up in
            // one of them.
            for (const auto& folder : check.foldersSearched)
                add (report, folder);
        }
    }

    void readLv2 (Report& report, const juce::File& bundle, const juce::File& root)
    {
        // The callback stamps the manifest and each data file as the reading reaches them, since
        // the data files are known only once the manifest has been read.
        const auto found = BundleInspection::readLv2 (bundle, [&] (const juce::File& file) { add (report, file); });
        report.manifest = found.manifest;
        report.plugins = found.plugins;
        report.binariesNamed = (int) found.binaries.size();
        report.incomplete = found.incomplete;
        report.revision = stated (found.revision);
        report.minorMicro = stated (found.minorMicro);
        if (found.manifest == BundleFacts::Manifest::read)
            for (const auto& plugin : found.described)
                if (plugin.uri.size() <= maxUriBytes)
                    report.described.push_back ({ plugin.uri, plugin.minor, plugin.micro });

        // With 3 plug-ins and 2 usable binaries the bundle already falls short, so no binary is
        // opened and binaryChecked is not set here.
        if (found.manifest != BundleFacts::Manifest::read || found.plugins == 0 || (int) found.binaries.size() < found.plugins)
            return;

        for (const auto& binary : found.binaries)
        {
            add (report, binary);
            checkBinary (report, root, binary, BundleInspection::Format::lv2);
            // Each check overwrites the verdict of the one before, so stopping here keeps the
            // first failure. With verdicts library, libraryMissing, library, the report ends at
            // libraryMissing and the third binary is neither checked nor stamped.
            if (report.binary != Binary::library)
                return;
        }
    }

    // The binary's name follows from the bundle's: Foo.vst3 is expected to hold Foo.so in the
    // architecture folder under Contents.
    void readVst3 (Report& report, const juce::File& bundle, const juce::File& root)
    {
        const auto folder = bundle.getChildFile ("Contents").getChildFile (BundleFacts::vst3ArchitectureFolder());
        const auto binary = folder.getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        add (report, binary);
        checkBinary (report, root, binary, BundleInspection::Format::vst3);
        report.binaryFile = binary.existsAsFile();

        // Without its binary, what is wrong depends on the folder too.
        if (report.binary != Binary::library && ! report.binaryFile)
        {
            add (report, folder);
            report.architectureFolder = folder.isDirectory();
        }
    }

    std::optional<std::string> plistVersion (Report& report, const juce::File& bundle)
    {
        const auto file = bundle.getChildFile ("Contents/Info.plist");
        add (report, file);
        const auto plist = BoundedRead::whole (bundle, file, descriptionLimit());
        if (! plist.ok())
            return std::nullopt;

        // The XML form is tried first. Once it yields the key its text is final, even if blank or
        // too long, and the second reader is not asked.
        if (const auto fromXml = PropertyList::xmlTopLevelText (plist.bytes, versionKey))
            return stated (*fromXml);

        if (const auto fromPlist = PropertyList::topLevelString (plist.bytes, versionKey).trim(); fromPlist.isNotEmpty())
            return stated (fromPlist);

        // No value means that no version was found or the file was unreadable; an empty string can
        // mean that one was stated but was too long.
        return std::nullopt;
    }

    std::string moduleInfoVersion (Report& report, const juce::File& bundle)
    {
        const auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
        add (report, file);
        const auto read = BoundedRead::whole (bundle, file, descriptionLimit());
        // The bytes must be valid UTF-8 before they become a juce::String, which does not check
        // them itself.
        if (! read.ok() || ! BoundedRead::isCleanUtf8 (read.bytes.data(), read.bytes.size()))
            return {};

        // A bundle's files are not ours to trust: the guarded parse, taking the comments and
        // trailing commas of the JSON5 the VST3 SDK writes there.
        const auto parsed = GuardedJson::parseWithCommentsAndTrailingCommas (juce::String::fromUTF8 (read.bytes.data(), (int) read.bytes.size()));
        const auto version = parsed.getProperty ("Version", {});
        // Only a JSON string counts: "1.2" is taken, while the number 1.2 gives an empty version.
        return version.isString() ? stated (version.toString().trim()) : std::string();
    }
}

namespace BundleRead
{
    BundleFacts::Report read (const BundleFacts::Request& request)
    {
        Report report;
        const juce::File bundle (juce::String::fromUTF8 (request.bundle.data(), (int) request.bundle.size()));
        const juce::File root (juce::String::fromUTF8 (request.binaryRoot.data(), (int) request.binaryRoot.size()));

        if (request.kind == BundleFacts::Kind::lv2)
        {
            readLv2 (report, bundle, root);
        }
        else
        {
            readVst3 (report, bundle, root);
            report.moduleInfoVersion = moduleInfoVersion (report, bundle);
        }

        report.plistVersion = plistVersion (report, bundle);
        return report;
    }
}
