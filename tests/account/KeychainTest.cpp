// The session item in a real Secret Service (gnome-keyring in a private D-Bus session, see
// with-keyring.sh), and the app without any Secret Service (with-keyring.sh --none).
#include "AccountFixture.h"

#include <libsecret/secret.h>

namespace
{
    // With DONT_MATCH_NAME, items are found by their attributes alone, whatever schema name they
    // were stored under. The schema is static because the returned pointer must outlive the call;
    // the entry with a null name ends the attribute list.
    const SecretSchema* lookupSchema()
    {
        static const SecretSchema schema = {
            "any", SECRET_SCHEMA_DONT_MATCH_NAME,
            { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
              { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
        };
        return &schema;
    }

    // Plain copies of what one item holds, so the libsecret objects can be released before a test
    // looks at the result.
    struct Item
    {
        juce::String label;
        juce::String secret;
        std::map<juce::String, juce::String> attributes;
    };

    // Every item the Secret Service holds for service "com.pelkoaudio.hub", account "session",
    // read straight from the service.
    std::vector<Item> sessionItems()
    {
        // The table has no free functions, which suits keys and values that are string literals.
        GHashTable* query = g_hash_table_new (g_str_hash, g_str_equal);
        g_hash_table_insert (query, (gpointer) "service", (gpointer) "com.pelkoaudio.hub");
        g_hash_table_insert (query, (gpointer) "account", (gpointer) "session");

        GError* error = nullptr;
        // SEARCH_ALL is what lets a duplicate show: without it the search returns one match at
        // most. LOAD_SECRETS is needed for secret_item_get_secret below to have a value to return.
        GList* found = secret_service_search_sync (nullptr, lookupSchema(), query,
                                                   (SecretSearchFlags) (SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                                   nullptr, &error);
        g_hash_table_unref (query);
        // Must come before the error is freed, since the failure message reads from it. A failed
        // search is recorded here and then gives an empty list.
        EXPECT_EQ (error, nullptr) << (error != nullptr ? error->message : "");
        if (error != nullptr)
            g_error_free (error);

        std::vector<Item> items;
        for (GList* node = found; node != nullptr; node = node->next)
        {
            auto* secretItem = SECRET_ITEM (node->data);
            Item item;
            gchar* label = secret_item_get_label (secretItem);
            item.label = juce::String::fromUTF8 (label);
            g_free (label);

            // Null when the item's secret was not loaded; the copy's secret then stays empty.
            if (SecretValue* value = secret_item_get_secret (secretItem))
            {
                item.secret = juce::String::fromUTF8 (secret_value_get_text (value));
                secret_value_unref (value);
            }

            GHashTable* attributes = secret_item_get_attributes (secretItem);
            GHashTableIter it;
            gpointer key, value;
            g_hash_table_iter_init (&it, attributes);
            // The iterator lends pointers owned by the table, so both strings are copied before
            // the table is released.
            while (g_hash_table_iter_next (&it, &key, &value))
                item.attributes[juce::String::fromUTF8 ((const char*) key)] = juce::String::fromUTF8 ((const char*) value);
            g_hash_table_unref (attributes);

            items.push_back (item);
        }
        // Frees the list and drops its reference to each item; nothing in the returned vector
        // points into them.
        g_list_free_full (found, g_object_unref);
        return items;
    }

    // Whether any file under `folder` holds `text` as plain bytes.
    bool anyFileContains (const juce::File& folder, const juce::String& text)
    {
        // The second argument makes the search descend into subfolders; the first match ends it.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        {
            juce::MemoryBlock bytes;
            if (entry.getFile().loadFileAsData (bytes) && bytes.toString().contains (text))
                return true;
        }
        return false;
    }
}

using SecretServiceTest = AccountTest;

TEST_F (SecretServiceTest, ItemRoundTrip)
{
    // The two-byte character checks that UTF-8 text survives storing and reading. Reading "other"
    // then shows that an item is found only under its own account name.
    HubKeychain::add ("session", "Pelko Hub", juce::String::fromUTF8 ("{\"x\": \"\xc3\xbf\"}"));
    EXPECT_EQ (HubKeychain::read ("session").value_or ("missing"), juce::String::fromUTF8 ("{\"x\": \"\xc3\xbf\"}"));
    EXPECT_FALSE (HubKeychain::read ("other").has_value());

    HubKeychain::remove ("session");
    EXPECT_FALSE (HubKeychain::read ("session").has_value());
}

TEST_F (SecretServiceTest, SessionIsOneLabelledItemReplacedOnEverySignIn)
{
    signInDemo();
    signInDemo();   // a second session replaces the first item rather than adding one

    // Asks the service directly instead of through HubKeychain, whose single-value read could not
    // tell one item from two.
    const auto items = sessionItems();
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].label, "Pelko Hub");
    EXPECT_EQ (items[0].attributes.at ("service"), "com.pelkoaudio.hub");
    EXPECT_EQ (items[0].attributes.at ("account"), "session");

