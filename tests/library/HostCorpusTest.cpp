// The host's-eye check judged by the parts real hosts are made of, on real bundles: every LV2
// bundle of the Debian packages below (scripts/install-deps.sh installs them) where the packages
// put them and copied into a private ~/.lv2, copies of five packages' bundles broken the ways real
// installs break, and lilv's own test bundles. Each is looked at by HostCheck::lv2 and by the
// peers: lilv with only that bundle loaded, and a real load in a child process (lv2_peer). The
// peers see a bundle when it holds a plug-in and every plug-in is listed and verified by lilv, and
// loaded and found in its binary. Any disagreement fails, naming the bundle, the check's reason
// and the peers' word, except where only running the bundle's code can tell (beyondTheCheck).
#include "library/HostCheck.h"
#include "library/PluginFolders.h"
#include "platform/inspect/helper/ElfObject.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    struct Package
    {
        const char* name;
        bool broken;   // whether copies of its bundles are broken in each way below, too
    };

    const Package packages[] = {
        { "fomp", true }, { "zam-plugins", true }, { "calf-plugins", true }, { "mda-lv2", true }, { "x42-plugins", true },
        { "swh-lv2", false }, { "lv2-examples", false }, { "blop-lv2", false }, { "invada-studio-plugins-lv2", false },
        { "eq10q", false }, { "abgate", false }, { "guitarix-lv2", false }, { "lsp-plugins-lv2", false }, { "ir.lv2", false },
        { "rubberband-lv2", false }, { "so-synth-lv2", false },
    };

    // Where the peers are right and the check cannot be: what only running a bundle's code shows,
    // which the check never does. Each must still differ, or it is taken off this list.
    const std::map<juce::String, const char*> beyondTheCheck = {
        // rubberband-lv2 3.1.2: its Turtle names plug-ins (r3mono, r3stereo) its binary lacks.
        { "rubberband.lv2", "its data names plug-ins its binary does not hold" },
    };
    constexpr const char* seeAlso = "http://www.w3.org/2000/01/rdf-schema#seeAlso";

    juce::File home()     { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
    juce::File userLv2()  { return home().getChildFile (".lv2"); }

    struct Packaged
    {
        std::vector<juce::File> bundles;   // in /usr/lib/lv2
        std::vector<juce::File> broken;    // those whose copies are broken, too
        juce::StringArray missing;         // packages that are not installed
    };

    // The LV2 bundles the packages install, as dpkg lists their files.
    const Packaged& packaged()
    {
        static const Packaged found = []
        {
            Packaged result;
            for (const auto& package : packages)
            {
                juce::ChildProcess dpkg;
                const auto before = result.bundles.size();
                if (dpkg.start (juce::StringArray { "dpkg-query", "-L", package.name }, juce::ChildProcess::wantStdOut))
                    for (const auto& line : juce::StringArray::fromLines (dpkg.readAllProcessOutput()))
                        if (line.matchesWildcard ("/usr/lib/lv2/*.lv2", false) && ! line.substring (13).containsChar ('/'))
                            result.bundles.push_back (juce::File (line));
                if (result.bundles.size() == before)
                    result.missing.add (package.name);
                if (package.broken)
                    result.broken.insert (result.broken.end(), result.bundles.begin() + (long) before, result.bundles.end());
            }
            return result;
        }();
        return found;
    }

    struct PeerView
    {
        bool seen = false;
        juce::String word;      // what the peers say, in a few words
        bool answered = true;   // false when lv2_peer itself failed
    };

    // The peers' view of a bundle: lv2_peer, in a process of its own, since it runs the bundle's code.
    PeerView askPeers (const juce::File& bundle)
    {
        juce::ChildProcess peer;
        if (! peer.start (juce::StringArray { PELKO_LV2_PEER, bundle.getFullPathName() }, juce::ChildProcess::wantStdOut))
            return { false, "lv2_peer did not start", false };

        juce::StringArray plugins;
        std::map<juce::String, bool> verified;
        std::map<juce::String, juce::String> loaded;
        bool done = false;
        for (const auto& line : juce::StringArray::fromLines (peer.readAllProcessOutput()))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            if (fields[0] == "plugin" && fields.size() >= 3)
            {
                plugins.add (fields[1]);
                verified[fields[1]] = fields[2] == "1";
            }
            else if (fields[0] == "load" && fields.size() >= 3)
                loaded[fields[1]] = fields[2];
            else if (fields[0] == "done")
                done = true;
        }

        for (const auto& uri : plugins)
        {
            if (! verified[uri])
                return { false, "lilv_plugin_verify fails for " + uri };
            if (loaded.count (uri) == 0)
                return { false, "loading " + uri + " ended the process" };
            if (loaded[uri] != "ok")
                return { false, uri + " does not load: " + loaded[uri] };
        }

        if (! done)
            return { false, "lv2_peer ended before its answer", false };
        if (plugins.isEmpty())
            return { false, "lilv finds no plug-in" };
        return { true, "seen (" + juce::String (plugins.size()) + " plug-ins)" };
    }

    struct Tally { int bundles = 0, agree = 0, beyond = 0; };
    Tally tally;

    // The check's view of the bundle against the peers'; the peers' view, for the caller's
    // checks on the fixture itself.
    PeerView judge (const juce::String& name, const juce::File& bundle)
    {
        const auto ours = HostCheck::lv2 (bundle);
        const auto peers = askPeers (bundle);
        EXPECT_TRUE (peers.answered) << name << ": " << peers.word;
        const auto said = name + ": the check says " + (ours.visible ? juce::String ("seen") : "not seen, " + ours.reason)
                          + "; the peers say " + (peers.seen ? juce::String ("seen") : "not seen, " + peers.word);
        ++tally.bundles;

        if (const auto beyond = beyondTheCheck.find (bundle.getFileName()); beyond != beyondTheCheck.end())
        {
            ++tally.beyond;
            EXPECT_TRUE (ours.visible && ! peers.seen) << said << "; this bundle is listed as beyond the check (" << beyond->second << ")";
            std::printf ("beyond the check: %s (%s)\n", said.toRawUTF8(), beyond->second);
        }
        else if (ours.visible == peers.seen)
            ++tally.agree;
        else
            ADD_FAILURE() << said;
        return peers;
    }

    // A copy as cp -r makes one: links stay links, with the same target.
    void copyBundle (const juce::File& from, const juce::File& to)
    {
        namespace fs = std::filesystem;
        fs::copy (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(),
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    juce::File rebased (const juce::File& file, const juce::File& from, const juce::File& to)
    {
        return to.getChildFile (file.getRelativePathFrom (from));
    }

    juce::File fileOf (const LilvNode* uri)
    {
        char* path = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);
        const juce::File file (juce::String::fromUTF8 (path != nullptr ? path : ""));
        lilv_free (path);
        return file;
    }

    // What lilv says a packaged bundle's files are, to know what to break in its copies. With
    // dynamic manifests off, no code of the bundle runs in this process.
    struct CorpusFacts
    {
        juce::String plugin;                  // the first plug-in's URI
        juce::File binary;                    // its binary
        std::vector<juce::File> data;         // the files it is described in, but the manifest
        std::vector<juce::File> uiData;       // files only its UIs are described in
        std::vector<juce::File> presets;      // files only its presets are described in
    };

    CorpusFacts factsOf (const juce::File& bundle)
    {
        CorpusFacts facts;
        LilvWorld* world = lilv_world_new();
        LilvNode* no = lilv_new_bool (world, false);
        lilv_world_set_option (world, LILV_OPTION_DYN_MANIFEST, no);
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, (bundle.getFullPathName() + "/").toRawUTF8());
        lilv_world_load_bundle (world, bundleUri);
        LilvNode* seeAlsoUri = lilv_new_uri (world, seeAlso);
        LilvNode* preset = lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset");

        std::set<juce::File> pluginFiles;
        const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, i, plugins)
        {
            const LilvNodes* uris = lilv_plugin_get_data_uris (lilv_plugins_get (plugins, i));
            LILV_FOREACH (nodes, j, uris)
                pluginFiles.insert (fileOf (lilv_nodes_get (uris, j)));
        }

        const auto describedOnlyBy = [&] (const LilvNode* subject, std::vector<juce::File>& into)
        {
            LilvNodes* files = lilv_world_find_nodes (world, subject, seeAlsoUri, nullptr);
            LILV_FOREACH (nodes, j, files)
            {
                const auto file = fileOf (lilv_nodes_get (files, j));
                if (pluginFiles.count (file) == 0 && std::find (into.begin(), into.end(), file) == into.end())
                    into.push_back (file);
            }
            lilv_nodes_free (files);
        };

        if (lilv_plugins_size (plugins) > 0)
        {
            const LilvPlugin* first = lilv_plugins_get (plugins, lilv_plugins_begin (plugins));
            facts.plugin = lilv_node_as_uri (lilv_plugin_get_uri (first));
            if (const LilvNode* library = lilv_plugin_get_library_uri (first))
                facts.binary = fileOf (library);

            const LilvNodes* uris = lilv_plugin_get_data_uris (first);
            LILV_FOREACH (nodes, j, uris)
                if (const auto file = fileOf (lilv_nodes_get (uris, j)); file.getFileName() != "manifest.ttl")
                    facts.data.push_back (file);

            LilvUIs* uis = lilv_plugin_get_uis (first);
            LILV_FOREACH (uis, j, uis)
                describedOnlyBy (lilv_ui_get_uri (lilv_uis_get (uis, j)), facts.uiData);
            lilv_uis_free (uis);

            LilvNodes* presets = lilv_plugin_get_related (first, preset);
            LILV_FOREACH (nodes, j, presets)
                describedOnlyBy (lilv_nodes_get (presets, j), facts.presets);
            lilv_nodes_free (presets);
        }

        lilv_node_free (preset);
        lilv_node_free (seeAlsoUri);
        lilv_node_free (bundleUri);
        lilv_node_free (no);
        lilv_world_free (world);
        return facts;
    }

    const CorpusFacts& rememberedFactsOf (const juce::File& bundle)
    {
        static std::map<juce::File, CorpusFacts> known;
        if (known.count (bundle) == 0)
            known[bundle] = factsOf (bundle);
        return known[bundle];
    }

    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes.getSize() == 0 ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    bool write (const juce::File& file, const std::string& bytes)
    {
        file.deleteFile();
        return file.replaceWithData (bytes.data(), bytes.size());
    }

    std::vector<std::string> neededOf (const juce::File& binary)
    {
        const int fd = ::open (binary.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat (fd, &info) != 0)
            return {};
        auto facts = ElfObject::read (fd, (juce::int64) info.st_size, nullptr);
        ::close (fd);
        return facts.needed;
    }

    // Renames the first library the binary needs to one no system has, as long as the old name
    // so the string table keeps its shape (libstdc++.so.6 -> libqqqqqq.so.6).
    bool needNoSuchLibrary (const juce::File& binary)
    {
        const auto needed = neededOf (binary);
        if (binary.isSymbolicLink() || needed.empty() || needed[0].rfind ("lib", 0) != 0)
            return false;

        auto renamed = needed[0];
        for (size_t i = 3; i < renamed.size() && renamed[i] != '.'; ++i)
            renamed[i] = 'q';

        auto bytes = bytesOf (binary);
        const auto at = bytes.find (std::string (1, '\0') + needed[0] + std::string (1, '\0'));
        if (at == std::string::npos)
            return false;
        bytes.replace (at + 1, renamed.size(), renamed);
        EXPECT_TRUE (write (binary, bytes));
        const auto after = neededOf (binary);
        EXPECT_TRUE (! after.empty() && after[0] == renamed) << binary.getFullPathName() << ": the library's name was not where the loader reads it";
        return true;
    }

    // The binary with the first `from` in it overwritten by `to`.
    bool patched (const juce::File& binary, const std::string& from, const std::string& to)
    {
        if (binary.isSymbolicLink() || ! binary.existsAsFile())
            return false;
        auto bytes = bytesOf (binary);
        const auto at = bytes.find (from);
        if (at == std::string::npos)
            return false;
        bytes.replace (at, to.size(), to);
        return write (binary, bytes);
    }

    bool cutToHalf (const juce::File& file)
    {
        if (file.isSymbolicLink() || ! file.existsAsFile())
            return false;
        const auto bytes = bytesOf (file);
        return write (file, bytes.substr (0, bytes.size() / 2));
    }

    bool addToManifest (const juce::File& bundle, const std::string& text)
    {
        const auto manifest = bundle.getChildFile ("manifest.ttl");
        return write (manifest, bytesOf (manifest) + "\n" + text);
    }

    std::string withNul (const std::string& before, const std::string& after)
    {
        return before + std::string (1, '\0') + after;
    }

    bool removeAll (const std::vector<juce::File>& files)
    {
        for (const auto& file : files)
            EXPECT_TRUE (file.deleteFile()) << file.getFullPathName();
        return ! files.empty();
    }

    // What the peers must make of a damaged copy, for the damage itself to be what it claims.
    enum class Peers { decide, cannotSee, see };

    void expectPeers (Peers expected, const PeerView& peers, const juce::String& name)
    {
        if (expected == Peers::decide)
            return;
        EXPECT_EQ (peers.seen, expected == Peers::see) << name << ": the fixture is not what it claims; the peers say " << peers.word;
    }

    struct Damage
    {
        const char* id;      // names the copy
        const char* name;
        // Breaks the copy, given the packaged bundle's facts moved to the copy; false when the
        // bundle has nothing this damage applies to.
        std::function<bool (const juce::File& copy, const CorpusFacts&)> apply;
        Peers peers;
    };
}

