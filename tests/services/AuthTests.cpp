// The account service: sign-in, refresh rotation, sign-out and the access tokens it hands out.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace svctest;

namespace {

// Uses the system clock, not the steady one, because expires_at is compared with it as a count of
// seconds since the epoch.
long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(AuthSignIn, SuccessReplyHasTheSessionShape) {
    // The lifetime is set here so that the 900 expected below does not hang on the server's
    // default.
    ServiceProcess svc({"--access-ttl", "900"});
    const Reply r = svc.signIn("  Demo@Pelko.TEST ");  // addresses are matched trimmed, ignoring case
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["token_type"], "bearer");
    EXPECT_EQ(r.body["expires_in"], 900);
    // The clock is read after the reply has come, and both sides are whole seconds, so a gap of up
    // to 5 s is allowed.
    EXPECT_NEAR(r.body["expires_at"].get<long long>(), nowSeconds() + 900, 5);
    EXPECT_FALSE(r.body["access_token"].get<std::string>().empty());
    EXPECT_FALSE(r.body["refresh_token"].get<std::string>().empty());
    // The reply gives the account's own address, not the padded, mixed-case text that was typed.
    EXPECT_EQ(r.body["user"]["email"], demo);
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(r.body["user"]["id"].get<std::string>().size(), 36u);

    // A second sign-in is a separate session with different tokens.
    const Reply again = svc.signIn(demo);
    ASSERT_EQ(again.status, 200);
    EXPECT_NE(again.body["refresh_token"], r.body["refresh_token"]);
    EXPECT_NE(again.body["access_token"], r.body["access_token"]);
}

TEST(AuthSignIn, RefusalsCarryTheServiceErrorCodes) {
    ServiceProcess svc;
    struct Case {
        const char* what;
        json body;
        int status;
        const char* errorCode;
    };
    // A wrong password and an unknown account share one code, so the reply does not tell whether
    // an account exists. The unconfirmed account is tried with its right password, which is what
    // earns it a code of its own. The row with an extra space shows that passwords, unlike
    // addresses, are not trimmed.
    const Case cases[] = {
        {"wrong password", {{"email", demo}, {"password", "nope"}}, 400, "invalid_credentials"},
        {"password with extra space", {{"email", demo}, {"password", password + " "}}, 400, "invalid_credentials"},
        {"unknown account", {{"email", "nobody@pelko.test"}, {"password", password}}, 400, "invalid_credentials"},
        {"unconfirmed e-mail", {{"email", unconfirmed}, {"password", password}}, 400, "email_not_confirmed"},
        {"no password", {{"email", demo}}, 400, "validation_failed"},
        {"password not text", {{"email", demo}, {"password", 12345}}, 400, "validation_failed"},
    };
    for (const auto& c : cases) {
        // Posted directly because some rows leave the password out or send a number, which a
        // sign-in with text arguments cannot express.
        const Reply r = svc.post("/auth/auth/v1/token?grant_type=password", c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        EXPECT_EQ(r.body["error_code"], c.errorCode) << c.what;
        EXPECT_TRUE(r.body["msg"].is_string()) << c.what;
        EXPECT_FALSE(r.body.contains("access_token")) << c.what;
    }
    EXPECT_EQ(svc.signIn(demo, "nope").body["msg"], "Invalid login credentials");
}

TEST(AuthSignIn, RepeatedFailuresAreRateLimitedPerAddress) {
    // With a limit of 3, the three wrong guesses are still answered with 400, and the fourth
    // attempt is the first to get 429.
    ServiceProcess svc({"--max-failed-logins", "3"});
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(svc.signIn(demo, "wrong").status, 400);
    // Now even the right password is refused for a while.
    const Reply limited = svc.signIn(demo);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["error_code"], "over_request_rate_limit");
    // Other accounts are not affected.
    EXPECT_EQ(svc.signIn(plain).status, 200);
}

TEST(AuthSignIn, RateLimitEndsWithItsWindow) {
    ServiceProcess svc({"--max-failed-logins", "2", "--login-window", "1"});
    ASSERT_EQ(svc.signIn(demo, "wrong").status, 400);
    ASSERT_EQ(svc.signIn(demo, "wrong").status, 400);
    ASSERT_EQ(svc.signIn(demo).status, 429);
    // Waits more than twice the window of 1 s, which leaves room for times that are counted in
    // whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(svc.signIn(demo).status, 200);
}

