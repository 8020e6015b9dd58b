/*
 * Finds out what a plug-in host would see in a bundle by reading its files, without loading its
 * binaries. An LV2 manifest must first pass a bare serd parse; only then does a lilv world made
 * for this one call load the bundle, count its plug-ins and collect the binaries they name. A
 * binary is judged from its first 20 bytes, set against the machine that uname reports, and the
 * same machine name gives the VST3 folder. Nothing is kept between calls.
 */
#include "platform/BundleInspection.h"

#include <elf.h>
#include <lilv/lilv.h>
#include <serd/serd.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>

namespace
{
    juce::String machineName()
    {
        struct utsname names {};
        return uname (&names) == 0 ? juce::String (names.machine) : juce::String();
    }

    // The ELF machine and class a binary for this computer has.
    struct Machine { int elfMachine; int elfClass; };

    // An unknown machine, or a failed uname, gives EM_NONE and ELFCLASSNONE, which no binary with
    // a real machine and class matches.
    Machine thisMachine()
    {
        const auto name = machineName();
        if (name == "x86_64")                        return { EM_X86_64, ELFCLASS64 };
        if (name == "aarch64")                       return { EM_AARCH64, ELFCLASS64 };
        if (name.startsWith ("arm"))                 return { EM_ARM, ELFCLASS32 };
        if (name.matchesWildcard ("i?86", true))     return { EM_386, ELFCLASS32 };
        if (name == "riscv64")                       return { EM_RISCV, ELFCLASS64 };
        if (name == "ppc64le")                       return { EM_PPC64, ELFCLASS64 };
        return { EM_NONE, ELFCLASSNONE };
    }

    // Says whether the Turtle of file parses; serd's messages are kept off standard error.
    bool turtleParses (const juce::File& file)
    {
        // With no sinks set, serd drops every statement it reads, so this checks the syntax alone.
        SerdReader* reader = serd_reader_new (SERD_TURTLE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        serd_reader_set_error_sink (reader, [] (void*, const SerdError*) { return SERD_SUCCESS; }, nullptr);
        SerdNode uri = serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (file.getFullPathName().toRawUTF8()),
                                               nullptr, nullptr, true);
        const auto status = serd_reader_read_file (reader, uri.buf);
        serd_node_free (&uri);
        serd_reader_free (reader);
        return status == SERD_SUCCESS;
    }
}

namespace BundleInspection
{
    Lv2Bundle readLv2 (const juce::File& bundle)
    {
        Lv2Bundle result;
        const auto manifest = bundle.getChildFile ("manifest.ttl");

        if (! manifest.existsAsFile())
            return result;

        // lilv_world_load_bundle returns no result, so without this parse a broken manifest would
        // look like one that describes no plug-ins.
        if (! turtleParses (manifest))
        {
            result.manifest = Manifest::unreadable;
            return result;
        }

        result.manifest = Manifest::read;

        // lilv is what LV2 hosts use to discover plug-ins; a world holding only this bundle says
        // exactly what a host would find in it.
        LilvWorld* world = lilv_world_new();
        // A bundle URI must end in a slash: relative names in the manifest resolve against it, and
        // without the slash they would land in the parent folder.
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, (bundle.getFullPathName() + "/").toRawUTF8());
        lilv_world_load_bundle (world, bundleUri);

        const LilvPlugins* plugins = lilv_world_get_all_plugins (world);

        LILV_FOREACH (plugins, i, plugins)
        {
            const LilvPlugin* plugin = lilv_plugins_get (plugins, i);
            ++result.plugins;

            // A plug-in without a library still counts. Two plug-ins that share one binary add its
            // path twice.
            if (const LilvNode* library = lilv_plugin_get_library_uri (plugin))
            {
                // Null when the URI is not a file URI; otherwise the path is ours to free.
                if (char* path = lilv_file_uri_parse (lilv_node_as_uri (library), nullptr))
                {
                    result.binaries.push_back (juce::File (juce::String::fromUTF8 (path)));
                    lilv_free (path);
                }
            }
        }

        // The node belongs to the world, so it goes first; the plug-in list goes with the world.
        lilv_node_free (bundleUri);
        lilv_world_free (world);
        return result;
    }

    Binary sharedObject (const juce::File& file)
    {
        if (! file.existsAsFile())
            return Binary::missing;

        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        unsigned char header[EI_NIDENT + 4] {};
        in.read (reinterpret_cast<char*> (header), sizeof (header));

        if (in.gcount() < (std::streamsize) sizeof (header) || std::memcmp (header, ELFMAG, SELFMAG) != 0)
            return Binary::notElf;

        const bool littleEndian = header[EI_DATA] == ELFDATA2LSB;
        // Joins two bytes in the file's own order: 3e 00 in a little-endian file and 00 3e in a
        // big-endian one both give 62, EM_X86_64. The two fields read below lie at the same
        // offsets in 32-bit and 64-bit files.
        const auto half = [&] (int at) { return littleEndian ? header[at] | (header[at + 1] << 8) : (header[at] << 8) | header[at + 1]; };
        const int type = half (EI_NIDENT);
        const int machine = half (EI_NIDENT + 2);
        const auto here = thisMachine();

        // Tested before the type, so a program built for another machine is otherMachine, not
        // notLibrary.
        if (machine != here.elfMachine || header[EI_CLASS] != here.elfClass || header[EI_DATA] != ELFDATA2LSB)
            return Binary::otherMachine;

        return type == ET_DYN ? Binary::library : Binary::notLibrary;
    }

    juce::String vst3ArchitectureFolder()
    {
        // The VST3 module layout names the folder by the machine, as uname reports it.
        auto name = machineName();
        // An i686 machine therefore gives "i386-linux".
        if (name.matchesWildcard ("i?86", true))
            name = "i386";
        return name + "-linux";
    }
}
