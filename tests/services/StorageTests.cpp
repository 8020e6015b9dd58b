// Download links from "hub-download" and the storage service that serves the archives.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace svctest;
namespace fs = std::filesystem;

namespace {

// Asks for the product's download link and fetches the archive; returns the archive reply.
Reply downloadArchive(const ServiceProcess& svc, const std::string& token, const std::string& slug, json* grant = nullptr) {
    // The access token goes only into this call. The fetch below gets nothing but the returned
    // url, so that address alone has to be enough to get the archive.
    const Reply link = svc.function("hub-download", {{"product", slug}}, token);
    // ASSERT_EQ cannot be used in a function that returns a value, so a refusal is only recorded
    // here. The caller has to check the status of the reply it gets back.
    EXPECT_EQ(link.status, 200) << link.text;
    if (grant)
        *grant = link.body;
    return link.status == 200 ? svc.fetch(link.body["url"]) : Reply{};
}

// Unpacks with bsdtar, the tool the app uses.
std::string unpack(const std::string& archive) {
    const std::string dir = makeTempDir();
    const std::string zip = dir + "/download.zip";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before bsdtar opens it.
    std::ofstream(zip, std::ios::binary) << archive;
    // bsdtar changes into the -C folder and does not create it. A folder of its own also keeps
    // download.zip apart from the unpacked files.
    fs::create_directory(dir + "/unpacked");
    EXPECT_EQ(run({"/usr/bin/bsdtar", "-x", "-f", zip, "-C", dir + "/unpacked"}), 0);
    // The caller gets the outer folder: it adds "/unpacked" to look inside and passes the folder
    // itself to removeTree when done.
    return dir;
}

}  // namespace

TEST(Storage, DownloadLinkServesARealArchiveOfTheBundles) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    json grant;
    const Reply archive = downloadArchive(svc, token, "aurora", &grant);
    ASSERT_EQ(archive.status, 200);
    EXPECT_EQ(grant["ok"], true);
    EXPECT_EQ(grant["version"], "1.4.2");
    // rfind with position 0 can match only at the very start, so this is a prefix test: 0 for a
    // match, npos otherwise.
    EXPECT_EQ(grant["url"].get<std::string>().rfind(svc.authUrl() + "/storage/", 0), 0u) << grant["url"];
    EXPECT_EQ(archive.headers.find("Content-Length")->second, std::to_string(archive.text.size()));
    // These four bytes open a zip entry. An archive with no entries starts with PK and two other
    // bytes, so this also shows that something was packed.
    EXPECT_EQ(archive.text.substr(0, 4), std::string("PK\x03\x04", 4));

    const std::string dir = unpack(archive.text);
    const std::string lv2 = dir + "/unpacked/Aurora.lv2";
    // Key and value are searched as one string, so a 1.4.2 under some other key would not pass.
    // The newline and tab between them are part of what is expected.
    EXPECT_NE(readFile(lv2 + "/Contents/Info.plist").find("<key>CFBundleShortVersionString</key>\n\t<string>1.4.2</string>"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(lv2 + "/manifest.ttl"));
    EXPECT_NE(readFile(dir + "/unpacked/Aurora.vst3/Contents/Info.plist").find("1.4.2"), std::string::npos);
    EXPECT_NE(readFile(dir + "/unpacked/Aurora.vst3/Contents/Resources/moduleinfo.json").find("\"Version\": \"1.4.2\""),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir + "/unpacked/Aurora.vst3/Contents/x86_64-linux/Aurora.so"));
    removeTree(dir);

    // Some archives keep their bundles one folder down, with spaces in the name.
    const Reply nested = downloadArchive(svc, token, "ember");
    ASSERT_EQ(nested.status, 200);
    const std::string dir2 = unpack(nested.text);
    EXPECT_TRUE(fs::is_directory(dir2 + "/unpacked/Ember Comp/Ember Comp.vst3/Contents"));
    EXPECT_FALSE(fs::exists(dir2 + "/unpacked/Ember Comp/Ember Comp.lv2"));
    removeTree(dir2);
}

