/*
 * Keeps the Hub release on offer, with its archive copied into a folder and signed with Ed25519,
 * and writes the feed that announces it. The key pair is derived from the seed once, at
 * construction. HubReleases::publish does its slow file work without the lock and takes it only to
 * replace the list entry, so readers are not held up by a large archive. Lookups and the feed work
 * on copies taken under that lock.
 */
#include "HubReleases.h"

#include "Http.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace svc {
namespace {

std::string base64(const unsigned char* bytes, size_t size) {
    // The library's length includes the terminating zero, which the resize below cuts off again:
    // 32 bytes need 45 characters here and end as 44.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Double quotes are escaped because the feed puts values into double-quoted attributes;
// apostrophes can stay as they are there.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> decodeUpdateSeed(const std::string& text) {
    std::string trimmed = text;
    // For text of white space alone this erases everything. The next search then finds nothing,
    // and npos + 1 wraps to 0, so the second erase is harmless.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    unsigned char seed[crypto_sign_SEEDBYTES];
    size_t length = 0;
    // Accepts exactly one seed's worth of bytes: longer data does not fit the buffer and fails to
    // decode, and shorter data fails the length comparison.
    if (sodium_base642bin(seed, sizeof seed, trimmed.c_str(), trimmed.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 || length != sizeof seed)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(seed), sizeof seed);
}

std::optional<std::string> readUpdateSeed(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return decodeUpdateSeed(text.str());
}

HubReleases::HubReleases(std::filesystem::path f, const std::string& seed) : folder(std::move(f)) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // The derivation is deterministic: the same seed gives the same key pair, so clients can keep
    // one public key across restarts.
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
    publicKey.assign(reinterpret_cast<const char*>(pk), sizeof pk);
    secretKey.assign(reinterpret_cast<const char*>(sk), sizeof sk);
    // Wipes the stack copy; the member keeps the key for later signing.
    sodium_memzero(sk, sizeof sk);
}

std::string HubReleases::publicKeyBase64() const {
    return base64(reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size());
}

std::string HubReleases::signatureOf(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::error_code ec;
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(file, ec)), '\0');
    if (ec || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return {};
    unsigned char signature[crypto_sign_BYTES];
    // The signature covers the file's bytes in a single call, which is why the whole archive is
    // held in memory. The 64 signature bytes become 88 characters of base64.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.data()));
    return base64(signature, sizeof signature);
}

// Copies, signs and measures first and changes the list last, so a failed copy or rename leaves
// the previous release announced.
bool HubReleases::publish(Release release, const std::filesystem::path& source) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        return false;
    std::filesystem::create_directories(folder, ec);
    release.file = folder / release.objectName;
    // The copy is written under a temporary name in the same folder and then renamed, so the final
    // name does not show a half-written archive.
    const auto partial = folder / (release.objectName + ".partial");
    if (!std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing, ec))
        return false;
    std::filesystem::rename(partial, release.file, ec);
    if (ec)
        return false;
    // A given signature stands as it is: signing a large archive only to discard the result
    // made publishing it slow.
    if (release.signature.empty())
        release.signature = signatureOf(release.file);
    // Only a negative length asks for measuring. Zero or more is announced as given, even when it
    // differs from the file, which lets a test state a wrong size.
    if (release.length < 0)
        release.length = static_cast<long long>(std::filesystem::file_size(release.file));
    std::lock_guard<std::mutex> hold(lock);
    // Replaces the whole list with one entry. The archive of an earlier release stays on disk
    // under its own name; clear leaves files alone too.
    list.assign(1, release);
    return true;
}

void HubReleases::clear() {
    std::lock_guard<std::mutex> hold(lock);
    list.clear();
}

std::vector<HubReleases::Release> HubReleases::releases() {
    std::lock_guard<std::mutex> hold(lock);
    return list;
}

// Looks in the list, not in the folder, so an archive left over from an earlier release is not
// found.
std::optional<HubReleases::Release> HubReleases::find(const std::string& objectName) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& release : list)
        if (release.objectName == objectName)
            return release;
    return std::nullopt;
}

std::string HubReleases::feed(const std::string& downloadBase) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel>\n<title>Pelko Hub</title>\n<language>en</language>\n";
    // The call returns a copy and has let go of the lock by the time the loop runs. Holding the
    // lock around it would deadlock, since std::mutex cannot be taken twice by one thread. An
    // empty list gives a channel without items.
    for (const auto& r : releases()) {
        // HTML in the notes is escaped and travels as text: <b> is sent as &lt;b&gt;, and the feed
        // reader turns it back into markup.
        xml << "<item>\n"
            << "<title>Pelko Hub " << xmlEscape(r.shortVersion) << "</title>\n"
            << "<sparkle:version>" << xmlEscape(r.version) << "</sparkle:version>\n"
            << "<sparkle:shortVersionString>" << xmlEscape(r.shortVersion) << "</sparkle:shortVersionString>\n"
            << "<description>" << xmlEscape(r.notes) << "</description>\n"
            << "<enclosure url=\"" << xmlEscape(downloadBase + r.objectName) << "\" length=\"" << r.length
            << "\" type=\"application/gzip\" sparkle:edSignature=\"" << xmlEscape(r.signature) << "\"/>\n"
            << "</item>\n";
    }
    xml << "</channel>\n</rss>\n";
    return xml.str();
}

}  // namespace svc
