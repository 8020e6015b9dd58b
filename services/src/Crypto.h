#pragma once
#include <filesystem>
#include <optional>
#include <string>

// Thin wrappers over libsodium for the few primitives the services need.
namespace svc::crypto {

bool init();
std::string randomBytes(size_t count);
std::string randomToken(size_t bytes);            // URL-safe text of `bytes` random bytes
std::string toBase64Url(const std::string& bytes);
std::optional<std::string> fromBase64Url(const std::string& text);
std::string toHex(const std::string& bytes);
std::string tokenDigest(const std::string& token); // hex BLAKE2b; tokens are stored only as digests
std::string hmacSha256(const std::string& key, const std::string& message);
bool equalInConstantTime(const std::string& a, const std::string& b);
// Lower-case hex SHA-256 of a file's bytes, read in pieces; nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path);

// argon2id password hashes in the usual "$argon2id$v=19$..." text form.
std::string hashPassword(const std::string& password, unsigned long long ops, size_t memory);
bool verifyPassword(const std::string& hash, const std::string& password);

}  // namespace svc::crypto

namespace svc::crypto {
std::string newUuid();  // random (version 4) UUID text
}
