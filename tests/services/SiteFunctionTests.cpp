// The site's functions: the library reply, claiming free plug-ins, and refusals of bad calls.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace svctest;

TEST(Library, DemoAccountSeesEveryKindOfProduct) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    const Reply r = svc.function("hub-library", token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["account"]["email"], demo);
    EXPECT_EQ(r.body["account"]["badge"], "exclusive");
    EXPECT_TRUE(r.body["account"]["pass_until"].is_string());

    struct Expect {
        const char* slug;
        const char* state;
        bool installable;
        bool pass;
        bool comingSoon;
    };
    // prism is held through the tier and carries the pass mark. tides is owned but not out, so it
    // is marked as coming and cannot be installed, while nova is neither held nor out and has the
    // state "soon".
    const Expect table[] = {
        {"aurora", "owned", true, false, false}, {"ember", "owned", true, false, false},
        {"drift", "free", true, false, false},   {"halo", "buy", true, false, false},
        {"prism", "owned", true, true, false},   {"grain", "buy", true, false, false},
        {"tides", "owned", false, false, true},  {"nova", "soon", false, false, false},
    };
    const json plugins = svc.library(token);
    // With the sizes equal, a product missing from the table is noticed as well as one missing
    // from the reply.
    ASSERT_EQ(plugins.size(), std::size(table));
    for (const auto& e : table) {
        const json& p = plugins[e.slug];
        EXPECT_EQ(p["state"], e.state) << e.slug;
        EXPECT_EQ(p["installable"], e.installable) << e.slug;
        // The optional entries get a default here, so a product without "access" counts as having
        // no pass and one without "coming_soon" as released.
        EXPECT_EQ(p.value("access", "") == "pass", e.pass) << e.slug;
        EXPECT_EQ(p.value("coming_soon", false), e.comingSoon) << e.slug;
        EXPECT_TRUE(p["title"].is_string() && p["bundle"].is_string() && p["price_gbp"].is_number()) << e.slug;
    }
    EXPECT_EQ(plugins["ember"]["bundle"], "Ember Comp");
    // A price with a fraction shows that amounts are not cut to whole pounds.
    EXPECT_EQ(plugins["grain"]["price_gbp"], 24.5);

    const json& news = r.body["news"];
    // Two entries are the least that gives the loop a pair to compare.
    ASSERT_GE(news.size(), 2u);
    // The dates are compared as text, which follows time only while they are written year first
    // with a fixed width. Entries of the same date may stand in either order.
    for (size_t i = 1; i < news.size(); ++i)
        EXPECT_GE(news[i - 1]["date"].get<std::string>(), news[i]["date"].get<std::string>()) << "newest first";
    // A news entry may do without a link, but one that is there must lead to this server's own
    // site pages.
    for (const auto& n : news)
        if (n.contains("url"))
            EXPECT_EQ(n["url"].get<std::string>().rfind(svc.siteUrl() + "/", 0), 0u) << n["url"];
}

TEST(Library, TiersChangeWhatIsHeld) {
    ServiceProcess svc;
    const json ownerLib = svc.library(svc.accessTokenFor(owner));
    // The owner holds the whole catalogue outright, so no entry may carry the "access" mark that a
    // product held through a tier has.
    for (const auto& [slug, p] : ownerLib.items()) {
        EXPECT_EQ(p["state"], "owned") << slug;
        EXPECT_FALSE(p.contains("access")) << slug;
    }
    // Being owned does not make a product released: nova still counts as coming soon.
    EXPECT_EQ(ownerLib["nova"]["coming_soon"], true);

    const std::string plainToken = svc.accessTokenFor(plain);
    const Reply plainReply = svc.function("hub-library", plainToken);
    EXPECT_TRUE(plainReply.body["account"]["badge"].is_null());
    const json plainLib = svc.library(plainToken);
    // These three are owned in the demo account's library. Without its tier and purchases, prism
    // and aurora are for sale, and tides, which is not out, is "soon" rather than "buy".
    EXPECT_EQ(plainLib["prism"]["state"], "buy");
    EXPECT_EQ(plainLib["aurora"]["state"], "buy");
    EXPECT_EQ(plainLib["tides"]["state"], "soon");
}

