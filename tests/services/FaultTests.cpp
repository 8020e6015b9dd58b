// The switches tests use to make the services misbehave, and the request counters.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace svctest;

namespace {

struct Transfer {
    bool complete = false;      // the client saw the whole body as stated
    std::string statedLength;   // Content-Length header, empty when there was none
    // Counted piece by piece as the body arrives, so it also holds for a transfer that breaks off.
    size_t received = 0;
    std::string body;
};

// The first callback notes the stated length once the headers are in, the second collects the
// body. Both return true to keep the transfer going, and what they gathered stays in the result
// even when the transfer fails.
Transfer download(const ServiceProcess& svc, const std::string& url) {
    Transfer t;
    httplib::Client c(svc.base());
    c.set_read_timeout(10, 0);
    const auto result = c.Get(
        url.substr(svc.base().size()),
        [&](const httplib::Response& r) {
            t.statedLength = r.get_header_value("Content-Length");
            return true;
        },
        [&](const char* data, size_t n) {
            t.received += n;
            t.body.append(data, n);
            return true;
        });
    // A body that ends before its stated length makes the client report an error instead of a
    // response, so a status of 200 in the headers is not enough to count as complete.
    t.complete = static_cast<bool>(result) && result->status == 200;
    return t;
}

// The steady clock never goes back, so a change of the system time during the work cannot distort
// the result.
double secondsFor(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Faults, DownloadsCanBeCutShortOrMisstated) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    // Every transfer asks hub-download for its own URL, so no case depends on whether an earlier
    // one could be used again.
    auto freshUrl = [&] { return svc.function("hub-download", {{"product", "aurora"}}, token).body["url"].get<std::string>(); };

    const Transfer normal = download(svc, freshUrl());
    ASSERT_TRUE(normal.complete);
    const size_t size = normal.received;
    // The body has to be clearly longer than the 1000 bytes used below, or the cut would not fall
    // inside it.
    ASSERT_GT(size, 3000u);
    EXPECT_EQ(normal.statedLength, std::to_string(size));

    // The headers still promise the full size while the connection ends after 1000 bytes, which is
    // how the client can tell that something is missing.
    svc.setFaults({{"cut_after_bytes", 1000}});
    const Transfer cut = download(svc, freshUrl());
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.statedLength, std::to_string(size));
    EXPECT_EQ(cut.received, 1000u);

    // Each setFaults call replaces the earlier settings: the whole body arrives again here, so the
    // cut is gone. The client has all of it but was promised 500 bytes more, and the transfer
    // counts as failed.
    svc.setFaults({{"length_delta", 500}});
    const Transfer longer = download(svc, freshUrl());
    EXPECT_FALSE(longer.complete);
    EXPECT_EQ(longer.statedLength, std::to_string(size + 500));
    EXPECT_EQ(longer.received, size);

    // A chunked reply marks its own end and states no length, so the client can finish properly
    // but has no size to compare with. The body must match the normal one byte for byte.
    svc.setFaults({{"chunked_downloads", true}});
    const Transfer chunked = download(svc, freshUrl());
    EXPECT_TRUE(chunked.complete);
    EXPECT_TRUE(chunked.statedLength.empty());
    EXPECT_EQ(chunked.body, normal.body);

    svc.setFaults(json::object());
    EXPECT_TRUE(download(svc, freshUrl()).complete);
}

TEST(Faults, SlowRepliesAndSlowDownloads) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    // The delay applies only to the matching address. The sign-in below has to stay under the same
    // 0.6 s to show that other requests are not held up.
    svc.setFaults({{"delay_ms", 600}, {"delay_match", "/site/.netlify/functions/hub-library"}});
    EXPECT_GE(secondsFor([&] { EXPECT_EQ(svc.function("hub-library", token).status, 200); }), 0.6);
    EXPECT_LT(secondsFor([&] { EXPECT_EQ(svc.signIn(demo).status, 200); }), 0.6);

    // The URL is fetched outside the timed work, so the measured time covers the download alone.
    const std::string url = svc.function("hub-download", {{"product", "ember"}}, token).body["url"];
    svc.setFaults({{"chunk_delay_ms", 150}});
    Transfer t;
    const double took = secondsFor([&] { t = download(svc, url); });
    EXPECT_TRUE(t.complete);
    // One pause of 150 ms is enough to reach this bound, so the test does not depend on how many
    // pieces the server sends.
    EXPECT_GE(took, 0.15);
}

TEST(Faults, CannedFailuresOnAChosenAddress) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    // The innermost braces are the name and value pairs of one rule, and the pair of braces around
    // them makes the array that "rules" has to be.
    svc.setFaults({{"rules", {{{"match", "/site/.netlify/functions/hub-library"}, {"status", 503}, {"times", 1}}}}});
    const Reply failed = svc.function("hub-library", token);
    EXPECT_EQ(failed.status, 503);
    EXPECT_TRUE(failed.body.is_null()) << "the canned body is not JSON";
    EXPECT_EQ(svc.function("hub-library", token).status, 200) << "only once";

    // A rule can tell the two grants of the token endpoint apart, and send any body.
    const std::string refreshToken = svc.signIn(demo).body["refresh_token"];
    // The match includes the query string. The password grant uses the same path with another
    // grant_type, so the sign-in below still reaches the real endpoint.
    svc.setFaults({{"rules", {{{"match", "/auth/auth/v1/token?grant_type=refresh_token"}, {"status", 200}, {"body", "<html>ok?</html>"}}}}});
    const Reply odd = svc.refresh(refreshToken);
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.text, "<html>ok?</html>");
    EXPECT_EQ(svc.signIn(demo).status, 200);
    svc.setFaults(json::object());
    EXPECT_EQ(svc.refresh(refreshToken).status, 200) << "the canned reply did not use the token";
}