class HostCorpus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The system folders are the real ones, as LV2 hosts search them.
        PluginFolders::setSystemRootForTesting ({});
        unsetenv ("LV2_PATH");
    }

    static void TearDownTestSuite()
    {
        std::printf ("corpus: %d bundles, %d agree, %d beyond the check\n", tally.bundles, tally.agree, tally.beyond);
        userLv2().deleteRecursively();
    }

    void SetUp() override
    {
        ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
        ASSERT_TRUE (packaged().missing.isEmpty()) << "not installed: " << packaged().missing.joinIntoString (", ")
                                                   << " (scripts/install-deps.sh installs them)";
        userLv2().createDirectory();
    }

    // Each damage made to a fresh copy of every bundle of the packages marked broken whose
    // binaries are files of their own (calf's is a link that a copy cannot follow: the first
    // test has it), judged and removed.
    static void judgeDamaged (const std::vector<Damage>& damages)
    {
        std::map<juce::String, Tally> made, seen;
        for (const auto& original : packaged().broken)
        {
            const auto& facts = rememberedFactsOf (original);
            if (facts.plugin.isEmpty() || facts.binary.isSymbolicLink())
                continue;

            for (const auto& damage : damages)
            {
                const auto copy = userLv2().getChildFile (juce::String (damage.id) + "-" + original.getFileName());
                copyBundle (original, copy);

                CorpusFacts moved { facts.plugin, rebased (facts.binary, original, copy), {}, {}, {} };
                using Files = std::pair<const std::vector<juce::File>*, std::vector<juce::File>*>;
                for (const auto& [from, to] : { Files { &facts.data, &moved.data }, Files { &facts.uiData, &moved.uiData }, Files { &facts.presets, &moved.presets } })
                    for (const auto& file : *from)
                        to->push_back (rebased (file, original, copy));

                if (damage.apply (copy, moved))
                {
                    const auto name = juce::String (damage.name) + ": " + original.getFileName();
                    const auto before = tally.agree;
                    const auto peers = judge (name, copy);
                    expectPeers (damage.peers, peers, name);
                    ++made[damage.name].bundles;
                    made[damage.name].agree += tally.agree - before;
                    seen[damage.name].bundles += peers.seen ? 1 : 0;
                }

                std::filesystem::remove_all (copy.getFullPathName().toStdString());
            }
        }

        for (const auto& damage : damages)
            std::printf ("%s: %d copies, %d seen by the peers, %d agree\n", damage.name, made[damage.name].bundles,
                         seen[damage.name].bundles, made[damage.name].agree);
    }
};

