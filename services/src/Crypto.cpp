/*
 * Wraps libsodium calls for random tokens, text encodings, digests, message authentication and
 * password hashes. Strings serve as byte buffers and may hold zero bytes; the encoders turn them
 * into printable text. The functions keep no state of their own, but init must have succeeded
 * before the rest are used.
 */
#include "Crypto.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace svc::crypto {

// sodium_init gives 0 the first time and 1 when already done, so repeated calls count as success.
bool init() { return sodium_init() >= 0; }

std::string randomBytes(size_t count) {
    std::string out(count, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

// The argument counts random bytes, not characters: 32 bytes give 43 characters.
std::string randomToken(size_t bytes) { return toBase64Url(randomBytes(bytes)); }

std::string toBase64Url(const std::string& bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length includes the closing zero, where the conversion to a string stops.
    std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), variant));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    return std::string(out.data());
}

std::optional<std::string> fromBase64Url(const std::string& text) {
    // Decoding shrinks text, four characters to three bytes, so the input's size is always enough;
    // the real length is set at the end.
    std::string out(text.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium stops at the first foreign character and still
    // reports success. Comparing that pointer with the end of the text is what refuses "abcd!" or
    // padded "QQ==".
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string toHex(const std::string& bytes) {
    std::vector<char> out(bytes.size() * 2 + 1);
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    return std::string(out.data());
}

// Unkeyed and unsalted, so the same token always gives the same 64 hex digits and can be looked up
// by them.
std::string tokenDigest(const std::string& token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return toHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

// Returns 32 raw bytes, not text, so encode them before printing. The init and update calls accept
// a key of any length.
std::string hmacSha256(const std::string& key, const std::string& message) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return std::string(reinterpret_cast<char*>(mac), sizeof mac);
}

// sodium_memcmp reads the same number of bytes from both, so the sizes must be compared first. A
// difference in length returns early.
bool equalInConstantTime(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> sha256OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buffer(1 << 20);
    // The last, short read fails but still has bytes, which gcount catches: a 2.5 MiB file takes
    // two full pieces and a half one. An empty file gives the digest of no bytes.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    // Reaching the end sets other flags; bad means a read error, where the digest would cover just
    // part of the file.
    if (in.bad())
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return toHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

// The result holds a random salt and both cost settings, so equal passwords give different text
// and verifying needs nothing else. Memory is in bytes.
std::string hashPassword(const std::string& password, unsigned long long ops, size_t memory) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    // The cost comes from the stored hash, so older hashes still verify after the settings change,
    // and a decoy takes equal time only if made with the same settings. A malformed hash counts as
    // no match.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace svc::crypto

namespace svc::crypto {

std::string newUuid() {
    std::string b = randomBytes(16);
    // Puts the version, 4, in the high half of byte 6 (ab becomes 4b) and the variant in the top
    // two bits of byte 8 (ff becomes bf). The other 122 bits stay random.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    const std::string hex = toHex(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4)
           + "-" + hex.substr(20);
}

}  // namespace svc::crypto