TEST(Claim, FreeProductBecomesTheAccountsAndDownloadable) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(plain);
    // The refusal before the claim is what proves that the download further down works because of
    // it.
    ASSERT_EQ(svc.function("hub-download", {{"product", "drift"}}, token).status, 403);

    const Reply claimed = svc.function("hub-claim", {{"product", "drift"}}, token);
    ASSERT_EQ(claimed.status, 200) << claimed.text;
    EXPECT_EQ(claimed.body["ok"], true);
    EXPECT_EQ(svc.library(token)["drift"]["state"], "owned");
    EXPECT_EQ(svc.function("hub-download", {{"product", "drift"}}, token).status, 200);
    // Claiming again is harmless.
    EXPECT_EQ(svc.function("hub-claim", {{"product", "drift"}}, token).body["ok"], true);
    // Another account is unaffected.
    EXPECT_EQ(svc.library(svc.accessTokenFor(demo))["drift"]["state"], "free");
}

TEST(Claim, OnlyFreeReleasedProductsCanBeClaimed) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(plain);
    struct Case {
        const char* slug;
        int status;
        const char* code;
    };
    // halo costs money, nova is not out and zzz is not in the catalogue. As at the checkout, 409
    // means a known product in the wrong state and 404 an unknown one.
    const Case cases[] = {{"halo", 409, "not_free"}, {"nova", 409, "not_on_sale"}, {"zzz", 404, "unknown_product"}};
    for (const auto& c : cases) {
        const Reply r = svc.function("hub-claim", {{"product", c.slug}}, token);
        EXPECT_EQ(r.status, c.status) << c.slug;
        EXPECT_EQ(r.body["ok"], false) << c.slug;
        EXPECT_EQ(r.body["code"], c.code) << c.slug;
    }
    // A refused claim must leave nothing behind, so halo is still for sale.
    EXPECT_EQ(svc.library(token)["halo"]["state"], "buy");
}

TEST(SiteFunctions, BadCallsGetA4xxWithTheErrorShape) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    struct Case {
        const char* what;
        std::string function;
        std::string body;
        int status;
    };
    // The huge body is well-formed JSON, so only its size can be the reason for the 413. The other
    // bodies sent to existing functions that take a POST fail on their form or on the product
    // entry.
    const Case cases[] = {
        {"not JSON", "hub-claim", "product=drift", 400},
        {"cut-off JSON", "hub-download", "{\"product\":", 400},
        {"array", "hub-checkout", "[\"halo\"]", 400},
        {"no product", "hub-claim", "{}", 400},
        {"product not text", "hub-download", "{\"product\":5}", 400},
        {"empty product", "hub-checkout", "{\"product\":\"\"}", 400},
        {"POST to the library", "hub-library", "{}", 405},
        {"unknown function", "hub-nothing", "{}", 404},
        {"huge body", "hub-claim", "{\"product\":\"" + std::string(100000, 'a') + "\"}", 413},
    };
    for (const auto& c : cases) {
        // The bodies go out raw, because post() would turn them into valid JSON. The content type
        // always claims JSON, so the server has to find out from the body itself.
        const Reply r = svc.postRaw("/site/.netlify/functions/" + c.function, c.body, "application/json", token);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        // Every refusal has the same three entries, so a client can read the code and message
        // without knowing which check failed.
        EXPECT_EQ(r.body["ok"], false) << c.what;
        EXPECT_TRUE(r.body["code"].is_string()) << c.what;
        EXPECT_TRUE(r.body["message"].is_string()) << c.what;
    }
    // The reverse of the POST to the library: a function that takes a POST refuses a GET with the
    // same status.
    EXPECT_EQ(svc.get("/site/.netlify/functions/hub-claim", token).status, 405);
    EXPECT_EQ(svc.function("hub-library", token).status, 200);  // still serving
}

