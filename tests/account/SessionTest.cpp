// Sign-in, renewal, restore and sign-out against the local services, with the session kept in
// a real Secret Service.
#include "AccountFixture.h"

namespace
{
    struct State
    {
        bool ok;
        juce::String code;
        juce::String message;
        bool signedIn;
        juce::String email;
    };

    // Checks the whole reply of an account function, not just the fields a test cares about. The
    // ASSERTs here end only this helper; the calling test runs on after a failure.
    void expectState (const juce::var& reply, const State& expected)
    {
        auto* object = reply.getDynamicObject();
        ASSERT_NE (object, nullptr);
        const auto& properties = object->getProperties();
        // The reply must have exactly these five properties in this order, so an added, missing or
        // reordered field fails even when the values are right.
        ASSERT_EQ (properties.size(), 5);
        const char* order[] = { "ok", "code", "message", "signedIn", "email" };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (properties.getName (i).toString(), order[i]);

        EXPECT_EQ ((bool) reply["ok"], expected.ok);
        EXPECT_EQ (reply["code"].toString(), expected.code);
        EXPECT_EQ (reply["message"].toString(), expected.message);
        EXPECT_EQ ((bool) reply["signedIn"], expected.signedIn);
        EXPECT_EQ (reply["email"].toString(), expected.email);
    }

    const juce::String wrongPassword = "Wrong email or password.";
    const juce::String somethingWrong = "Something went wrong. Try again.";
    const juce::String sessionEnded = "Your session has ended. Sign in again.";
}

using SessionTest = AccountTest;

TEST_F (SessionTest, SignInTrimsTheAddressAndStoresTheSession)
{
    const auto reply = call (AccountFunctions::signIn, { "  " + LocalServices::demoEmail() + "\t", LocalServices::password() });
    expectState (reply, { true, "ok", "", true, LocalServices::demoEmail() });
    // One password request shows that the sign-in was neither repeated nor split over several
    // calls.
    EXPECT_EQ (services->count ("token_password"), 1);

    // The keychain item: exactly {"email", "refresh_token"}, in that order.
    const auto item = storedItem();
    ASSERT_NE (item.getDynamicObject(), nullptr);
    const auto& properties = item.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 2);
    EXPECT_EQ (properties.getName (0).toString(), "email");
    EXPECT_EQ (properties.getName (1).toString(), "refresh_token");
    EXPECT_EQ (item["email"].toString(), LocalServices::demoEmail());
    EXPECT_TRUE (item["refresh_token"].isString());
    EXPECT_GT (item["refresh_token"].toString().length(), 10);

    // The session is usable for the site's functions.
    int status = 0;
    // A 200 here shows that the access token from the sign-in is accepted, which the stored item
    // alone can't show, as it holds only the refresh token.
    const auto library = auth.callFunction ("hub-library", status, {});
    EXPECT_EQ (status, 200);
    EXPECT_TRUE ((bool) library["ok"]);
}

TEST_F (SessionTest, RefusedSignInsMapToTheirMessages)
{
    struct Case { juce::String email, password, code, message; };
    const Case cases[] = {
        { LocalServices::demoEmail(), "not-the-password", "invalid_credentials", wrongPassword },
        { "nobody@pelko.test", LocalServices::password(), "invalid_credentials", wrongPassword },
        // The password goes out exactly as typed: a trailing space makes it a different one.
        { LocalServices::demoEmail(), LocalServices::password() + " ", "invalid_credentials", wrongPassword },
        { LocalServices::unconfirmedEmail(), LocalServices::password(), "email_not_confirmed",
          "Confirm your email first. Check your inbox for the link from Quint Marlo." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.email + " / " + c.password);
        expectState (call (AccountFunctions::signIn, { c.email, c.password }), { false, c.code, c.message, false, "" });
    }

    // Checked once after all the refusals: had one of them stored a session, the item would still
    // be here.
    EXPECT_FALSE (HubKeychain::read ("session").has_value());
}