// Every packaged bundle where its package put it, in the system folder hosts search, and copied
// into ~/.lv2 as cp -r copies it. calf.lv2 links its binary to where its other files live
// (calf.so -> ../../x86_64-linux-gnu/calf/calf.so): hosts follow that link in the system folder,
// and its copy's link leads nowhere. fomp and mda name a web page as more to read. Some bundles
// are broken as Debian 12 ships them: mbeq-swh.lv2 and pitch_scale-swh.lv2 take fftwf_execute
// without naming libfftw3f, so-synth.lv2 takes __powf_finite, which glibc 2.31 made a hidden
// compat symbol. The five packages whose copies the other tests break load whole.
TEST_F (HostCorpus, PackagedBundlesWhereTheyLieAndCopied)
{
    const auto& broken = packaged().broken;
    for (const auto& original : packaged().bundles)
    {
        const auto peers = judge (original.getFileName() + " in " + original.getParentDirectory().getFullPathName(), original);
        const bool whole = std::find (broken.begin(), broken.end(), original) != broken.end();
        EXPECT_TRUE (peers.seen || ! whole) << original.getFullPathName() << ": the package's own bundle is not seen: " << peers.word;

        const auto copy = userLv2().getChildFile (original.getFileName());
        copyBundle (original, copy);
        judge (original.getFileName() + " copied into ~/.lv2", copy);
    }

    const auto calf = userLv2().getChildFile ("calf.lv2/calf.so");
    EXPECT_TRUE (calf.isSymbolicLink() && ! calf.exists()) << "the corpus lacks a copied bundle whose binary links outside it";
}

