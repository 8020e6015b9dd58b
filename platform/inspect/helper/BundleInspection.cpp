#include "platform/inspect/helper/BundleInspection.h"
#include "platform/BoundedRead.h"
#include "platform/ReaderGuards.h"
#include "platform/inspect/helper/ElfObject.h"
#include "platform/inspect/helper/LibrarySearch.h"

#include <elf.h>
#include <lilv/lilv.h>
#include <serd/serd.h>

#include <algorithm>
#include <limits>
#include <cctype>
#include <cstring>
#include <string>

namespace
{
    // A manifest or data file of an LV2 is Turtle text of a few kilobytes.
    constexpr size_t maxTurtleBytes = 4 * 1024 * 1024;
    constexpr const char* seeAlsoUri = "http://www.w3.org/2000/01/rdf-schema#seeAlso";

    juce::String fileUri (const juce::File& file)
    {
        SerdNode uri = serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (file.getFullPathName().toRawUTF8()),
                                               nullptr, nullptr, true);
        const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (uri.buf)));
        serd_node_free (&uri);
        return text;
    }

    // A path from a bundle's data, checked as text before any juce::File is made of it: clean
    // UTF-8, absolute, inside the bundle, with no empty, "." or ".." steps.
    bool isCleanPathInside (const std::string& path, const juce::String& bundlePath)
    {
        if (! ReaderGuards::on())
            return ! path.empty();

        if (path.size() >= 4096 || ! BoundedRead::isCleanUtf8 (path.data(), path.size()))
            return false;

        const auto prefix = bundlePath.toStdString() + "/";
        if (path.size() <= prefix.size() || path.compare (0, prefix.size(), prefix) != 0)
            return false;

        const auto rest = path.substr (prefix.size());
        size_t start = 0;
        while (start <= rest.size())
        {
            const auto end = std::min (rest.find ('/', start), rest.size());
            const auto step = rest.substr (start, end - start);
            if (step.empty() || step == "." || step == "..")
                return false;
            start = end + 1;
        }
        return true;
    }

    // Whether every "%" starts an escape of two hex digits. serd 0.30.16's serd_file_uri_parse
    // skips the two bytes after a "%" that does not, also past the end of the string (a manifest
    // naming <synth.s%> made it read beyond its buffer). Such a URI is malformed anyway; this
    // check can go once Debian's serd stops at the string's end there.
    bool escapesAreWhole (const char* uri)
    {
        for (const char* c = uri; *c != 0; ++c)
            if (*c == '%')
            {
                if (! std::isxdigit ((unsigned char) c[1]) || ! std::isxdigit ((unsigned char) c[2]))
                    return false;
                c += 2;
            }
        return true;
    }

    // The path of a file: URI, or empty when it is no such URI.
    std::string pathOfFileUri (const char* uri)
    {
        if (uri == nullptr || std::strncmp (uri, "file:", 5) != 0 || ! escapesAreWhole (uri))
            return {};
        uint8_t* parsed = serd_file_uri_parse (reinterpret_cast<const uint8_t*> (uri), nullptr);
        if (parsed == nullptr)
            return {};
        std::string path (reinterpret_cast<const char*> (parsed));
        serd_free (parsed);
        return path;
    }

    // Parses the manifest's bytes as Turtle (serd's messages kept off standard error) and
    // collects the files it sends a reader on to.
    struct ManifestRead
    {
        SerdEnv* env = nullptr;
        std::vector<std::string> seeAlso;

        static SerdStatus base (void* self, const SerdNode* uri)
        {
            return serd_env_set_base_uri (static_cast<ManifestRead*> (self)->env, uri);
        }

        static SerdStatus prefix (void* self, const SerdNode* name, const SerdNode* uri)
        {
            return serd_env_set_prefix (static_cast<ManifestRead*> (self)->env, name, uri);
        }

        // Whether a prefixed name's prefix is declared (any other node passes).
        bool expands (const SerdNode* node) const
        {
            SerdChunk prefix {}, suffix {};
            return node == nullptr || node->type != SERD_CURIE || serd_env_expand (env, node, &prefix, &suffix) == SERD_SUCCESS;
        }

        static SerdStatus statement (void* self, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                                     const SerdNode* predicate, const SerdNode* object, const SerdNode*, const SerdNode*)
        {
            auto& read = *static_cast<ManifestRead*> (self);

            // lilv stores what serd reads through sord, whose inserter fails on a prefixed name
            // with an undeclared prefix in a statement's subject, predicate or object (not in a
            // literal's datatype, which it leaves off); serd then stops, and lilv drops the
            // whole manifest.
            if (! read.expands (subject) || ! read.expands (predicate) || ! read.expands (object))
                return SERD_ERR_BAD_CURIE;

            SerdNode p = serd_env_expand_node (read.env, predicate);
            const bool isSeeAlso = p.buf != nullptr && std::strcmp (reinterpret_cast<const char*> (p.buf), seeAlsoUri) == 0;
            serd_node_free (&p);

            if (isSeeAlso)
            {
                // Only files are read: a web address (Debian's fomp and mda bundles name their
                // author's page) is passed over, as lilv passes it over.
                SerdNode o = serd_env_expand_node (read.env, object);
                const auto* uri = reinterpret_cast<const char*> (o.buf);
                if (uri == nullptr || std::strncmp (uri, "file:", 5) == 0)
                    read.seeAlso.push_back (uri != nullptr ? pathOfFileUri (uri) : std::string());
                serd_node_free (&o);
            }
            return SERD_SUCCESS;
        }
    };

    // The manifest's bytes handed to serd as lilv hands it a file: serd_reader_read_file reads
    // pages of 4096 bytes (serd 0.30's SERD_PAGE_SIZE), and a NUL in a page is read as serd
    // reads it there (passed over between statements, the end of a literal or a comment),
    // where a string reader would take it for the end of the text.
    struct PagedText
    {
        static constexpr size_t pageSize = 4096;
        const std::string& text;
        size_t at = 0;

        static size_t read (void* into, size_t, size_t count, void* self)
        {
            auto& source = *static_cast<PagedText*> (self);
            const auto bytes = std::min (count, source.text.size() - source.at);
            std::memcpy (into, source.text.data() + source.at, bytes);
            source.at += bytes;
            return bytes;
        }

        static int error (void*)  { return 0; }
    };

    bool manifestParses (const std::string& text, const juce::File& manifest, std::vector<std::string>& seeAlsoPaths)
    {
        // Turtle is UTF-8, and a NUL is one of its characters.
        if (! BoundedRead::isUtf8 (text.data(), text.size()))
            return false;

        const auto base = fileUri (manifest);
        SerdNode baseNode = serd_node_from_string (SERD_URI, reinterpret_cast<const uint8_t*> (base.toRawUTF8()));
        ManifestRead read;
        read.env = serd_env_new (&baseNode);
        SerdReader* reader = serd_reader_new (SERD_TURTLE, &read, nullptr, ManifestRead::base, ManifestRead::prefix,
                                              ManifestRead::statement, nullptr);
        // serd 0.30 can read on past a syntax error and still report success, and lilv, which
        // reads the same way, takes a plug-in from the half-read statements (one without a name
        // ended the app). Any error the reader reports makes the text unreadable; so does a
        // status lilv refuses a manifest for (worse than SERD_FAILURE, which is no error).
        bool failed = false;
        serd_reader_set_error_sink (reader, [] (void* flag, const SerdError*) { *static_cast<bool*> (flag) = true; return SERD_SUCCESS; }, &failed);
        PagedText source { text };
        const auto status = serd_reader_read_source (reader, PagedText::read, PagedText::error, &source,
                                                     reinterpret_cast<const uint8_t*> (base.toRawUTF8()), PagedText::pageSize);
        serd_reader_free (reader);
        serd_env_free (read.env);
        seeAlsoPaths = std::move (read.seeAlso);
        return status <= SERD_FAILURE && ! failed;
    }

    // A plug-in's whole-number property (lv2:minorVersion, say), or -1 when it states none.
    int wholeNumberOf (LilvWorld* world, const LilvPlugin* plugin, const char* uri)
    {
        int number = -1;
        LilvNode* key = lilv_new_uri (world, uri);
        if (LilvNodes* values = lilv_plugin_get_value (plugin, key))
        {
            const LilvNode* first = lilv_nodes_get_first (values);
            if (first != nullptr && lilv_node_is_int (first) && lilv_node_as_int (first) >= 0)
                number = lilv_node_as_int (first);
            lilv_nodes_free (values);
        }
        lilv_node_free (key);
        return number;
    }

    juce::String minorMicroOf (LilvWorld* world, const LilvPlugin* plugin)
    {
        const auto minor = wholeNumberOf (world, plugin, "http://lv2plug.in/ns/lv2core#minorVersion");
        const auto micro = wholeNumberOf (world, plugin, "http://lv2plug.in/ns/lv2core#microVersion");
        return minor < 0 ? juce::String() : juce::String (minor) + "." + juce::String (juce::jmax (0, micro));
    }

    // A name from a binary, fit to show: clean UTF-8 of a sensible length; empty otherwise.
    juce::String cleanName (const std::string& name)
    {
        if (name.size() > 255 || ! BoundedRead::isCleanUtf8 (name.data(), name.size()))
            return {};
        return juce::String::fromUTF8 (name.data(), (int) name.size());
    }

    // The first plug-in's doap:release [ doap:revision "…" ], as clean text.
    juce::String revisionOf (LilvWorld* world, const LilvPlugin* plugin)
    {
        juce::String revision;
        LilvNode* release = lilv_new_uri (world, "http://usefulinc.com/ns/doap#release");
        LilvNode* revisionKey = lilv_new_uri (world, "http://usefulinc.com/ns/doap#revision");

        if (LilvNodes* releases = lilv_plugin_get_value (plugin, release))
        {
            LILV_FOREACH (nodes, i, releases)
            {
                if (LilvNode* value = lilv_world_get (world, lilv_nodes_get (releases, i), revisionKey, nullptr))
                {
                    if (const char* text = lilv_node_as_string (value); text != nullptr && BoundedRead::isCleanUtf8 (text, std::strlen (text)))
                        revision = juce::String::fromUTF8 (text).trim();
                    lilv_node_free (value);
                }
                if (revision.isNotEmpty())
                    break;
            }
            lilv_nodes_free (releases);
        }

        lilv_node_free (revisionKey);
        lilv_node_free (release);
        return revision;
    }
}