TEST_F (SessionTest, FailedSignInKeepsTheExistingSession)
{
    signInDemo();
    const auto token = storedRefreshToken();

    // The reply mixes two things: ok and code describe the failed try, while signedIn and email
    // describe the session that is still in place. So the address is the demo one, not the plain
    // one just typed.
    expectState (call (AccountFunctions::signIn, { LocalServices::plainEmail(), "wrong" }),
                 { false, "invalid_credentials", wrongPassword, true, LocalServices::demoEmail() });
    EXPECT_EQ (storedRefreshToken(), token);
}

TEST_F (SessionTest, RepeatedFailuresAreRateLimited)
{
    // Five wrong passwords use up the allowance. The sixth try has the right password and is still
    // refused, so the limit applies whatever the password is.
    for (int i = 0; i < 5; ++i)
        call (AccountFunctions::signIn, { LocalServices::plainEmail(), "guess " + juce::String (i) });

    expectState (call (AccountFunctions::signIn, { LocalServices::plainEmail(), LocalServices::password() }),
                 { false, "rate_limited", "Too many tries. Wait a minute, then try again.", false, "" });
}

TEST_F (SessionTest, MissingAddressOrPasswordIsAnsweredAtOnceWithoutARequest)
{
    // The first address is only spaces and counts as empty once trimmed. The last two rows leave
    // out the password, then both arguments, and must get the same answer as empty strings.
    const juce::Array<juce::var> cases[] = {
        { "   ", "password" },
        { LocalServices::demoEmail(), "" },
        { LocalServices::demoEmail() },
        {},
    };

    for (const auto& args : cases)
    {
        // Starts false in each round, so a true value can only come from this call.
        bool immediate = false;
        expectState (call (AccountFunctions::signIn, args, &immediate),
                     { false, "missing", "Enter your email and password.", false, "" });
        EXPECT_TRUE (immediate);
    }

    EXPECT_EQ (services->count ("requests"), 0);
}

TEST_F (SessionTest, SignInWithoutAConnectionIsOffline)
{
    ScopedEnvironment offline ("PELKO_HUB_AUTH_URL", unreachableBase() + "/auth");

    expectState (signInDemo(), { false, "offline",
                                 "Couldn't reach " + services->host() + ". Check your internet connection.", false, "" });
}

TEST_F (SessionTest, BadRepliesMapToFixedMessages)
{
    const auto unexpected = "Unexpected reply from " + services->host() + ". Try again.";

    struct Case { int status; juce::String body, contentType, code, message; };
    // The rows pin down an order of precedence. "error_code" wins over "error", and "msg" over
    // "message": with "msg" set to "no", the "Invalid login" in "message" is not considered and
    // the code is "400". Phrases match in any letter case. A code in the body beats the status, so
    // a 429 can yield email_not_confirmed. An object as code is ignored and gives "418", but the
    // number 17 becomes "17".
    const Case cases[] = {
        // Success statuses whose body cannot be a session.
        { 200, "<html><body>Welcome</body></html>", "text/html", "bad_reply", unexpected },
        { 200, " ", "text/plain", "bad_reply", unexpected },
        { 200, "[1, 2]", "application/json", "bad_reply", unexpected },
        { 200, R"({"access_token": "a"})", "application/json", "bad_reply", unexpected },
        { 200, R"({"access_token": {"t": 1}, "refresh_token": "r"})", "application/json", "bad_reply", unexpected },
        { 200, R"({"access_token": "a", "refresh_token": ["r"]})", "application/json", "bad_reply", unexpected },
        { 200, R"({"access_token": null, "refresh_token": "r"})", "application/json", "bad_reply", unexpected },
        // Error statuses: the code comes from the body when it has one, else the status.
        { 502, "<html><h1>Bad gateway</h1></html>", "text/html", "502", somethingWrong },
        { 500, " ", "text/plain", "500", somethingWrong },
        { 503, R"({"error": "maintenance"})", "application/json", "maintenance", somethingWrong },
        { 400, R"({"error_code": "other", "error": "invalid_credentials"})", "application/json", "other", somethingWrong },
        { 400, R"({"msg": "INVALID LOGIN credentials"})", "application/json", "invalid_credentials", wrongPassword },
        { 400, R"({"msg": "no", "message": "Invalid login"})", "application/json", "400", somethingWrong },
        { 400, R"({"error_description": "Email NOT CONFIRMED yet"})", "application/json", "email_not_confirmed",
          "Confirm your email first. Check your inbox for the link from Quint Marlo." },
        { 429, R"({"error_code": "email_not_confirmed"})", "application/json", "email_not_confirmed",
          "Confirm your email first. Check your inbox for the link from Quint Marlo." },
        { 429, "slow down", "text/plain", "rate_limited", "Too many tries. Wait a minute, then try again." },
        { 418, R"({"error_code": {"nested": true}})", "application/json", "418", somethingWrong },
        { 422, R"({"error_code": 17})", "application/json", "17", somethingWrong },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " " + c.body);
        // The rule matches only the password grant, so the test switches themselves are still
        // answered normally and the next round can set its own rule.
        services->setFaults (faults ({ rule (passwordGrant(), c.status, c.body, c.contentType) }));
        expectState (signInDemo(), { false, c.code, c.message, false, "" });
        // Matters most for the 200 rows: a success status must not store anything unless the body
        // holds a usable session.
        EXPECT_FALSE (HubKeychain::read ("session").has_value());
    }
}

