// Which elements of a library reply become catalogue entries.
#include "library/Catalogue.h"
#include "platform/PageJson.h"

#include <gtest/gtest.h>

namespace
{
    // The text is put in as it stands, so a test can pass elements of the wrong type, or something
    // that is no array.
    juce::var reply (const juce::String& pluginsJson)
    {
        return juce::JSON::parse (R"({"ok": true, "plugins": )" + pluginsJson + "}");
    }

    // Built from objects instead of JSON text, so backslashes, tabs and other characters under
    // test need no escaping. Each var takes a counted reference to its object, so nothing is
    // deleted by hand.
    juce::var withBundle (const juce::String& slug, const juce::String& bundle)
    {
        auto* element = new juce::DynamicObject();
        element->setProperty ("slug", slug);
        element->setProperty ("bundle", bundle);
        auto* top = new juce::DynamicObject();
        top->setProperty ("plugins", juce::Array<juce::var> { juce::var (element) });
        return juce::var (top);
    }
}

// A bundle name becomes part of a path, so anything that could lead out of a folder is refused:
// separators, a leading dot and two dots in a row. A single dot inside, as in "Synth_2.0-beta", is
// fine.
TEST (Catalogue, BundleNames)
{
    struct Case { juce::String bundle; bool accepted; };
    // The limit is 64 characters, tried at 64 and 65. Characters beyond ASCII are refused at any
    // length, so the name of 63 letters and one such character fails as well.
    const Case cases[] = {
        { "My Synth", true },
        { "Synth_2.0-beta", true },
        { juce::String::repeatedString ("a", 64), true },
        { "../Synth", false },
        { ".Synth", false },
        { "Sy..nth", false },
        { "Synth/AU", false },
        { "Synth\\AU", false },
        { juce::String::fromUTF8 ("S\xc3\xbfnth"), false },
        { "", false },
        { juce::String::repeatedString ("a", 65), false },
        { juce::String::repeatedString ("a", 63) + juce::String::fromUTF8 ("\xc3\xbf"), false },
        { "Synth\t", false },
        { "Synth:AU", false },
        { "..", false },
        { ".", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        EXPECT_EQ (Catalogue::productsFrom (withBundle ("synth", c.bundle)).count ("synth"), c.accepted ? 1u : 0u);
    }
}

// Slugs are refused only where they would act as a path: a slash, a leading tilde, exactly one or
// two dots, or nothing at all. Three dots or a tilde at the end are ordinary text.
TEST (Catalogue, Slugs)
{
    struct Case { juce::String slug; bool accepted; };
    const Case cases[] = {
        { "synth", true },
        { "pro comp", true },        // only bundle names have the character rule
        { "Synth", true },
        { "x~", true },
        { "...", true },
        { "../x", false },
        { "a/b", false },
        { "~x", false },
        { ".", false },
        { "..", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slug);
        // Counts all entries instead of looking up the slug, so a refused slug that was stored
        // under some altered key would show too.
        EXPECT_EQ (Catalogue::productsFrom (withBundle (c.slug, "Synth")).size(), c.accepted ? 1u : 0u);
    }
}

TEST (Catalogue, FieldsDefaultsAndConversions)
{
    // Nine elements give five entries. The one called "nested" drops out because its bundle is an
    // object, and the text, the number and the null are skipped without spoiling the rest.
    const auto entries = Catalogue::productsFrom (reply (R"([
        {"slug": "full", "bundle": "Full", "title": "Full Synth", "version": "1.4.2", "installable": true},
        {"slug": "bare", "bundle": "Bare"},
        {"slug": "nulls", "bundle": "Nulls", "title": null, "version": null, "installable": null},
        {"slug": "numbers", "bundle": 2024, "title": 7, "version": 3, "installable": 1},
        {"slug": "nested", "bundle": {"name": "Nested"}},
        {"slug": "nested title", "bundle": "Ok", "title": {"t": 1}, "version": [1, 2]},
        "just text",
        12,
        null
    ])"));

    ASSERT_EQ (entries.size(), 5u);

    const auto& full = entries.at ("full");
    EXPECT_EQ (full.bundle, "Full");
    EXPECT_EQ (full.title, "Full Synth");
    EXPECT_EQ (full.version, "1.4.2");
    EXPECT_TRUE (full.installable);

    const auto& bare = entries.at ("bare");
    EXPECT_EQ (bare.title, "bare");          // the slug stands in for a missing title
    EXPECT_EQ (bare.version, "");
    EXPECT_FALSE (bare.installable);

    const auto& nulls = entries.at ("nulls");
    EXPECT_EQ (nulls.title, "");             // present but null is empty, not the default
    EXPECT_EQ (nulls.version, "");
    EXPECT_FALSE (nulls.installable);

    // Numbers are turned into text where text is expected, so 2024 becomes "2024", and a 1 counts
    // as true for installable.
    const auto& numbers = entries.at ("numbers");
    EXPECT_EQ (numbers.bundle, "2024");
    EXPECT_EQ (numbers.title, "7");
    EXPECT_EQ (numbers.version, "3");
    EXPECT_TRUE (numbers.installable);

    // An object is no text: it neither names a bundle nor titles a product.
    EXPECT_EQ (entries.count ("nested"), 0u);
    EXPECT_EQ (entries.at ("nested title").title, "");
    EXPECT_EQ (entries.at ("nested title").version, "");
}

TEST (Catalogue, LastValidElementOfASlugWinsWhole)
{
    // The first element is accepted, the second is refused for its bundle and leaves the first in
    // place, and the third then replaces it.
    const auto entries = Catalogue::productsFrom (reply (R"([
        {"slug": "synth", "bundle": "First", "title": "First Title", "version": "1.0", "installable": true},
        {"slug": "synth", "bundle": "../bad", "title": "Ignored"},
        {"slug": "synth", "bundle": "Second"}
    ])"));

    ASSERT_EQ (entries.size(), 1u);
    const auto& synth = entries.at ("synth");
    EXPECT_EQ (synth.bundle, "Second");
    // Nothing is merged from the earlier element: the third has no title, so the slug is used and
    // not "First Title". Version and installable go back to their defaults in the same way.
    EXPECT_EQ (synth.title, "synth");
    EXPECT_EQ (synth.version, "");
    EXPECT_FALSE (synth.installable);
}

TEST (Catalogue, SlugsAreCaseSensitiveKeys)
{
    // Slugs that differ only in case are two products, and neither replaces the other.
    const auto entries = Catalogue::productsFrom (reply (R"([
        {"slug": "synth", "bundle": "Lower"},
        {"slug": "Synth", "bundle": "Upper"}
    ])"));

    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries.at ("synth").bundle, "Lower");
    EXPECT_EQ (entries.at ("Synth").bundle, "Upper");
    EXPECT_EQ (entries.begin()->first, "Synth");   // byte order: upper case first
}

