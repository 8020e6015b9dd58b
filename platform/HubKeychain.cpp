/*
 * Stores, finds and clears passwords through libsecret's blocking calls. The three item functions
 * pass the same pair, the fixed service name and the caller's account, so what add stores is what
 * read and remove look for. Errors are freed and dropped, so a caller learns of trouble only from
 * an empty read or a false answers.
 */
#include "platform/HubKeychain.h"

#include <libsecret/secret.h>

namespace
{
    constexpr const char* serviceName = "com.pelkoaudio.hub";

    // Items are matched on service and account alone, whichever program wrote them.
    const SecretSchema* schema()
    {
        // Static, so the returned pointer outlives the call. The null name ends the attribute
        // list.
        static const SecretSchema itemSchema = {
            "com.pelkoaudio.hub.Item",
            SECRET_SCHEMA_DONT_MATCH_NAME,
            { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
              { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
              { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
        };
        return &itemSchema;
    }

    // Drops an error: keychain failures are not reported anywhere.
    void discard (GError* error)
    {
        if (error != nullptr)
            g_error_free (error);
    }
}

namespace HubKeychain
{
    std::optional<juce::String> read (const juce::String& account)
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync (schema(), nullptr, &error,
                                                     "service", serviceName,
                                                     "account", account.toRawUTF8(),
                                                     nullptr);
        // No matching item gives null without an error, so nullopt covers both absence and
        // failure; a stored empty secret still comes back as an empty string.
        if (error != nullptr || secret == nullptr)
        {
            discard (error);
            return std::nullopt;
        }

        auto text = juce::String::fromUTF8 (secret);
        secret_password_free (secret);   // wipes the copy libsecret made
        return text;
    }

    void remove (const juce::String& account)
    {
        GError* error = nullptr;
        // The result is ignored, so an absent item and a failed removal look alike to the caller.
        secret_password_clear_sync (schema(), nullptr, &error,
                                    "service", serviceName,
                                    "account", account.toRawUTF8(),
                                    nullptr);
        discard (error);
    }

    bool answers()
    {
        GError* error = nullptr;
        // Asks for an open session too, so success means more than a proxy object having been
        // made.
        SecretService* service = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        const bool answered = service != nullptr && error == nullptr;
        discard (error);
        if (service != nullptr)
            g_object_unref (service);
        return answered;
    }

    void add (const juce::String& account, const juce::String& label, const juce::String& secret)
    {
        GError* error = nullptr;
        // An item in the default collection with the same service and account is updated, not
        // duplicated.
        secret_password_store_sync (schema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(),
                                    secret.toRawUTF8(), nullptr, &error,
                                    "service", serviceName,
                                    "account", account.toRawUTF8(),
                                    nullptr);
        discard (error);
    }
}