TEST_F (SessionTest, RequestsCarryTheApiKey)
{
    // Changes the key the app sends, while send() takes anonKey() directly. The count below
    // therefore still gets through, and its own request is not among the rejected ones.
    ScopedEnvironment wrongKey ("PELKO_HUB_ANON_KEY", "not-the-key");

    expectState (signInDemo(), { false, "401", somethingWrong, false, "" });
    EXPECT_EQ (services->count ("rejected_apikey"), 1);
}

TEST_F (SessionTest, RenewalRefusedEndsTheSessionButOtherFailuresKeepIt)
{
    struct Case { int status; juce::String body, code, message; bool keeps; };
    // A 400 or 401 means the refresh token itself is refused, so the session ends. Rate limits,
    // server errors and lost connections say nothing about the token, so it is kept for a later
    // try. Status 0 is no HTTP status but marks the row that runs offline.
    const Case cases[] = {
        { 400, R"({"error_code": "refresh_token_not_found"})", "signed_out", sessionEnded, false },
        { 401, " ", "signed_out", sessionEnded, false },
        { 429, "", "rate_limited", "Too many tries. Wait a minute, then try again.", true },
        { 503, "<html>down</html>", "503", somethingWrong, true },
        { 0, "", "offline", "Couldn't reach " + services->host() + ". Check your internet connection.", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        // Signs in anew each round, because the first two rows end the session. The fault rules
        // cover only the refresh grant and can't disturb this.
        signInDemo();
        const auto token = storedRefreshToken();
        ASSERT_TRUE (token.isNotEmpty());

        HubAuth::Result result;
        if (c.status == 0)
        {
            // The override ends with this block, so the next sign-in would reach the services
            // again.
            ScopedEnvironment offline ("PELKO_HUB_AUTH_URL", unreachableBase() + "/auth");
            result = auth.refresh();
        }
        else
        {
            services->setFaults (faults ({ rule (refreshGrant(), c.status, c.body) }));
            result = auth.refresh();
            // An empty object holds no rules, so the canned refusal doesn't last beyond its own
            // round.
            services->setFaults (juce::var (new juce::DynamicObject()));
        }

        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (result.message, c.message);
        EXPECT_EQ (auth.isSignedIn(), c.keeps);
        EXPECT_EQ (auth.currentEmail(), c.keeps ? LocalServices::demoEmail() : juce::String());
        // An ended session must also be gone from the keychain, which reads as an empty string
        // here. A kept one must have the very same token, not a rewritten one.
        EXPECT_EQ (storedRefreshToken(), c.keeps ? token : juce::String());
    }
}

TEST_F (SessionTest, RenewalRotatesTheStoredTokenAndKeepsTheAddress)
{
    signInDemo();
    const auto first = storedRefreshToken();

    // A renewal reply without "user" keeps the address we had; the item is rewritten with it.
    services->setFaults (faults ({ rule (refreshGrant(), 200,
                                         R"({"access_token": "a1", "refresh_token": "r2", "expires_in": 3599.9})") }));
    // The canned reply also has a fractional "expires_in" of 3599.9, which must be accepted like a
    // whole number.
    const auto result = auth.refresh();
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (auth.currentEmail(), LocalServices::demoEmail());
    EXPECT_EQ (storedItem()["email"].toString(), LocalServices::demoEmail());
    EXPECT_EQ (storedRefreshToken(), "r2");
    // Shows that the first token wasn't "r2" already, so the check above proves a real change.
    EXPECT_NE (first, "r2");
}

TEST_F (SessionTest, RestoreRenewsTheStoredSession)
{
    signInDemo();
    const auto before = storedRefreshToken();

    // A second HubAuth stands for the next start of the app. It shares no memory with the first,
    // so what it knows of the session comes from the keychain.
    HubAuth nextStart;
    const auto result = nextStart.restore();
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.code, "ok");
    EXPECT_TRUE (nextStart.isSignedIn());
    EXPECT_EQ (nextStart.currentEmail(), LocalServices::demoEmail());
    // The sign-in is counted as token_password, so this one refresh belongs to restore() alone.
    EXPECT_EQ (services->count ("token_refresh"), 1);
    EXPECT_NE (storedRefreshToken(), before);   // the service rotates refresh tokens

    int status = 0;
    nextStart.callFunction ("hub-library", status, {});
    EXPECT_EQ (status, 200);
}

