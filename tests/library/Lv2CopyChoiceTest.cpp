// Which copy of an LV2 the scan says music software uses when a system folder holds the same
// plug-in as the user's folder, judged by lilv itself: a world loading the user's folder and the
// system folders in the order hosts search them, asked which bundle the plug-in came from.
#include "library/InstalledScan.h"
#include "library/PluginFolders.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstdlib>
#include <optional>

namespace
{
    constexpr const char* auroraUri = "urn:pelko:test:aurora";
    // Relative paths, so that each can be resolved under the test's substitute root. lilvChoice
    // appends them to lilv's search path in this order, and Case::system is indexed by it.
    const char* const systemFolders[] = { "usr/local/lib/lv2", "usr/lib/lv2", "usr/lib64/lv2" };

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    // minor/micro < 0: not stated.
    struct Copy
    {
        // A negative number makes writeBundle leave the property out, whereas 0 is written: { 1, 0
        // } states 1.0, { 5, -1 } states a minor version alone, and {} states neither.
        int minor = -1, micro = -1;
        const char* uri = auroraUri;
    };

    // Must return void, because gtest's ASSERT macros leave a function with a bare return. The
    // version goes into manifest.ttl, as lilv compares copies while it loads the manifests;
    // aurora.ttl holds only the name.
    void writeBundle (const juce::File& bundle, const Copy& copy)
    {
        ASSERT_TRUE (bundle.createDirectory());
        juce::String manifest ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n");
        manifest << "<" << copy.uri << "> a lv2:Plugin ; lv2:binary <aurora.so> ; rdfs:seeAlso <aurora.ttl>";
        if (copy.minor >= 0)
            manifest << " ; lv2:minorVersion " << copy.minor;
        if (copy.micro >= 0)
            manifest << " ; lv2:microVersion " << copy.micro;
        manifest << " .\n";
        ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithText (manifest));
        ASSERT_TRUE (bundle.getChildFile ("aurora.ttl").replaceWithText (
            juce::String ("@prefix doap: <http://usefulinc.com/ns/doap#> .\n<") + copy.uri + "> doap:name \"Aurora\" .\n"));
    }

    struct LilvChoice
    {
        juce::String bundle;    // the folder of the bundle lilv took the plug-in from
        juce::String version;   // its minor.micro as lilv reports them
    };

    // The property's first value as text, or "0" when the plug-in doesn't state it, so a copy
    // without versions is reported as "0.0".
    juce::String firstInt (LilvWorld* world, const LilvPlugin* plugin, const char* predicate)
    {
        LilvNode* key = lilv_new_uri (world, predicate);
        LilvNodes* values = lilv_plugin_get_value (plugin, key);
        // The first node belongs to the collection, so its number has to become text before the
        // collection is freed.
        juce::String text = values != nullptr && lilv_nodes_size (values) > 0 ? juce::String (lilv_node_as_int (lilv_nodes_get_first (values))) : "0";
        lilv_nodes_free (values);
        lilv_node_free (key);
        return text;
    }

    // What an LV2 host finds for the plug-in: lilv over the user's folder, then the system's.
    std::optional<LilvChoice> lilvChoice (const juce::File& root, const char* uri)
    {
        // The user's folder has to lead: between equal versions lilv keeps the copy it loaded
        // first, which the row with 1.0 in both places relies on.
        juce::String path = home().getChildFile (".lv2").getFullPathName();
        for (const auto* folder : systemFolders)
            path << ":" << root.getChildFile (folder).getFullPathName();

        LilvWorld* world = lilv_world_new();
        LilvNode* pathNode = lilv_new_string (world, path.toRawUTF8());
        // Options must be set before lilv_world_load_all, which is what reads them. This path
        // replaces lilv's default one, so plug-ins installed on the machine stay out of the
        // answer.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, pathNode);
        LilvNode* no = lilv_new_bool (world, false);
        // With dynamic manifests off, lilv opens no plug-in library while loading, and the Turtle
        // files alone decide.
        lilv_world_set_option (world, LILV_OPTION_DYN_MANIFEST, no);
        lilv_world_load_all (world);

        std::optional<LilvChoice> choice;
        LilvNode* uriNode = lilv_new_uri (world, uri);
        // A null plug-in means that no loaded bundle declares the URI, and the result then stays
        // empty.
        if (const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode))
        {
            // The bundle URI names the bundle itself, so its parent is the folder to compare:
            // ".../usr/lib/lv2/Aurora.lv2/" gives ".../usr/lib/lv2". The parsed path is allocated
            // by lilv and must go back through lilv_free.
            char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
            const juce::String minor = firstInt (world, plugin, "http://lv2plug.in/ns/lv2core#minorVersion");
            const juce::String micro = firstInt (world, plugin, "http://lv2plug.in/ns/lv2core#microVersion");
            choice = LilvChoice { juce::File (juce::String::fromUTF8 (bundlePath)).getParentDirectory().getFullPathName(), minor + "." + micro };
            lilv_free (bundlePath);
        }

        // Nodes go before the world they were made in. The result outlives them all because it
        // holds strings of its own and no lilv pointers.
        lilv_node_free (uriNode);
        lilv_node_free (no);
        lilv_node_free (pathNode);
        lilv_world_free (world);
        return choice;
    }
}