TEST(AuthRequests, TheApiKeyIsRequired) {
    ServiceProcess svc;
    const json body = {{"email", demo}, {"password", password}};
    const Reply none = svc.post("/auth/auth/v1/token?grant_type=password", body, {}, false);
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body["message"], "No API key found in request");

    // A client of its own, so that the request carries the altered key and nothing else.
    httplib::Client c(svc.base());
    const auto wrong = c.Post("/auth/auth/v1/token?grant_type=password", {{"apikey", anonKey + "x"}}, body.dump(),
                              "application/json");
    // httplib gives an empty result when there was no reply, and the lines below dereference it,
    // so the test must stop here in that case.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(json::parse(wrong->body)["message"], "Invalid API key");
}

TEST(AuthRequests, TheKeyComesFromTheEnvironmentUnlessGivenAsAFlag) {
    const json body = {{"email", demo}, {"password", password}};
    // Returns 0 when no reply came. That equals neither 200 nor 401, so a lost connection fails
    // the check instead of passing for a refusal.
    auto statusWithKey = [&](const ServiceProcess& svc, const std::string& key) {
        httplib::Client c(svc.base());
        const auto r = c.Post("/auth/auth/v1/token?grant_type=password", {{"apikey", key}}, body.dump(), "application/json");
        return r ? r->status : 0;
    };
    ServiceProcess fromEnv({}, {"PELKO_HUB_ANON_KEY=key-from-environment"}, false);
    EXPECT_EQ(statusWithKey(fromEnv, "key-from-environment"), 200);
    EXPECT_EQ(statusWithKey(fromEnv, "pelko-local-anon-key"), 401);

    // The flag and the environment name different keys, so the two statuses together show which
    // one counts: the flag's key is accepted and the environment's is refused, not merely ranked
    // second.
    ServiceProcess flagWins({"--anon-key", "key-from-flag"}, {"PELKO_HUB_ANON_KEY=key-from-environment"}, false);
    EXPECT_EQ(statusWithKey(flagWins, "key-from-flag"), 200);
    EXPECT_EQ(statusWithKey(flagWins, "key-from-environment"), 401);
}

TEST(AuthRequests, RefusesToServeBeyondLoopbackOrWithBadFlags) {
    // Port 0 lets the system choose a free port, so the host is what has to cause the refusal.
    // Each of these starts must end by itself with exit code 2, the code for a bad command line.
    EXPECT_EQ(run({PELKO_SERVICES_EXE, "--host", "0.0.0.0", "--port", "0"}), 2);
    // Ports end at 65535.
    EXPECT_EQ(run({PELKO_SERVICES_EXE, "--port", "70000"}), 2);
    EXPECT_EQ(run({PELKO_SERVICES_EXE, "--access-ttl", "soon"}), 2);
    // Two services cannot answer under the same path, so equal paths are refused at start.
    EXPECT_EQ(run({PELKO_SERVICES_EXE, "--site-path", "/auth", "--auth-path", "/auth"}), 2);
}

TEST(AuthRequests, MalformedRequestsGetClearRefusals) {
    ServiceProcess svc;
    EXPECT_EQ(svc.postRaw("/auth/auth/v1/token?grant_type=password", "{\"email\":", "application/json").body["error_code"],
              "bad_json");
    // This is valid JSON, but an array where an object is needed, so it must be refused for its
    // shape and not its syntax.
    EXPECT_EQ(svc.postRaw("/auth/auth/v1/token?grant_type=password", "[1,2]", "application/json").status, 400);
    EXPECT_EQ(svc.post("/auth/auth/v1/token?grant_type=magic", json::object()).body["error_code"], "validation_failed");
    EXPECT_EQ(svc.post("/auth/auth/v1/token", json::object()).status, 400);
    EXPECT_EQ(svc.get("/auth/auth/v1/token?grant_type=password").status, 405);
    // The body is 204,800 bytes and not JSON either. The answer has to be 413 and not the 400 of
    // bad JSON, so size takes precedence over content.
    EXPECT_EQ(svc.postRaw("/auth/auth/v1/token?grant_type=password", std::string(200 * 1024, 'x'), "application/json").status,
              413);
    // The server is still there afterwards.
    EXPECT_EQ(svc.signIn(demo).status, 200);
}