TEST_F (HostCorpus, BinaryNeedingALibraryThatIsNotThere)
{
    judgeDamaged ({ { "needs", "binary needing a library that isn't there", [] (const juce::File&, const CorpusFacts& f) { return needNoSuchLibrary (f.binary); }, Peers::cannotSee } });
}

TEST_F (HostCorpus, BinaryCutToHalfItsSize)
{
    judgeDamaged ({ { "half", "binary cut to half its size", [] (const juce::File&, const CorpusFacts& f) { return cutToHalf (f.binary); }, Peers::decide } });
}

// A binary gone, built for another machine (the ELF header's e_machine, bytes 18-19, made
// AArch64's), or whose entry point is renamed in its symbol names (lv2_descriptor ->
// lv2_descriptoq), so the loader's lookup of it fails.
TEST_F (HostCorpus, BinaryMissingForAnotherMachineOrWithoutItsEntryPoint)
{
    judgeDamaged ({
        { "gone", "binary missing", [] (const juce::File&, const CorpusFacts& f) { return f.binary.deleteFile(); }, Peers::cannotSee },
        { "machine", "binary for another kind of computer",
          [] (const juce::File&, const CorpusFacts& f)
          {
              auto bytes = bytesOf (f.binary);
              if (f.binary.isSymbolicLink() || bytes.size() < 20 || bytes[18] == '\xb7')
                  return false;
              bytes[18] = '\xb7';
              bytes[19] = 0;
              return write (f.binary, bytes);
          },
          Peers::cannotSee },
        { "entry", "binary without lv2_descriptor",
          [] (const juce::File&, const CorpusFacts& f) { return patched (f.binary, std::string ("lv2_descriptor") + '\0', "lv2_descriptoq"); }, Peers::cannotSee },
    });
}

