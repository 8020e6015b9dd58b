// A bundle's manifest read as lilv reads it: the check calls it damaged exactly when lilv would
// refuse it, that is when reading it into sord (lilv's store) with serd fails. Judged on the W3C
// Turtle syntax tests (w3c-turtle/) and on manifests with a NUL or an undeclared prefix, each row
// asked of sord as well, so every expectation is lilv's own verdict.
#include "platform/inspect/helper/BundleInspection.h"

#include <gtest/gtest.h>
#include <serd/serd.h>
#include <sord/sord.h>

#include <string>

namespace
{
    juce::File home()     { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
    juce::File bundle()   { return home().getChildFile ("turtle/Synth.lv2"); }
    juce::File suite()    { return juce::File (PELKO_LIBRARY_TESTS_DIR).getChildFile ("w3c-turtle"); }

    SerdStatus quiet (void*, const SerdError*)  { return SERD_SUCCESS; }

    // lilv_world_load_bundle reads the manifest into sord through serd_reader_read_file and drops
    // the whole bundle when that returns worse than SERD_FAILURE.
    bool lilvRefuses (const juce::File& manifest)
    {
        SordWorld* world = sord_world_new();
        sord_world_set_error_sink (world, quiet, nullptr);
        SordModel* model = sord_new (world, SORD_SPO, false);
        SerdNode uri = serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (manifest.getFullPathName().toRawUTF8()), nullptr, nullptr, true);
        SerdEnv* env = serd_env_new (&uri);
        SerdReader* reader = sord_new_reader (model, env, SERD_TURTLE, nullptr);
        serd_reader_set_error_sink (reader, quiet, nullptr);
        const auto status = serd_reader_read_file (reader, uri.buf);
        serd_reader_free (reader);
        serd_env_free (env);
        serd_node_free (&uri);
        sord_free (model);
        sord_world_free (world);
        return status > SERD_FAILURE;
    }

    // Whether the check calls this text, as the bundle's manifest, damaged.
    bool checkCallsDamaged (const std::string& text)
    {
        const auto manifest = bundle().getChildFile ("manifest.ttl");
        // replaceWithData deletes the file for no bytes; an empty manifest is still a file.
        EXPECT_TRUE (text.empty() ? manifest.deleteFile() && manifest.create().wasOk() : manifest.replaceWithData (text.data(), text.size()));
        return BundleInspection::readLv2 (bundle()).manifest == BundleInspection::Manifest::unreadable;
    }

    std::string suiteFile (const char* name)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (suite().getChildFile (name).loadFileAsData (bytes)) << name;
        return bytes.getSize() == 0 ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    std::string withNul (const std::string& before, const std::string& after)
    {
        return before + std::string (1, '\0') + after;
    }
}

TEST (TurtleManifest, DamagedExactlyWhenLilvRefusesIt)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    bundle().createDirectory();

    const std::string plugin = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                               "<urn:pelko:synth> a lv2:Plugin ;\n"
                               "    lv2:binary <synth.so> .\n";

    struct Case { const char* name; std::string text; bool damaged; };
    const Case cases[] = {
        // A prefixed name whose prefix is never declared: serd reads it, sord cannot store it,
        // and lilv drops the manifest.
        { "turtle-syntax-bad-prefix-01.ttl", suiteFile ("turtle-syntax-bad-prefix-01.ttl"), true },
        { "turtle-syntax-bad-prefix-02.ttl", suiteFile ("turtle-syntax-bad-prefix-02.ttl"), true },
        { "undeclared prefix in an LV2 manifest", plugin + "<urn:pelko:synth> rdfs:seeAlso undeclared:data .\n", true },
        // ... except in a literal's datatype, which sord leaves off.
        { "undeclared prefix in a datatype", plugin + "<urn:pelko:synth> rdfs:comment \"1\"^^undeclared:int .\n", false },
        // Syntax errors.
        { "turtle-syntax-bad-prefix-03.ttl", suiteFile ("turtle-syntax-bad-prefix-03.ttl"), true },
        { "turtle-syntax-bad-prefix-04.ttl", suiteFile ("turtle-syntax-bad-prefix-04.ttl"), true },
        { "turtle-syntax-bad-prefix-05.ttl", suiteFile ("turtle-syntax-bad-prefix-05.ttl"), true },
        { "turtle-syntax-bad-ns-dot-end.ttl", suiteFile ("turtle-syntax-bad-ns-dot-end.ttl"), true },
        { "turtle-syntax-bad-ns-dot-start.ttl", suiteFile ("turtle-syntax-bad-ns-dot-start.ttl"), true },
        { "turtle-syntax-bad-struct-01.ttl", suiteFile ("turtle-syntax-bad-struct-01.ttl"), true },
        { "turtle-syntax-bad-kw-01.ttl", suiteFile ("turtle-syntax-bad-kw-01.ttl"), true },
        { "turtle-syntax-bad-string-01.ttl", suiteFile ("turtle-syntax-bad-string-01.ttl"), true },
        { "turtle-syntax-bad-n3-extras-01.ttl", suiteFile ("turtle-syntax-bad-n3-extras-01.ttl"), true },
        // Wrong by the W3C's rules, but serd 0.30 reads it, and so do lilv and the hosts.
        { "turtle-syntax-bad-numeric-escape-01.ttl", suiteFile ("turtle-syntax-bad-numeric-escape-01.ttl"), false },
        // A NUL is a character of Turtle; serd passes over one between statements and ends a
        // literal there. In a comment it ends the comment, and the rest of the line is no Turtle.
        { "LITERAL1_all_controls.ttl (a raw NUL in a literal)", suiteFile ("LITERAL1_all_controls.ttl"), false },
        { "NUL between statements", withNul (plugin, "<urn:pelko:synth> rdfs:comment \"after\" .\n"), false },
        { "NUL in a literal", plugin + withNul ("<urn:pelko:synth> rdfs:comment \"a", "b\" .\n"), false },
        { "NUL as the last byte", withNul (plugin, ""), false },
        { "NUL in a comment", plugin + withNul ("# a note", " and more\n"), true },
        // Good files.
        { "turtle-syntax-file-01.ttl (empty)", suiteFile ("turtle-syntax-file-01.ttl"), false },
        { "turtle-syntax-prefix-01.ttl", suiteFile ("turtle-syntax-prefix-01.ttl"), false },
        { "turtle-syntax-bnode-01.ttl", suiteFile ("turtle-syntax-bnode-01.ttl"), false },
        { "turtle-syntax-string-01.ttl", suiteFile ("turtle-syntax-string-01.ttl"), false },
        { "turtle-syntax-struct-01.ttl", suiteFile ("turtle-syntax-struct-01.ttl"), false },
        { "an LV2 manifest", plugin, false },
    };

    const auto manifest = bundle().getChildFile ("manifest.ttl");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (checkCallsDamaged (c.text), c.damaged);
        EXPECT_EQ (lilvRefuses (manifest), c.damaged) << "the row no longer states lilv's verdict";
    }

    // And every file of the suite, good and bad, as lilv judges it.
    int files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (suite(), false, "*.ttl"))
    {
        SCOPED_TRACE (entry.getFile().getFileName().toStdString());
        ++files;
        const auto damaged = checkCallsDamaged (suiteFile (entry.getFile().getFileName().toRawUTF8()));
        EXPECT_EQ (damaged, lilvRefuses (manifest));
    }
    EXPECT_GT (files, 150);

    bundle().getParentDirectory().deleteRecursively();
}