TEST_F (SessionTest, RestoreWithoutAStoredSession)
{
    expectState (call (AccountFunctions::restore, {}), { false, "none", "", false, "" });
    EXPECT_EQ (services->count ("requests"), 0);
}

TEST_F (SessionTest, RestoreOfflineStaysSignedInWithTheStoredToken)
{
    signInDemo();
    const auto token = storedRefreshToken();

    HubAuth nextStart;
    // The context points at nextStart instead of the fixture's auth, which is why restore is
    // called directly with a promise for its reply.
    AccountFunctions::Context offlineContext { nextStart, pool, {} };
    {
        ScopedEnvironment offline ("PELKO_HUB_AUTH_URL", unreachableBase() + "/auth");
        std::promise<juce::var> reply;
        auto answer = reply.get_future();
        AccountFunctions::restore (offlineContext, {}, [&reply] (juce::var v) { reply.set_value (v); });
        // Waiting inside the block keeps both the promise and the offline address alive until the
        // callback has run.
        expectState (await (answer),
                     { false, "offline", "Couldn't reach " + services->host() + ". Check your internet connection.",
                       true, LocalServices::demoEmail() });

        // Without an access token, a function call makes no request and reports no reply.
        int status = -1;
        EXPECT_TRUE (nextStart.callFunction ("hub-library", status, {}).isVoid());
        EXPECT_EQ (status, 0);
    }
    EXPECT_EQ (services->count ("hub-library"), 0);
    // The failed renewal must leave the item untouched, or the session could not be resumed once
    // the connection is back.
    EXPECT_EQ (storedRefreshToken(), token);

    // Back online, the next use renews the token first.
    int status = 0;
    // The override has ended, so the same object now reaches the services. The count of 1 below is
    // this renewal; the tries made offline never arrived there.
    nextStart.callFunction ("hub-library", status, {});
    EXPECT_EQ (status, 200);
    EXPECT_EQ (services->count ("token_refresh"), 1);
}

TEST_F (SessionTest, RestoreOfARefusedOrUnusableItemDeletesIt)
{
    struct Case { juce::String secret, code; };
    // Only the first item has a token that can be sent; the service refuses it, hence
    // "signed_out". The others have no token, a number in its place, or no JSON at all, so there
    // is no session to renew and the code is "none".
    const Case cases[] = {
        { R"({"email": "gone@pelko.test", "refresh_token": "no-such-token"})", "signed_out" },
        { R"({"email": "gone@pelko.test"})", "none" },
        { R"({"email": "gone@pelko.test", "refresh_token": 12})", "none" },
        { "not json at all", "none" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secret);
        HubKeychain::add ("session", "Pelko Hub", c.secret);
        // Makes sure the item was really stored; otherwise its absence after restore() would prove
        // nothing.
        ASSERT_TRUE (HubKeychain::read ("session").has_value());

        HubAuth nextStart;
        EXPECT_EQ (nextStart.restore().code, c.code);
        EXPECT_FALSE (nextStart.isSignedIn());
        EXPECT_FALSE (HubKeychain::read ("session").has_value());
    }
}