TEST(AuthRefresh, RotatesAndAUsedTokenIsDead) {
    ServiceProcess svc;
    const Reply first = svc.signIn(demo);
    ASSERT_EQ(first.status, 200);
    const std::string r1 = first.body["refresh_token"];

    const Reply second = svc.refresh(r1);
    ASSERT_EQ(second.status, 200) << second.text;
    const std::string r2 = second.body["refresh_token"];
    EXPECT_NE(r2, r1);
    EXPECT_EQ(second.body["user"]["email"], demo);
    // The access token that came with the refresh must be usable, which also proves it was live
    // before the reuse below kills it.
    EXPECT_EQ(svc.function("hub-library", second.body["access_token"].get<std::string>()).status, 200);

    const Reply reused = svc.refresh(r1);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.body["error_code"], "refresh_token_already_used");

    // Reuse ends the whole session: its newer tokens stop working too.
    EXPECT_EQ(svc.refresh(r2).status, 400);
    // This token has not run out; it is refused because its session has ended. Access tokens are
    // thus tied to a live session and not judged by their expiry alone.
    EXPECT_EQ(svc.function("hub-library", second.body["access_token"].get<std::string>()).status, 401);

    // Three refresh requests were made: r1, r1 again and r2. Only the first succeeded, so the
    // counter takes in refused requests as well.
    EXPECT_EQ(svc.stats()["token_refresh"], 3);
}

TEST(AuthRefresh, UnknownOrMissingTokensAreRefused) {
    ServiceProcess svc;
    // A token that was never issued gets a different code from one that was used up, so a client
    // can tell the two apart.
    const Reply unknown = svc.refresh("not-a-token-we-gave-out");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body["error_code"], "refresh_token_not_found");
    EXPECT_EQ(svc.post("/auth/auth/v1/token?grant_type=refresh_token", json::object()).status, 400);
}

TEST(AuthLogout, EndsTheSessionOnly) {
    ServiceProcess svc;
    // Two sign-ins to one account give two sessions. Only the first is signed out, and the second
    // is there to show that it is left alone.
    const Reply a = svc.signIn(demo);
    const Reply b = svc.signIn(demo);
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200);
    const std::string tokenA = a.body["access_token"];

    EXPECT_EQ(svc.post("/auth/auth/v1/logout?scope=local", json::object()).status, 401);  // no bearer
    EXPECT_EQ(svc.post("/auth/auth/v1/logout?scope=local", json::object(), tokenA).status, 204);

    // Both tokens of the ended session must fail: the access token at once, though its lifetime is
    // not over, and the refresh token so that the session cannot be brought back.
    EXPECT_EQ(svc.function("hub-library", tokenA).status, 401);
    EXPECT_EQ(svc.refresh(a.body["refresh_token"]).status, 400);
    // The other session of the same account goes on.
    EXPECT_EQ(svc.function("hub-library", b.body["access_token"].get<std::string>()).status, 200);
    EXPECT_EQ(svc.refresh(b.body["refresh_token"]).status, 200);
}

TEST(AuthAccessToken, ExpiresAfterItsLifetime) {
    ServiceProcess svc({"--access-ttl", "1"});
    const Reply s = svc.signIn(demo);
    ASSERT_EQ(s.status, 200);
    EXPECT_EQ(s.body["expires_in"], 1);
    // Sleeps past the lifetime of 1 s with more than a second to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const Reply late = svc.function("hub-library", s.body["access_token"].get<std::string>());
    EXPECT_EQ(late.status, 401);
    EXPECT_EQ(late.body["ok"], false);
    // The code sets a token that ran out apart from one that was not sent, for which the code is
    // "no_token".
    EXPECT_EQ(late.body["code"], "session_expired");
    // The refresh token still renews the session.
    const Reply renewed = svc.refresh(s.body["refresh_token"]);
    ASSERT_EQ(renewed.status, 200);
    // The renewed token also lives for only 1 s, so it has to be used straight away; a delay put
    // in before this line could make the test fail.
    EXPECT_EQ(svc.function("hub-library", renewed.body["access_token"].get<std::string>()).status, 200);
}