TEST (Catalogue, RepliesWithoutAPluginsArrayGiveNothing)
{
    // Covers a missing list, an object or text in its place, a reply that is itself an array, and
    // empty text, which parses to void. Each must give an empty result, not an error.
    for (const juce::String json : { R"({"ok": true})", R"({"ok": true, "plugins": {"slug": "x", "bundle": "X"}})",
                                     R"({"ok": true, "plugins": "x"})", "[1]", "" })
    {
        SCOPED_TRACE (json);
        EXPECT_TRUE (Catalogue::productsFrom (juce::JSON::parse (json)).empty());
    }
}

TEST (Catalogue, CacheFileFollowsXdgDataHome)
{
    // The environment belongs to the whole process, so the value is kept here and put back below
    // for the tests that follow.
    const auto original = std::getenv ("XDG_DATA_HOME") != nullptr ? juce::String (std::getenv ("XDG_DATA_HOME")) : juce::String();

    setenv ("XDG_DATA_HOME", "/tmp/pelko-xdg-data", 1);
    // The variable replaces only the base folder; the folder and file name below it are the same
    // as under the home directory.
    EXPECT_EQ (libraryCache().getFullPathName(), "/tmp/pelko-xdg-data/Pelko/library.json");

    // A relative value is ignored, as the XDG rules say.
    setenv ("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ (libraryCache(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                   .getChildFile (".local/share/Pelko/library.json"));

    unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (libraryCache(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                   .getChildFile (".local/share/Pelko/library.json"));

    // Nothing to do in the other case, as the variable has just been unset.
    if (original.isNotEmpty())
        setenv ("XDG_DATA_HOME", original.toRawUTF8(), 1);

    EXPECT_FALSE (juce::File ("/tmp/pelko-xdg-data").exists());   // only a path, nothing made
}

// The stored copy is read back with the strict parse: what a reply held comes back the same,
// control characters, characters beyond U+FFFF and numbers included.
TEST (Catalogue, StoredCopyReadsBackAsStored)
{
    const auto original = std::getenv ("XDG_DATA_HOME") != nullptr ? juce::String (std::getenv ("XDG_DATA_HOME")) : juce::String();
    // createTempFile only picks an unused name and creates nothing, so the folder is made on the
    // next line. The test then writes there and not in the user's own data folder.
    const auto data = juce::File::createTempFile ("xdg-data");
    ASSERT_TRUE (data.createDirectory());
    setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);

    auto* plugin = new juce::DynamicObject();
    plugin->setProperty ("slug", "bell");
    // Mixes control characters, a quote and a backslash, which JSON must escape, with characters
    // of four and three UTF-8 bytes.
    plugin->setProperty ("title", juce::String::fromUTF8 ("Bell\x07\x01\x1f \"\\ \xf0\x9f\x8e\xb9 \xe2\x80\xa8"));
    // A value this small is lost if the writer rounds to a fixed number of decimals.
    plugin->setProperty ("price", 0.0000000000000000001);
    // The cast comes before the shift, so it is done in 64 bits. The result, 1099511627776, does
    // not fit an int and must come back as an int64.
    plugin->setProperty ("downloads", (juce::int64) 1 << 40);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("plugins", juce::Array<juce::var> { juce::var (plugin) });
    const juce::var stored (reply);

    // The new data folder is empty, so storing has to make the folder in between as well, or there
    // would be nothing to read back.
    Catalogue::storeLibrary (stored);
    // Compared as text because two vars holding objects are equal only when they share the same
    // object, and the copy read back is a new one.
    EXPECT_EQ (PageJson::toJson (Catalogue::storedLibrary()), PageJson::toJson (stored));

    if (original.isNotEmpty())
        setenv ("XDG_DATA_HOME", original.toRawUTF8(), 1);
    else
        unsetenv ("XDG_DATA_HOME");
    data.deleteRecursively();
}