TEST(SiteFunctions, NeedTheApiKeyAndAToken) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    // The token is valid here, so the missing key alone causes the 403.
    const Reply noKey = svc.get("/site/.netlify/functions/hub-library", token, false);
    EXPECT_EQ(noKey.status, 403);
    EXPECT_EQ(noKey.body["code"], "bad_api_key");
    for (const char* f : {"hub-checkout", "hub-download", "hub-claim"}) {
        // The empty token leaves the Authorization header out while the key is still sent, so
        // these calls get past the key check and fail on the token with 401.
        const Reply r = svc.function(f, {{"product", "drift"}}, "");
        EXPECT_EQ(r.status, 401) << f;
        EXPECT_EQ(r.body["ok"], false) << f;
    }
    // Three is one for each call without a token. The call without the key is not counted under
    // this name.
    EXPECT_EQ(svc.stats()["unauthorized"], 3);
}

TEST(SitePages, ServeHtml) {
    ServiceProcess svc;
    for (const char* page : {"/account.html", "/store.html", "/radio.html", "/hub.html", "/"}) {
        const Reply r = svc.get(std::string("/site") + page, {}, false);
        EXPECT_EQ(r.status, 200) << page;
        // Only the start of the type is compared, which leaves room for a charset after it.
        EXPECT_EQ(r.headers.find("Content-Type")->second.rfind("text/html", 0), 0u) << page;
    }
    EXPECT_NE(svc.get("/site/store.html").text.find("id=\"halo\""), std::string::npos);
    EXPECT_EQ(svc.get("/site/art/aurora.svg").headers.find("Content-Type")->second, "image/svg+xml");
    EXPECT_EQ(svc.get("/site/nothing.html").status, 404);

    // The bare host leads to the site's pages.
    const Reply bare = svc.get("/hub.html", {}, false);
    // The client does not follow redirects by default, so the 302 and its target can be checked
    // directly.
    EXPECT_EQ(bare.status, 302);
    EXPECT_EQ(bare.headers.find("Location")->second, "/site/hub.html");
}

TEST(SiteFunctions, ManyCallersAtOnceAllGetAnswers) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(plain);
    constexpr int threads = 8;
    constexpr int callsEach = 10;
    // The workers only count their good answers, and the total is checked after all of them have
    // been joined.
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, because the loop changes it while the thread is already running.
        workers.emplace_back([&, t] {
            for (int i = 0; i < callsEach; ++i) {
                // Adding t shifts the pattern from thread to thread, so claims and library calls
                // overlap. Thread 0 claims in rounds 0, 3, 6 and 9, thread 1 in rounds 2, 5 and 8.
                const bool claim = (i + t) % 3 == 0;
                const Reply r = claim ? svc.function("hub-claim", {{"product", "drift"}}, token)
                                      : svc.function("hub-library", token);
                if (r.status == 200 && r.body["ok"] == true)
                    ++good;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // 8 threads with 10 calls each make 80 good answers. All claims are for the same product and
    // account, so the repeated ones must succeed too.
    EXPECT_EQ(good.load(), threads * callsEach);
    EXPECT_EQ(svc.library(token)["drift"]["state"], "owned");
}

TEST(Store, PurchasesAndSessionsOutliveARestart) {
    const std::string dir = makeTempDir();
    const std::string db = dir + "/services.sqlite";
    std::string refreshToken;
    {
        // The inner block ends this server before the next one opens the same database file, since
        // the destructor waits until the process is gone.
        ServiceProcess first({"--db", db});
        const Reply s = first.signIn(plain);
        ASSERT_EQ(s.status, 200);
        refreshToken = s.body["refresh_token"];
        ASSERT_EQ(first.function("hub-claim", {{"product", "drift"}}, s.body["access_token"]).status, 200);
    }
    {
        ServiceProcess second({"--db", db});
        // The token was issued by the first process, so the second can accept it only if the
        // session was kept in the database.
        const Reply renewed = second.refresh(refreshToken);
        ASSERT_EQ(renewed.status, 200) << renewed.text;
        const json lib = second.library(renewed.body["access_token"]);
        EXPECT_EQ(lib["drift"]["state"], "owned");
        // Eight is the number of products in a fresh catalogue, so the second start neither added
        // nor lost any.
        EXPECT_EQ(lib.size(), 8u) << "the catalogue is seeded once";
    }
    // By now both servers have stopped, so nothing uses the database file any more.
    removeTree(dir);
}