namespace BundleInspection
{
    Lv2Bundle readLv2 (const juce::File& bundle, const std::function<void (const juce::File&)>& beforeReading)
    {
        Lv2Bundle result;
        const auto manifest = bundle.getChildFile ("manifest.ttl");
        if (beforeReading)
            beforeReading (manifest);
        const auto text = BoundedRead::whole (bundle, manifest, ReaderGuards::on() ? maxTurtleBytes : std::numeric_limits<size_t>::max() / 2);

        if (text.status == BoundedRead::Status::missing)
            return result;

        std::vector<std::string> seeAlsoPaths;
        result.manifest = Manifest::unreadable;
        if (! text.ok() || ! manifestParses (text.bytes, manifest, seeAlsoPaths))
            return result;

        // lilv reads every file the manifest sends it on to: each must be one it can read safely.
        const auto bundlePath = bundle.getFullPathName();
        for (const auto& path : seeAlsoPaths)
        {
            if (! isCleanPathInside (path, bundlePath))
                return result;
            const juce::File data (juce::String::fromUTF8 (path.data(), (int) path.size()));
            if (beforeReading)
                beforeReading (data);
            result.dataFiles.push_back (data);
            // A missing one lilv passes over, as hosts do.
            if (const auto status = BoundedRead::check (bundle, data, maxTurtleBytes);
                status != BoundedRead::Status::read && status != BoundedRead::Status::missing)
                return result;
        }

        result.manifest = Manifest::read;

        // lilv is what LV2 hosts use to discover plug-ins; a world holding only this bundle says
        // exactly what a host would find in it.
        LilvWorld* world = lilv_world_new();
        // Debian's lilv is built with dynamic manifests, which make it dlopen() a library the
        // manifest names, running the bundle's own code in this process. Hosts that turn them
        // off see only the manifest's own statements; so does this check.
        LilvNode* dynamic = lilv_new_bool (world, ! ReaderGuards::on());
        lilv_world_set_option (world, LILV_OPTION_DYN_MANIFEST, dynamic);
        lilv_node_free (dynamic);
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, (bundlePath + "/").toRawUTF8());
        lilv_world_load_bundle (world, bundleUri);