TEST_F (SessionTest, SignOutEndsTheSessionAtTheService)
{
    signInDemo();
    const auto token = storedRefreshToken();
    // Puts a library cache in place, so that its absence after the sign-out shows a deletion and
    // not a file that never existed.
    libraryCache().getParentDirectory().createDirectory();
    libraryCache().replaceWithText (R"({"ok": true, "plugins": []})");

    expectState (call (AccountFunctions::signOut, {}), { true, "signed_out", "", false, "" });
    EXPECT_EQ (services->count ("logout"), 1);
    EXPECT_FALSE (HubKeychain::read ("session").has_value());
    EXPECT_FALSE (libraryCache().exists());

    // The ended session's refresh token no longer renews anything.
    int status = 0;
    // Goes through send() rather than auth, which has forgotten the token by now. The body is
    // joined by hand into {"refresh_token": "<token>"}, and the 400 is the service's own refusal.
    services->send ("POST", refreshGrant(), juce::JSON::parse (R"({"refresh_token": ")" + token + "\"}"), {}, &status);
    EXPECT_EQ (status, 400);
}

TEST_F (SessionTest, SignOutOfflineStillSignsOutLocally)
{
    signInDemo();
    libraryCache().getParentDirectory().createDirectory();
    libraryCache().replaceWithText (R"({"ok": true, "plugins": []})");

    {
        ScopedEnvironment offline ("PELKO_HUB_AUTH_URL", unreachableBase() + "/auth");
        // The reply is the same as for a sign-out online: ok is true although the service couldn't
        // be told.
        expectState (call (AccountFunctions::signOut, {}), { true, "signed_out", "", false, "" });
    }
    EXPECT_FALSE (HubKeychain::read ("session").has_value());
    EXPECT_FALSE (libraryCache().exists());
    // count() uses the services' real address, so the 0 comes from a server that is running and
    // saw no logout.
    EXPECT_EQ (services->count ("logout"), 0);
}

TEST_F (SessionTest, SignOutWithADueTokenWhoseRenewalIsRefusedSendsNoLogout)
{
    const auto start = juce::Time::currentTimeMillis() / 1000;
    // The clock counts in seconds and is frozen at a captured value, so the age of the token
    // doesn't depend on how long the test takes.
    auth.clock = [start] { return start; };
    signInDemo();

    auth.clock = [start] { return start + 3600; };   // the access token is due
    services->setFaults (faults ({ rule (refreshGrant(), 400, R"({"error_code": "refresh_token_not_found"})") }));
    expectState (call (AccountFunctions::signOut, {}), { true, "signed_out", "", false, "" });

    // The canned refusal still counts as a refresh request. With no valid access token left there
    // is nothing to authorise a logout with, so none is sent, yet the local sign-out succeeds.
    EXPECT_EQ (services->count ("token_refresh"), 1);
    EXPECT_EQ (services->count ("logout"), 0);
}

TEST_F (SessionTest, SignOutRenewsATokenFromSixtySecondsBeforeItsExpiryForTheLogout)
{
    struct Case { int secondsLeft; bool renews; };
    // The token lasts 3600 seconds. With 61 left the clock stands at start + 3539 and the token is
    // used as it is; with 60 left, at start + 3540, it is renewed first. The limit itself
    // therefore belongs to the renewing side.
    const Case cases[] = { { 61, false }, { 60, true }, { 59, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secondsLeft);
        const auto start = juce::Time::currentTimeMillis() / 1000;
        auth.clock = [start] { return start; };
        signInDemo();   // the services give tokens an hour
        // The services' counts add up over the rounds, so each round compares with the values
        // taken before its own sign-out.
        const auto renewals = services->count ("token_refresh");
        const auto logouts = services->count ("logout");

        // Captures c by copy, so the clock doesn't refer to the loop's data after the round is
        // over.
        auth.clock = [start, c] { return start + 3600 - c.secondsLeft; };
        expectState (call (AccountFunctions::signOut, {}), { true, "signed_out", "", false, "" });

        EXPECT_EQ (services->count ("token_refresh") - renewals, c.renews ? 1 : 0);
        // In all three rows exactly one logout goes out, whether or not a renewal came before it.
        EXPECT_EQ (services->count ("logout") - logouts, 1);
    }
}