// The plug-in's own data decides; a UI's or the presets' never does.
TEST_F (HostCorpus, DescriptionFilesMissingCutShortOrDamaged)
{
    judgeDamaged ({
        { "no-manifest", "manifest.ttl missing", [] (const juce::File& copy, const CorpusFacts&) { return copy.getChildFile ("manifest.ttl").deleteFile(); }, Peers::cannotSee },
        { "no-data", "the plug-in's data file missing", [] (const juce::File&, const CorpusFacts& f) { return removeAll (f.data); }, Peers::decide },
        { "short-data", "the plug-in's data file cut short", [] (const juce::File&, const CorpusFacts& f) { return ! f.data.empty() && cutToHalf (f.data.front()); }, Peers::decide },
        { "bad-data", "the plug-in's data file with a syntax error",
          [] (const juce::File&, const CorpusFacts& f) { return ! f.data.empty() && write (f.data.front(), "this is no Turtle .\n" + bytesOf (f.data.front())); }, Peers::cannotSee },
        { "no-ui-data", "the UI's data file missing", [] (const juce::File&, const CorpusFacts& f) { return removeAll (f.uiData); }, Peers::see },
        { "no-presets", "the presets file missing", [] (const juce::File&, const CorpusFacts& f) { return removeAll (f.presets); }, Peers::see },
    });
}