TEST(Faults, CountersTellWhatArrived) {
    ServiceProcess svc;
    const Reply s = svc.signIn(demo);
    ASSERT_EQ(s.status, 200);
    ASSERT_EQ(svc.refresh(s.body["refresh_token"]).status, 200);
    // Only the arrival matters here, so the reply is not looked at.
    svc.function("hub-library", s.body["access_token"].get<std::string>());
    json counts = svc.stats();
    EXPECT_EQ(counts["token_password"], 1);
    EXPECT_EQ(counts["token_refresh"], 1);
    EXPECT_EQ(counts["hub-library"], 1);
    // An endpoint that was not called has no entry at all, rather than a zero.
    EXPECT_FALSE(counts.contains("hub-download"));

    ASSERT_EQ(svc.post("/__test/reset", json::object()).status, 200);
    // Asking for the counters is not counted itself, or the object could not be empty here.
    EXPECT_TRUE(svc.stats().empty());
}

TEST(Faults, SwitchesNeedTheKeyAndValidSettings) {
    ServiceProcess svc;
    EXPECT_EQ(svc.post("/__test/faults", {{"delay_ms", 10}}, {}, false).status, 403);
    EXPECT_EQ(svc.get("/__test/stats", {}, false).status, 403);
    // One bad setting at a time: a negative delay, an unknown name, rules that are not a list, a
    // rule without a match, a status out of range, and a number for wrong_sha256.
    for (const json& bad : {json{{"delay_ms", -1}}, json{{"surprise", 1}}, json{{"rules", "all"}},
                            json{{"rules", {{{"status", 500}}}}}, json{{"rules", {{{"match", "/"}, {"status", 700}}}}},
                            json{{"wrong_sha256", 1}}}) {
        const Reply r = svc.post("/__test/faults", bad);
        EXPECT_EQ(r.status, 400) << bad.dump();
        EXPECT_EQ(r.body["code"], "bad_faults") << bad.dump();
    }
    EXPECT_EQ(svc.get("/__test/faults").body["delay_ms"], 0) << "a refused setting changes nothing";
}

TEST(Faults, StartupFlagSetsThemToo) {
    ServiceProcess svc({"--faults", R"({"rules":[{"match":"/site/.netlify/functions/hub-claim","status":500}]})"});
    EXPECT_EQ(svc.function("hub-claim", {{"product", "drift"}}, svc.accessTokenFor(plain)).status, 500);
    // A server that refuses its flags never prints the line with its port, and the constructor
    // throws when that line fails to come.
    EXPECT_THROW(ServiceProcess({"--faults", "{\"delay_ms\":\"x\"}"}), std::runtime_error);
}

TEST(Faults, RedirectsAndRepliesWithoutEnd) {
    ServiceProcess svc;
    // All three rules are in force together, each for its own address, so one call to setFaults
    // serves the whole test.
    svc.setFaults({{"rules", {{{"match", "/auth/auth/v1/token"}, {"status", 307}, {"location", "http://127.0.0.1:1/elsewhere"}, {"body", ""}},
                              {{"match", "/site/.netlify/functions/hub-library"}, {"status", 200}, {"body", std::string(4096, ' ')}, {"forever", true}},
                              {{"match", "/site/.netlify/functions/hub-claim"}, {"status", 200}, {"body", std::string(100, ' ')}, {"forever", true}, {"pause_ms", 200}}}}});

    const Reply moved = svc.signIn(demo);
    // The client does not follow redirects unless told to, so the 307 itself comes back and the
    // other address is not contacted.
    EXPECT_EQ(moved.status, 307);
    const auto location = moved.headers.find("Location");
    ASSERT_NE(location, moved.headers.end());
    EXPECT_EQ(location->second, "http://127.0.0.1:1/elsewhere");

    // The client decides when it has had enough; the server goes on until then.
    auto receive = [&](const std::string& path, size_t enough) {
        httplib::Client c(svc.base());
        size_t received = 0;
        // Returning false makes the client drop the connection, the only way out of a reply that
        // has no end. The result is the number of bytes, since such a request never finishes
        // normally.
        c.Get(path, {{"apikey", anonKey}}, [&](const char*, size_t n) { received += n; return received < enough; });
        return received;
    };
    // 4 MiB is 1024 times the 4096-byte body, so the server must have repeated it many times over.
    EXPECT_GE(receive("/site/.netlify/functions/hub-library", 4u << 20), 4u << 20);
    const double took = secondsFor([&] { EXPECT_GE(receive("/site/.netlify/functions/hub-claim", 500), 500u); });
    // Reaching 500 bytes takes five pieces with four pauses between them, and 4 x 200 ms gives the
    // 0.8 s.
    EXPECT_GE(took, 0.8) << "five pieces of 100 bytes, 200 ms apart";

    for (const json& bad : {json{{"rules", {{{"match", "/"}, {"forever", true}, {"body", ""}}}}},
                            json{{"rules", {{{"match", "/"}, {"location", 3}}}}}, json{{"rules", {{{"match", "/"}, {"pause_ms", -1}}}}}})
        EXPECT_EQ(svc.post("/__test/faults", bad).status, 400) << bad.dump();
}
