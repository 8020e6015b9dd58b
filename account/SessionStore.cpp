/*
 * Builds the session stores HubAuth can work with, one over the keychain and one over a private
 * file, by filling the same three function slots. HubAuth reads at restore, writes after each
 * accepted token reply, and removes when the session ends or the stored text holds no refresh
 * token. A separate check turns a file's standing into a sentence for the user.
 */
#include "account/SessionStore.h"
#include "platform/HubKeychain.h"
#include "platform/PrivateFiles.h"

namespace
{
    constexpr const char* keychainAccount = "session";
    constexpr const char* keychainLabel = "Pelko Hub";
    constexpr size_t sessionFileMaxBytes = 64 * 1024;
}

SessionStore SessionStore::inSecretService()
{
    SessionStore store;
    store.read = [] { return HubKeychain::read (keychainAccount); };
    store.write = [] (const juce::String& secret)
    {
        // Every renewal writes again, so the previous item goes first.
        HubKeychain::remove (keychainAccount);
        HubKeychain::add (keychainAccount, keychainLabel, secret);
    };
    store.remove = [] { HubKeychain::remove (keychainAccount); };
    return store;
}

SessionStore SessionStore::inFile (const juce::File& file)
{
    SessionStore store;
    // Captured by value, since the lambda outlives the reference parameter.
    store.read = [file]() -> std::optional<juce::String>
    {
        const auto bytes = PrivateFiles::readOwn (file, sessionFileMaxBytes);
        if (! bytes.has_value())
            return std::nullopt;
        return juce::String::fromUTF8 (bytes->data(), (int) bytes->size());
    };
    store.write = [file] (const juce::String& secret) { PrivateFiles::replaceWithText (file, secret); };
    store.remove = [file]
    {
        // Anything but the user's own private file is left in place.
        if (PrivateFiles::standingOf (file) == PrivateFiles::Standing::own)
            file.deleteFile();
    };
    return store;
}

juce::String SessionStore::fileProblem (const juce::File& file)
{
    const auto path = file.getFullPathName();
    switch (PrivateFiles::standingOf (file))
    {
        case PrivateFiles::Standing::missing:
        case PrivateFiles::Standing::own:
            return {};
        case PrivateFiles::Standing::openToOthers:
            return path + " can be read by other users. Run chmod 600 on it, or use another file.";
        case PrivateFiles::Standing::foreign:
            return path + " belongs to another user. Use a file of your own.";
        case PrivateFiles::Standing::notAFile:
            // Shares the sentence after the switch, which also covers a value without a case.
            break;
    }
    return path + " isn't a plain file. Use a file of your own.";
}