// lilv's test bundles with their Turtle as lilv ships it, and a binary of ours that holds each
// plug-in (lilv_fixture_plugin.c); missing_descriptor's binary exports no lv2_descriptor.
TEST_F (HostCorpus, LilvTestBundles)
{
    struct Case { const char* name; const char* binary; Peers peers; };
    const Case cases[] = {
        { "missing_name", PELKO_LILV_FIXTURE_PLUGIN, Peers::cannotSee },
        { "missing_port", PELKO_LILV_FIXTURE_PLUGIN, Peers::decide },
        { "missing_port_name", PELKO_LILV_FIXTURE_PLUGIN, Peers::decide },
        { "bad_syntax", PELKO_LILV_FIXTURE_PLUGIN, Peers::cannotSee },
        { "missing_descriptor", PELKO_NEEDED_LIBRARY, Peers::cannotSee },
    };

    for (const auto& c : cases)
    {
        const auto fixture = juce::File (PELKO_LIBRARY_TESTS_DIR).getChildFile ("lilv-bundles").getChildFile (juce::String (c.name) + ".lv2");
        const auto bundle = userLv2().getChildFile ("lilv-" + juce::String (c.name) + ".lv2");
        bundle.createDirectory();
        for (const auto& entry : juce::RangedDirectoryIterator (fixture, false, "*.in"))
            ASSERT_TRUE (bundle.getChildFile (entry.getFile().getFileNameWithoutExtension())
                             .replaceWithText (entry.getFile().loadFileAsString().replace ("@SHLIB_EXT@", ".so")));
        ASSERT_TRUE (juce::File (c.binary).copyFileTo (bundle.getChildFile (juce::String (c.name) + ".so")));

        const auto name = "lilv's " + juce::String (c.name) + ".lv2";
        const auto peers = judge (name, bundle);
        expectPeers (c.peers, peers, name);
        std::printf ("%s: the peers say %s\n", name.toRawUTF8(), peers.word.toRawUTF8());
    }
}

// A web address as more to read is passed over by lilv, as fomp's and mda's manifests have it.
TEST_F (HostCorpus, WebPageAsMoreToRead)
{
    int carrying = 0;
    for (const auto& original : packaged().bundles)
        carrying += original.getChildFile ("manifest.ttl").loadFileAsString().contains ("rdfs:seeAlso <http") ? 1 : 0;
    EXPECT_GE (carrying, 2) << "fomp and mda no longer name a web page: the first test no longer shows the case";

    judgeDamaged ({ { "web", "manifest naming a web page as more to read",
                      [] (const juce::File& copy, const CorpusFacts& f) { return addToManifest (copy, "<" + f.plugin.toStdString() + "> <" + seeAlso + "> <http://example.org/about> .\n"); }, Peers::see } });
}

// The manifest as serd reads a file: a NUL passed over between statements, ending a literal or
// a comment; a prefixed name whose prefix is never declared makes lilv drop the manifest.
TEST_F (HostCorpus, ManifestWithANulOrAnUndeclaredPrefix)
{
    const auto comment = [] (const CorpusFacts& f, const std::string& text) { return "<" + f.plugin.toStdString() + "> <http://www.w3.org/2000/01/rdf-schema#comment> " + text + " .\n"; };
    judgeDamaged ({
        { "nul-between", "manifest with a NUL between statements", [=] (const juce::File& copy, const CorpusFacts& f) { return addToManifest (copy, withNul ("", comment (f, "\"after a NUL\""))); }, Peers::see },
        { "nul-literal", "manifest with a NUL in a literal", [=] (const juce::File& copy, const CorpusFacts& f) { return addToManifest (copy, comment (f, withNul ("\"a", "b\""))); }, Peers::see },
        { "nul-comment", "manifest with a NUL in a comment", [] (const juce::File& copy, const CorpusFacts&) { return addToManifest (copy, withNul ("# a note", " and more\n")); }, Peers::cannotSee },
        { "undeclared", "manifest with an undeclared prefix", [=] (const juce::File& copy, const CorpusFacts& f) { return addToManifest (copy, comment (f, "undeclared:note")); }, Peers::cannotSee },
    });
}

// A bundle folder that is a link to a folder that is gone, as removing a linked bundle leaves it.
TEST_F (HostCorpus, DanglingBundleLink)
{
    judgeDamaged ({ { "dangling", "link to a bundle folder that isn't there",
                      [] (const juce::File& copy, const CorpusFacts&)
                      {
                          std::filesystem::remove_all (copy.getFullPathName().toStdString());
                          return copy.getSiblingFile ("removed-" + copy.getFileName()).createSymbolicLink (copy, true);
                      },
                      Peers::cannotSee } });
}