TEST(Storage, OnlyTheSignedAddressUnchangedIsServed) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    const std::string aurora = svc.function("hub-download", {{"product", "aurora"}}, token).body["url"];
    const std::string ember = svc.function("hub-download", {{"product", "ember"}}, token).body["url"];
    // query keeps "?token=" and path stops before it, so path(u) + query(u) gives u again. For a
    // url without "?token=", query throws out_of_range and the test fails.
    const auto query = [](const std::string& url) { return url.substr(url.find("?token=")); };
    const auto path = [](const std::string& url) { return url.substr(0, url.find("?token=")); };

    std::string badSignature = aurora;
    // The last character of unpadded base64 can hold unused bits, so changing it might leave the
    // decoded signature the same; the one before it has none. An 'x' becomes 'y' and anything else
    // becomes 'x', so the character really changes.
    badSignature[badSignature.size() - 2] = badSignature[badSignature.size() - 2] == 'x' ? 'y' : 'x';
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"signature changed", badSignature},
        {"token of another object", path(aurora) + query(ember)},
        {"no token", path(aurora)},
        {"empty token", path(aurora) + "?token="},
        {"access token in place of a signature", path(aurora) + "?token=" + token},
    };
    for (const auto& c : cases) {
        const Reply r = svc.fetch(c.url);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_TRUE(r.body["error"].is_string()) << c.what;
        EXPECT_EQ(r.text.find("PK"), std::string::npos) << c.what;
    }
    // The untouched link is fetched last: the refusals above came from the changes made to it, and
    // the failed tries did not use it up.
    EXPECT_EQ(svc.fetch(aurora).status, 200);
}

TEST(Storage, SignedAddressesExpire) {
    ServiceProcess svc({"--download-ttl", "1"});
    const std::string url = svc.function("hub-download", {{"product", "aurora"}}, svc.accessTokenFor(demo)).body["url"];
    // Leaves room for an expiry kept in whole seconds. A link made at 10.9 with a life of 1
    // expires at 12 at the latest, and this wakes at 13.0 or later.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const Reply late = svc.fetch(url);
    EXPECT_EQ(late.status, 400);
    // A changed signature gives 400 too, so the message is what shows that the age of the link was
    // the reason.
    EXPECT_EQ(late.body["message"], "jwt expired");
}

TEST(Storage, DownloadIsRefusedForWhatTheAccountCannotHave) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    struct Case {
        const char* slug;
        int status;
        const char* code;
    };
    // The rows also fix which reason wins: nova is neither owned nor out yet and gets not_owned,
    // so not_available is only for products the account holds, such as tides.
    const Case cases[] = {
        {"halo", 403, "not_owned"},       // on sale, not bought
        {"drift", 403, "not_owned"},      // free but not claimed yet
        {"tides", 409, "not_available"},  // owned, not released
        {"nova", 403, "not_owned"},       // coming soon
        {"nothing", 404, "unknown_product"},
    };
    for (const auto& c : cases) {
        const Reply r = svc.function("hub-download", {{"product", c.slug}}, token);
        EXPECT_EQ(r.status, c.status) << c.slug << ": " << r.text;
        EXPECT_EQ(r.body["ok"], false) << c.slug;
        EXPECT_EQ(r.body["code"], c.code) << c.slug;
        // is_string comes first because get<std::string> throws on any other type, which would end
        // the test before the remaining rows.
        EXPECT_TRUE(r.body["message"].is_string() && !r.body["message"].get<std::string>().empty()) << c.slug;
    }
    // Held through the exclusive tier counts as owned.
    EXPECT_EQ(svc.function("hub-download", {{"product", "prism"}}, token).status, 200);
}

TEST(Storage, ANewReleaseIsServedUnderANewAddress) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    const std::string before = svc.function("hub-download", {{"product", "aurora"}}, token).body["url"];
    ASSERT_EQ(svc.post("/__test/release", {{"product", "aurora"}, {"version", "1.5.0"}}).status, 200);

    // The token from before the release is used again, so the library has to show the new version
    // without a new sign-in.
    EXPECT_EQ(svc.library(token)["aurora"]["version"], "1.5.0");
    json grant;
    const Reply archive = downloadArchive(svc, token, "aurora", &grant);
    EXPECT_EQ(grant["version"], "1.5.0");
    EXPECT_NE(grant["url"], before);
    const std::string dir = unpack(archive.text);
    // The grant could name 1.5.0 while old files are served, so the version is also read from the
    // bundle inside the archive.
    EXPECT_NE(readFile(dir + "/unpacked/Aurora.vst3/Contents/Info.plist").find("<string>1.5.0</string>"), std::string::npos);
    removeTree(dir);
}