TEST(AuthAccessToken, ExpireNowSwitchAndTamperedTokens) {
    ServiceProcess svc;
    const std::string token = svc.accessTokenFor(demo);
    // Shows that the token works to begin with, so the later refusals come from the tampering and
    // the switch.
    ASSERT_EQ(svc.function("hub-library", token).status, 200);

    std::string tampered = token;
    // Swaps the third character from the end: an A becomes B and any other character becomes A.
    // The text is therefore sure to differ while its length stays the same.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(svc.function("hub-library", tampered).status, 401);
    EXPECT_EQ(svc.function("hub-library", "abc.def.ghi").status, 401);
    const Reply missing = svc.function("hub-library", "");
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.body["code"], "no_token");

    // Expires the tokens handed out so far without any waiting. Sign-ins made afterwards are not
    // touched, as the last check shows.
    ASSERT_EQ(svc.post("/__test/expire-tokens", json::object()).status, 200);
    EXPECT_EQ(svc.function("hub-library", token).status, 401);
    EXPECT_EQ(svc.function("hub-library", svc.accessTokenFor(demo)).status, 200);  // new ones work
}

namespace {

// Takes its own copy, since sorting would reorder the caller's samples. Nine samples give index 4,
// the fifth smallest, so a few slow outliers do not move the result. There must be at least one
// sample, as an empty vector has no element 0 to read.
double medianSeconds(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

// Whether an account exists must not show in how long a refused sign-in takes. The margin is
// wide: a decoy hash of a lower cost answers in well under a tenth of the time.
TEST(AuthSignIn, UnknownAddressesTakeAsLongAsWrongPasswords) {
    // The nine wrong guesses at one account must stay under the limit. Otherwise later ones would
    // get 429, and the timing would no longer be that of a password check.
    ServiceProcess svc({"--max-failed-logins", "1000"});
    auto timed = [&](const std::string& email) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(svc.signIn(email, "not-the-password").status, 400);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    std::vector<double> known, unknown;
    // Known and unknown addresses take turns, so a change in the machine's load falls on both sets
    // alike. Each unknown address is new, so none of them gathers failures.
    for (int i = 0; i < 9; ++i) {
        known.push_back(timed(demo));
        unknown.push_back(timed("nobody" + std::to_string(i) + "@pelko.test"));
    }
    // Only an answer that comes too fast counts as a failure. If known accounts take 100 ms,
    // unknown ones must take more than 50 ms.
    EXPECT_GT(medianSeconds(unknown), 0.5 * medianSeconds(known))
        << "unknown " << medianSeconds(unknown) << " s, known " << medianSeconds(known) << " s";
}

TEST(AuthSignIn, GuessesSentTogetherDoNotPassTheLimit) {
    ServiceProcess svc({"--max-failed-logins", "3"});
    constexpr int guesses = 12;
    // Sized before any thread starts, so each thread writes to an element of its own and the
    // vector never moves. No lock is needed.
    std::vector<int> statuses(guesses);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes i while the threads run.
    for (int i = 0; i < guesses; ++i)
        threads.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = svc.signIn(demo, "guess-" + std::to_string(i)).status; });
    // The statuses may be read only after every thread has finished.
    for (auto& t : threads)
        t.join();

    // Exactly 3 guesses are judged and the other 9 of the 12 are turned away. If the limiter
    // counted a failure only after checking the password, guesses in flight together could all get
    // past it and more than 3 would show 400.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), guesses - 3);
    EXPECT_EQ(svc.signIn(demo).status, 429) << "the right password waits for the window too";
}

TEST(AuthSignIn, ThrottleLetsGoOfAddressesWhoseWindowHasPassed) {
    ServiceProcess svc({"--login-window", "2"});
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(svc.signIn("guess" + std::to_string(i) + "@pelko.test", "x").status, 400);
    // One entry for each of the 20 addresses that failed.
    EXPECT_EQ(svc.get("/__test/limiter").body["entries"], 20);

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(svc.signIn("late@pelko.test", "x").status, 400);
    // Only the late address is left. The 20 old entries are really removed and not just ignored,
    // so a stream of made-up addresses does not pile up for good.
    EXPECT_EQ(svc.get("/__test/limiter").body["entries"], 1);

    // A right password takes its address out at once, and an unconfirmed one is no guess either.
    ASSERT_EQ(svc.signIn(demo, "x").status, 400);
    ASSERT_EQ(svc.signIn(demo).status, 200);
    ASSERT_EQ(svc.signIn(unconfirmed, "x").status, 400);
    ASSERT_EQ(svc.signIn(unconfirmed).body["error_code"], "email_not_confirmed");
    // The one entry is still that of the late address. The count goes from 1 to 2 with the wrong
    // guess at demo, back to 1 with the right password, and the same again for the unconfirmed
    // account. These steps have to fit inside the 2 s window, or the late entry could be gone as
    // well.
    EXPECT_EQ(svc.get("/__test/limiter").body["entries"], 1);
}
