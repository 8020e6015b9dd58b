// The SHA-256 that "hub-download" names for an archive, and /__test/archive, which puts any file
// in place of a product's archive.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sodium.h>

#include <fstream>
#include <random>
#include <set>

using namespace svctest;

namespace {

// Hashes the bytes with libsodium, apart from the server's own digest code. The buffer holds two
// hex digits for each of the 32 digest bytes and the closing null, 65 characters in all, and
// sodium_bin2hex writes lower case, so the result compares directly with a digest named by the
// server.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The type is tested first because get<std::string>() throws on a value that is not a string. The
// length is 64, two digits for each of 32 bytes, and upper-case digits are refused, since
// sha256Hex never makes them.
bool isLowerHexDigest(const json& value) {
    return value.is_string() && value.get<std::string>().size() == 64
           && value.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What hub-download granted and what its address served.
struct Download {
    json grant;
    Reply archive;
};

// Asks for a grant, then fetches the address it names. The checks are EXPECT and not ASSERT
// because gtest's ASSERT macros return without a value, which a function returning a Download
// cannot do. Callers therefore get a Download even after a failure.
Download download(const ServiceProcess& svc, const std::string& token, const std::string& slug) {
    Download d;
    const Reply link = svc.function("hub-download", {{"product", slug}}, token);
    EXPECT_EQ(link.status, 200) << slug << ": " << link.text;
    d.grant = link.body;
    // A refused request may name no address, so the fetch depends on the 200.
    if (link.status == 200)
        d.archive = svc.fetch(link.body["url"]);
    EXPECT_EQ(d.archive.status, 200) << slug;
    return d;
}

// Bytes unlike any archive the server builds: not a ZIP, several reads of the server's digest
// loop long, and of an odd length.
std::string noise(size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of its own statement. The file
// is complete before the path is returned, which lets a caller pass the call straight into a
// request that makes the server read it.
std::string writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

}  // namespace

TEST(ArchiveDigest, HubDownloadNamesTheSha256OfTheServedBytes) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    std::set<std::string> seen;
    for (const char* slug : {"aurora", "ember", "prism"}) {
        const Download d = download(svc, token, slug);
        EXPECT_TRUE(isLowerHexDigest(d.grant["sha256"])) << slug << ": " << d.grant.dump();
        EXPECT_EQ(d.grant["sha256"], sha256Hex(d.archive.text)) << slug;
        // A missing digest goes in as an empty string, so two or more missing ones would fall
        // together and bring the count of distinct digests below 3.
        seen.insert(d.grant.value("sha256", ""));
    }
    EXPECT_EQ(seen.size(), 3u) << "each archive has its own digest";

    // A release builds a new archive, and the digest follows it.
    const std::string before = download(svc, token, "aurora").grant["sha256"];
    // The checks below mean nothing unless the release was made, so a failure here stops the test.
    ASSERT_EQ(svc.post("/__test/release", {{"product", "aurora"}, {"version", "1.5.0"}}).status, 200);
    const Download released = download(svc, token, "aurora");
    EXPECT_EQ(released.grant["version"], "1.5.0");
    EXPECT_EQ(released.grant["sha256"], sha256Hex(released.archive.text));
    EXPECT_NE(released.grant["sha256"], before);
}

TEST(ArchiveDigest, WrongSha256SwitchNamesADigestTheBytesDoNotHave) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    // Taken before the switch is on, to have the true digest and bytes to compare with.
    const Download truth = download(svc, token, "ember");

    svc.setFaults({{"wrong_sha256", true}});
    EXPECT_EQ(svc.get("/__test/faults").body["wrong_sha256"], true);
    const Download lied = download(svc, token, "ember");
    EXPECT_TRUE(isLowerHexDigest(lied.grant["sha256"])) << lied.grant.dump();
    EXPECT_NE(lied.grant["sha256"], sha256Hex(lied.archive.text));
    EXPECT_TRUE(lied.archive.text == truth.archive.text) << "only the named digest changes";

    // An empty set of faults must turn the switch off again: the next grant has to name the true
    // digest.
    svc.setFaults(json::object());
    EXPECT_EQ(download(svc, token, "ember").grant["sha256"], truth.grant["sha256"]);
}