    const auto secret = juce::JSON::parse (items[0].secret);
    EXPECT_EQ (secret["email"].toString(), LocalServices::demoEmail());
    // Parsing the secret and writing it again on one line must give the same text, which pins both
    // spacing and property order.
    EXPECT_EQ (items[0].secret, juce::JSON::toString (secret, true));   // one line, as written
    EXPECT_TRUE (items[0].secret.startsWith ("{\"email\""));

    call (AccountFunctions::signOut, {});
    EXPECT_TRUE (sessionItems().empty());
}

TEST_F (SecretServiceTest, TokensNeverReachFilesInClear)
{
    signInDemo();
    call (AccountFunctions::api, { "hub-library" });
    // Taken after the library call, so it is the token stored at the moment the files are
    // searched.
    const auto token = storedRefreshToken();
    // An empty token would make the search below meaningless. The next check makes sure the
    // library call has written a file, so there is app output to search.
    ASSERT_TRUE (token.isNotEmpty());
    ASSERT_TRUE (libraryCache().existsAsFile());

    // HOME and every XDG folder are this run's own (with-keyring.sh); the keyring file is
    // encrypted, so the token must not show anywhere.
    for (const char* variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
    {
        const char* folder = std::getenv (variable);
        ASSERT_NE (folder, nullptr) << variable;
        EXPECT_FALSE (anyFileContains (juce::File (folder), token)) << variable;
    }
}

// Run only under with-keyring.sh --none: no Secret Service on the bus, or no bus at all.
using NoSecretService = AccountTest;

TEST_F (NoSecretService, SessionWorksForTheRunButIsNotRestored)
{
    // A probe: storing reports nothing by itself, so only reading the item back tells whether a
    // Secret Service answered. If one did, the rest would prove nothing, hence the ASSERT.
    HubKeychain::add ("session", "Pelko Hub", R"({"email": "a", "refresh_token": "b"})");
    ASSERT_FALSE (HubKeychain::read ("session").has_value()) << "a Secret Service is reachable";

    // Signing in succeeds although the session cannot be stored; the library call below then works
    // from what the running client holds in memory.
    const auto reply = signInDemo();
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_TRUE ((bool) reply["signedIn"]);

    const auto library = call (AccountFunctions::api, { "hub-library" });
    EXPECT_EQ ((int) library["status"], 200);

    // A fresh HubAuth plays the next start of the app: it shares no memory with the signed-in one
    // and finds no stored session, so restoring gives "none".
    HubAuth nextStart;
    const auto restored = nextStart.restore();
    EXPECT_EQ (restored.code, "none");
    EXPECT_FALSE (nextStart.isSignedIn());

    // Signing out reports success even with no stored item to delete, and still clears the session
    // in memory.
    EXPECT_TRUE ((bool) call (AccountFunctions::signOut, {})["ok"]);
    EXPECT_FALSE (auth.isSignedIn());
}