TEST (Lv2CopyChoice, TheCardNamesTheSystemCopyLilvTakes)
{
    // Has to come before anything is deleted: each row, and the end of the test, removes HOME's
    // whole .lv2 folder.
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    unsetenv ("LV2_PATH");
    // createTempFile only picks an unused name; the folders below it appear when writeBundle
    // creates a system bundle.
    const auto root = juce::File::createTempFile ("copy-choice");
    PluginFolders::setSystemRootForTesting (root);

    struct Case
    {
        const char* name;
        Copy user;
        // An empty entry means that no bundle is written to that folder.
        std::optional<Copy> system[3];   // in systemFolders' order
        const char* expectedFolder;      // nullptr: the user's copy is used
    };
    // Version 9.9 beats the user's 1.0, so only the different URI can keep this bundle from being
    // chosen.
    const Copy other { 9, 9, "urn:pelko:test:another" };
    // lilv replaces the copy it holds only with a newer one. With 1.0, 2.0 and 3.0 in search order
    // it ends on 3.0 in usr/lib/lv2; with 1.0, 3.0 and 2.0 it takes 3.0 from usr/local/lib/lv2 and
    // passes over the last.
    const Case cases[] = {
        { "newer in /usr/lib/lv2", { 1, 0 }, { std::nullopt, Copy { 2, 1 }, std::nullopt }, "usr/lib/lv2" },
        { "older in /usr/lib/lv2", { 2, 1 }, { std::nullopt, Copy { 1, 0 }, std::nullopt }, nullptr },
        { "the same version keeps the first loaded", { 1, 0 }, { std::nullopt, Copy { 1, 0 }, std::nullopt }, nullptr },
        { "the newest of two system copies", { 1, 0 }, { Copy { 2, 0 }, Copy { 3, 0 }, std::nullopt }, "usr/lib/lv2" },
        { "a later older copy is passed over", { 1, 0 }, { Copy { 3, 0 }, Copy { 2, 0 }, std::nullopt }, "usr/local/lib/lv2" },
        { "a micro version alone makes it newer", { 1, 2 }, { std::nullopt, std::nullopt, Copy { 1, 3 } }, "usr/lib64/lv2" },
        { "a minor version without a micro one counts as 0.0", { 5, -1 }, { std::nullopt, Copy { 0, 1 }, std::nullopt }, "usr/lib/lv2" },
        { "no versions anywhere", {}, { std::nullopt, Copy {}, std::nullopt }, nullptr },
        { "another plug-in under the same bundle name", { 1, 0 }, { std::nullopt, other, std::nullopt }, nullptr },
    };

    const ProductMap products { { "aurora", Product { "Aurora", "Aurora", "1.0.0", true } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both places are emptied first, or a system copy from an earlier row, such as the first
        // one's 2.1, would still compete in this one.
        home().getChildFile (".lv2").deleteRecursively();
        root.deleteRecursively();
        ASSERT_TRUE (home().getChildFile (".lv2").createDirectory());
        writeBundle (home().getChildFile (".lv2/Aurora.lv2"), c.user);
        for (int i = 0; i < 3; ++i)
            if (c.system[i])
                writeBundle (root.getChildFile (systemFolders[i]).getChildFile ("Aurora.lv2"), *c.system[i]);

        // lilv, the peer, first: the table must say what it says.
        const auto peer = lilvChoice (root, auroraUri);
        ASSERT_TRUE (peer.has_value());
        const auto userFolder = home().getChildFile (".lv2").getFullPathName();
        const auto expected = c.expectedFolder != nullptr ? root.getChildFile (c.expectedFolder).getFullPathName() : userFolder;
        // Stops the test when the table itself is wrong, so that a failure further down can only
        // mean that the scan and lilv disagree.
        ASSERT_EQ (peer->bundle, expected) << "lilv took another copy than the table says";

        const auto installed = scanInstalled (products);
        ASSERT_EQ (installed.count ("aurora"), 1u);
        const auto& plugin = installed.at ("aurora");
        // Holds in every row, even where a system copy wins: the entry still describes the user's
        // copy, and usedCopy tells separately which other one is used.
        EXPECT_EQ (plugin.where, "user");
        if (c.expectedFolder == nullptr)
        {
            // An empty File stands for no other copy taking the place of the user's.
            EXPECT_EQ (plugin.usedCopy, juce::File()) << plugin.usedCopy.getFullPathName();
        }
        else
        {
            // usedCopy is the bundle and peer->bundle the folder around it, hence the parent.
            EXPECT_EQ (plugin.usedCopy.getParentDirectory().getFullPathName(), peer->bundle);
            EXPECT_EQ (plugin.usedCopyVersion, peer->version);
        }
    }

    // The root is set for the whole process, so it is reset before the folder it names goes away.
    PluginFolders::setSystemRootForTesting ({});
    root.deleteRecursively();
    home().getChildFile (".lv2").deleteRecursively();
}