TEST(TestArchive, ServesACopyOfTheGivenFileInPlaceOfTheBuiltOne) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    const std::string dir = makeTempDir();
    const std::string built = download(svc, token, "aurora").grant["sha256"];

    // 24 MiB plus 4099 is 25,169,923 bytes. The same figure must come back in Content-Length and
    // as the size of the body.
    const std::string large = noise((24u << 20) + 4099);
    const Reply placed = svc.post("/__test/archive", {{"product", "aurora"}, {"file", writeFile(dir + "/large.zip", large)}});
    ASSERT_EQ(placed.status, 200) << placed.text;
    // The given file takes over the object name of the built archive, and the version granted
    // below stays 1.4.2: only the content changes.
    EXPECT_EQ(placed.body["object"], "aurora-1.4.2.zip");
    const Download served = download(svc, token, "aurora");
    EXPECT_EQ(served.grant["version"], "1.4.2");
    const auto length = served.archive.headers.find("Content-Length");
    ASSERT_NE(length, served.archive.headers.end());
    EXPECT_EQ(length->second, std::to_string(large.size()));
    EXPECT_EQ(served.archive.text.size(), large.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 25 million
    // bytes.
    EXPECT_TRUE(served.archive.text == large);
    EXPECT_EQ(served.grant["sha256"], sha256Hex(large));
    EXPECT_NE(served.grant["sha256"], built);

    // A second file replaces the first and its digest; "abc" has a published SHA-256 (FIPS 180-2),
    // which checks the server's digest without trusting the test's own.
    const std::string small = writeFile(dir + "/small.zip", "abc");
    ASSERT_EQ(svc.post("/__test/archive", {{"product", "aurora"}, {"file", small}}).status, 200);
    // Overwrites the source once the server has answered. The download must still give "abc",
    // which it would not if the server read the given path again at each request.
    writeFile(small, "changed after the copy");
    const Download again = download(svc, token, "aurora");
    EXPECT_EQ(again.archive.text, "abc");
    EXPECT_EQ(again.grant["sha256"], std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    removeTree(dir);
}

TEST(TestArchive, BadCallsAreRefusedAndChangeNothing) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    const std::string dir = makeTempDir();
    const std::string file = writeFile(dir + "/hostile.zip", "not the built archive");
    const Download before = download(svc, token, "aurora");

    struct Case {
        const char* what;
        std::string body;
        bool withKey;
        int status;
    };
    // Each row spoils one thing in a call that would otherwise be good, so its status can be put
    // down to that one thing. The file exists and the product is known in the row without a key,
    // for example, which leaves the key as the only ground for 403.
    const Case cases[] = {
        {"no API key", json{{"product", "aurora"}, {"file", file}}.dump(), false, 403},
        {"unknown product", json{{"product", "nothing"}, {"file", file}}.dump(), true, 404},
        {"relative path", json{{"product", "aurora"}, {"file", "hostile.zip"}}.dump(), true, 400},
        {"missing file", json{{"product", "aurora"}, {"file", dir + "/none.zip"}}.dump(), true, 400},
        {"a folder", json{{"product", "aurora"}, {"file", dir}}.dump(), true, 400},
        {"no product", json{{"file", file}}.dump(), true, 400},
        {"path not text", json{{"product", "aurora"}, {"file", 7}}.dump(), true, 400},
        {"not JSON", "product=aurora", true, 400},
    };
    for (const auto& c : cases) {
        // Sent as raw text because one body is not JSON at all and so could not go through a
        // helper that takes a json value.
        const Reply r = svc.postRaw("/__test/archive", c.body, "application/json", {}, c.withKey);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        EXPECT_EQ(r.body["ok"], false) << c.what;
    }
    // Fetched again after all the refusals, to show that none of them replaced the archive or its
    // digest.
    const Download after = download(svc, token, "aurora");
    EXPECT_TRUE(after.archive.text == before.archive.text);
    EXPECT_EQ(after.grant["sha256"], before.grant["sha256"]);
    removeTree(dir);
}

// --download-rate sends archives at a link's speed: never faster than the rate, whole and
// unchanged; a rate that is not one is refused at start.
TEST(TestArchive, DownloadsGoAtTheRateGivenAtStart) {
    ServiceProcess svc({"--download-rate", "4M"});
    const std::string token = svc.accessTokenFor(demo);
    const std::string dir = makeTempDir();
    const std::string bytes = noise(2u << 20);
    ASSERT_EQ(svc.post("/__test/archive", {{"product", "aurora"}, {"file", writeFile(dir + "/paced.zip", bytes)}}).status, 200);

    const auto start = std::chrono::steady_clock::now();
    const Download served = download(svc, token, "aurora");
    // The time also covers the request for the grant, which can only lengthen it, so it is fit for
    // a lower bound alone. With 2,097,152 bytes at 4,000,000 a second, less a chunk of 16,384, the
    // bound is about 0.52 s.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(served.archive.text == bytes);
    // The last chunk is sent on time, not waited out: the rate's time less one chunk's.
    EXPECT_GE(took, (static_cast<double>(bytes.size()) - 16384) / 4e6);
    removeTree(dir);

    // A start that the server refuses shows up as a std::runtime_error from the constructor, so no
    // request is needed to see it.
    for (const char* bad : {"fast", "0", "-5M", "10T", "1e13", "M"})
        EXPECT_THROW(ServiceProcess({"--download-rate", bad}), std::runtime_error) << bad;
}