        const LilvPlugins* plugins = lilv_world_get_all_plugins (world);

        LILV_FOREACH (plugins, i, plugins)
        {
            const LilvPlugin* plugin = lilv_plugins_get (plugins, i);
            ++result.plugins;

            if (result.plugins == 1)
            {
                result.revision = revisionOf (world, plugin);
                result.minorMicro = minorMicroOf (world, plugin);
            }

            if (! lilv_plugin_verify (plugin))
                ++result.incomplete;

            if (const char* uri = lilv_node_as_uri (lilv_plugin_get_uri (plugin)))
            {
                const auto minor = wholeNumberOf (world, plugin, "http://lv2plug.in/ns/lv2core#minorVersion");
                const auto micro = wholeNumberOf (world, plugin, "http://lv2plug.in/ns/lv2core#microVersion");
                // lilv takes a copy's version only when both numbers are there.
                result.described.push_back ({ uri, minor >= 0 && micro >= 0 ? minor : 0, minor >= 0 && micro >= 0 ? micro : 0 });
            }

            if (const LilvNode* library = lilv_plugin_get_library_uri (plugin))
            {
                const auto path = pathOfFileUri (lilv_node_as_uri (library));
                // A host loads only what lies inside the bundle it was given.
                if (isCleanPathInside (path, bundlePath))
                    result.binaries.push_back (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())));
            }
        }

        lilv_node_free (bundleUri);
        lilv_world_free (world);
        return result;
    }

    BinaryCheck sharedObject (const juce::File& root, const juce::File& file, Format format)
    {
        BinaryCheck check;
        const auto opened = BoundedRead::open (root, file);
        if (opened.status == BoundedRead::Status::missing || opened.status == BoundedRead::Status::outside)
            return check;
        if (opened.status != BoundedRead::Status::read)
            return (check.verdict = Binary::notElf), check;

        const auto facts = ElfObject::read (opened.fd, opened.size, format == Format::lv2 ? "lv2_descriptor" : "GetPluginFactory",
                                            ElfObject::Symbols::references);
        switch (facts.shape)
        {
            case ElfObject::Shape::notElf:        check.verdict = Binary::notElf; return check;
            case ElfObject::Shape::otherMachine:  check.verdict = Binary::otherMachine; return check;
            case ElfObject::Shape::notLibrary:    check.verdict = Binary::notLibrary; return check;
            case ElfObject::Shape::cutShort:      check.verdict = Binary::cutShort; return check;
            case ElfObject::Shape::loadable:      break;
        }

        // The loader fails on a missing library before a host can look for the entry point.
        const auto libraries = LibrarySearch::resolve (facts, file.getFullPathName().toStdString());
        for (const auto& path : libraries.found)
            check.librariesFound.push_back (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())));

        for (const auto& path : libraries.searched)
            check.foldersSearched.push_back (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())));

        if (! libraries.missing.empty())
        {
            check.verdict = Binary::libraryMissing;
            check.missingLibrary = cleanName (libraries.missing);
            return check;
        }

        // Hosts load with RTLD_NOW (lilv, Carla): a symbol no library defines fails the load.
        if (! libraries.missingSymbol.empty())
        {
            check.verdict = Binary::symbolMissing;
            check.missingSymbol = cleanName (libraries.missingSymbol);
            return check;
        }

        check.verdict = facts.exportsEntry ? Binary::library : Binary::noEntryPoint;
        return check;
    }
}
