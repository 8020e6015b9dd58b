#pragma once
#include <juce_core/juce_core.h>

// The update key and the signature check of downloaded updates (Ed25519, libsodium). Any thread.
namespace UpdateSignature
{
    // Whether a configured public key turns updates on: not when it is missing, shorter than
    // 40 characters or begins with "REPLACE" (a placeholder left in a build's settings).
    bool keyTurnsUpdatesOn (const juce::String& key);

    // True when `signature` (base64) is a valid Ed25519 signature of the file's whole contents
    // by `publicKey` (base64 of 32 bytes). Any decoding or reading failure gives false. The file
    // is mapped, not loaded: checking it takes no more of the app's own memory however large it is.
    bool fileIsSignedBy (const juce::File& file, const juce::String& signature, const juce::String& publicKey);
}
