#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace svc {

// Releases of the Hub app itself, announced in an appcast-style RSS feed whose items carry the
// archive's length and an Ed25519 signature of its bytes. The services sign with a secret key of
// their own (a fixed test key unless --update-key-file names another), so tests can check the
// app's verification against the real thing and against deliberately broken items.
// Threads: every method may be called from any of the server's threads.
class HubReleases {
public:
    struct Release {
        std::string version;        // the build's version, compared by the app
        std::string shortVersion;   // the version shown to people
        std::string notes;          // release notes, plain text or simple HTML
        std::string objectName;     // the archive's name under the download address
        std::filesystem::path file;
        long long length = 0;       // as stated in the feed
        std::string signature;      // base64 Ed25519 signature as stated in the feed
    };

    // `seed`: the 32-byte Ed25519 seed the key pair is made from.
    HubReleases(std::filesystem::path folder, const std::string& seed);

    std::string publicKeyBase64() const;
    // Copies `source` into the folder and makes it the one release in the feed, signed and
    // measured. False when the source cannot be read.
    bool publish(Release release, const std::filesystem::path& source);
    void clear();
    std::vector<Release> releases();
    std::optional<Release> find(const std::string& objectName);

    // The feed for `downloadBase` (the address archives are served under, ending in "/").
    std::string feed(const std::string& downloadBase);

    std::string signatureOf(const std::filesystem::path& file) const;  // base64; empty on failure

private:
    std::filesystem::path folder;
    std::string secretKey;   // libsodium's 64-byte form
    std::string publicKey;
    std::mutex lock;
    std::vector<Release> list;
};

// Reads the seed from a file holding its base64 text (surrounding white space ignored).
std::optional<std::string> readUpdateSeed(const std::filesystem::path& file);
std::optional<std::string> decodeUpdateSeed(const std::string& base64);

}  // namespace svc
