#include "platform/update/UpdateSignature.h"

#include <sodium.h>

namespace
{
    bool decodeBase64 (const juce::String& text, unsigned char* out, size_t size)
    {
        const auto utf8 = text.trim().toStdString();
        size_t length = 0;
        return sodium_base642bin (out, size, utf8.c_str(), utf8.size(), nullptr, &length, nullptr,
                                  sodium_base64_VARIANT_ORIGINAL) == 0
               && length == size;
    }
}

namespace UpdateSignature
{
    bool keyTurnsUpdatesOn (const juce::String& key)
    {
        return key.length() >= 40 && ! key.startsWith ("REPLACE");
    }

    bool fileIsSignedBy (const juce::File& file, const juce::String& signature, const juce::String& publicKey)
    {
        if (sodium_init() < 0)
            return false;

        unsigned char key[crypto_sign_PUBLICKEYBYTES];
        unsigned char sig[crypto_sign_BYTES];
        if (! decodeBase64 (publicKey, key, sizeof key) || ! decodeBase64 (signature, sig, sizeof sig))
            return false;

        // Ed25519 (not its pre-hashed variant, which would change the signatures) needs the whole
        // message at once: the file is mapped, not read, so its pages stay the kernel's cache
        // and a large download never has to fit in the app's memory.
        if (! file.existsAsFile() || file.getSize() <= 0)
            return false;
        const juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
        if (mapped.getData() == nullptr || (juce::int64) mapped.getSize() != file.getSize())
            return false;

        return crypto_sign_verify_detached (sig, static_cast<const unsigned char*> (mapped.getData()),
                                            mapped.getSize(), key) == 0;
    }
}
