// Buying: "hub-checkout" hands out a checkout page whose Pay button completes the purchase.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

using namespace svctest;

namespace {

// The form's target on the checkout page.
std::string payAction(const std::string& html) {
    // The match copies out what stands between the quotes after action=, and a page without such a
    // form gives an empty string. The pattern fixes the order of the attributes, so method has to
    // come before action in the page.
    std::smatch m;
    return std::regex_search(html, m, std::regex("<form method=\"post\" action=\"([^\"]+)\"")) ? m[1].str() : std::string();
}

}  // namespace

TEST(Checkout, PayingMakesTheProductOwned) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(plain);
    const Reply started = svc.function("hub-checkout", {{"product", "halo"}}, token);
    ASSERT_EQ(started.status, 200) << started.text;
    EXPECT_EQ(started.body["ok"], true);
    const std::string url = started.body["url"];
    // Searching backwards from position 0 can only match at 0, so this asks whether the URL starts
    // with the checkout prefix.
    ASSERT_EQ(url.rfind(svc.checkoutPrefix(), 0), 0u) << url;

    const Reply page = svc.fetch(url);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.text.find("Halo"), std::string::npos);
    // The pound sign is written as its two UTF-8 bytes. The literal is split after it because a
    // hex escape swallows every hex digit that follows, and the 39 would become part of it.
    EXPECT_NE(page.text.find("Pay \xC2\xA3" "39"), std::string::npos);
    const std::string action = payAction(page.text);
    ASSERT_FALSE(action.empty()) << page.text;

    // Opening the page buys nothing.
    EXPECT_EQ(svc.library(token)["halo"]["state"], "buy");

    // The form's target is an absolute URL beginning with base(), while postRaw wants a path, so
    // the base is cut off the front. Neither key nor bearer token is sent: the address alone has
    // to be enough to pay.
    const Reply paid = svc.postRaw(action.substr(svc.base().size()), "", "application/x-www-form-urlencoded", {}, false);
    EXPECT_EQ(paid.status, 200);
    EXPECT_NE(paid.text.find("pelkohub://plugin/halo"), std::string::npos);
    EXPECT_EQ(svc.library(token)["halo"]["state"], "owned");
    EXPECT_EQ(svc.function("hub-download", {{"product", "halo"}}, token).status, 200);

    // Paying again is harmless, and a new checkout for it is refused as already owned.
    EXPECT_EQ(svc.postRaw(action.substr(svc.base().size()), "", "application/x-www-form-urlencoded", {}, false).status, 200);
    const Reply again = svc.function("hub-checkout", {{"product", "halo"}}, token);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["code"], "already_owned");
    // Both POSTs to the pay address count, the repeated one included, although only the first
    // changed what the account owns.
    EXPECT_EQ(svc.stats()["checkout_pay"], 2);
}

TEST(Checkout, RefusesWhatCannotBeBought) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    struct Case {
        const char* slug;
        int status;
        const char* code;
    };
    // The demo account already holds aurora, drift costs nothing and nova is not out yet. Known
    // products are refused with 409 and a code giving the reason, a slug outside the catalogue
    // with 404.
    const Case cases[] = {{"aurora", 409, "already_owned"}, {"drift", 409, "free"}, {"nova", 409, "not_on_sale"},
                          {"nope", 404, "unknown_product"}};
    for (const auto& c : cases) {
        const Reply r = svc.function("hub-checkout", {{"product", c.slug}}, token);
        EXPECT_EQ(r.status, c.status) << c.slug;
        EXPECT_EQ(r.body["ok"], false) << c.slug;
        EXPECT_EQ(r.body["code"], c.code) << c.slug;
        EXPECT_FALSE(r.body.contains("url")) << c.slug;
    }
    // A product held through the tier can still be bought outright, and then loses its pass mark.
    const Reply pass = svc.function("hub-checkout", {{"product", "prism"}}, token);
    ASSERT_EQ(pass.status, 200);
    const std::string action = payAction(svc.fetch(pass.body["url"]).text);
    ASSERT_EQ(svc.postRaw(action.substr(svc.base().size()), "", "application/x-www-form-urlencoded", {}, false).status, 200);
    // The state was "owned" before the purchase too, through the tier, so only the missing
    // "access" entry shows that something changed.
    const json prism = svc.library(token)["prism"];
    EXPECT_EQ(prism["state"], "owned");
    EXPECT_FALSE(prism.contains("access"));
}

TEST(Checkout, UnknownAndExpiredSessions) {
    ServiceProcess svc({"--checkout-ttl", "1"});
    EXPECT_EQ(svc.get("/checkout/doesnotexist").status, 404);
    EXPECT_EQ(svc.postRaw("/checkout/doesnotexist/pay", "", "application/x-www-form-urlencoded").status, 404);

    const std::string token = svc.accessTokenFor(plain);
    const std::string url = svc.function("hub-checkout", {{"product", "grain"}}, token).body["url"];
    // The wait of 2.1 s outlasts the lifetime of 1 given at start by a wide margin. An expired
    // session then answers 410, unlike the 404 for one that never existed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(svc.fetch(url).status, 410);
    // The pay address is put together by hand, since an expired page offers no form to read it
    // from.
    EXPECT_EQ(svc.postRaw(url.substr(svc.base().size()) + "/pay", "", "application/x-www-form-urlencoded").status, 410);
    EXPECT_EQ(svc.library(token)["grain"]["state"], "buy");
}
