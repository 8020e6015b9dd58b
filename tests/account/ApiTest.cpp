// The page's calls of the site's functions: allowed names, the library's offline copy,
// checkout pages, and renewing the token before a call.
#include "AccountFixture.h"
#include "platform/PageJson.h"

namespace
{
    // Malformed text parses to a void var, not an error, and a void body is not sent as a POST, so
    // a typo in a literal here shows up as a wrong status.
    juce::var object (const juce::String& json)
    {
        return juce::JSON::parse (json);
    }

    // Writes a value on one line with a space after each colon and comma, which the expected
    // strings must match exactly. Properties keep the order they were set in, and a void value is
    // written as null.
    juce::String compact (const juce::var& value)
    {
        return juce::JSON::toString (value, true);
    }

    // Each test starts without a data folder, so the parent is made first. A failed ASSERT leaves
    // only this helper: the failure is recorded, but the calling test carries on.
    void storeLibraryCopy (const juce::String& json)
    {
        libraryCache().getParentDirectory().createDirectory();
        ASSERT_TRUE (libraryCache().replaceWithText (json));
    }
}

using ApiTest = AccountTest;

// Being signed in rules out a missing session as the reason for the refusal, and the reset takes
// the sign-in's own requests out of the count checked at the end.
TEST_F (ApiTest, NamesOutsideTheListAreAnsweredAtOnceWithoutARequest)
{
    signInDemo();
    services->reset();

    // A name must match the list exactly: other letter case, an unlisted function, a path built
    // onto a listed name, an empty name, a number and no argument at all are refused alike.
    const juce::Array<juce::var> cases[] = {
        { "hub-Library" },
        { juce::var ("HUB-CHECKOUT"), object (R"({"product": "halo"})") },
        { juce::var ("hub-download"), object (R"({"product": "aurora"})") },
        { "hub-library/../hub-download" },
        { "" },
        { 42 },
        {},
    };

    for (const auto& args : cases)
    {
        SCOPED_TRACE (compact (args));
        bool immediate = false;
        const auto reply = call (AccountFunctions::api, args, &immediate);
        // The completion ran before api returned, so the refusal never waited for a worker.
        EXPECT_TRUE (immediate);
        EXPECT_EQ (compact (reply), R"({"status": 0, "body": null})");
    }

    EXPECT_EQ (services->count ("requests"), 0);
}

// This 401 is made locally, as the request count of zero shows; a 401 sent by the site is covered
// by the last test of this file.
TEST_F (ApiTest, SignedOutLibraryIsA401WithoutARequest)
{
    const auto reply = call (AccountFunctions::api, { "hub-library" });
    EXPECT_EQ (compact (reply), R"({"status": 401, "body": null})");
    EXPECT_EQ (services->count ("requests"), 0);
}

TEST_F (ApiTest, GoodLibraryIsRememberedAndStoredThenServedOffline)
{
    signInDemo();

    const auto fresh = call (AccountFunctions::api, { "hub-library" });
    ASSERT_EQ ((int) fresh["status"], 200);
    ASSERT_TRUE ((bool) fresh["body"]["ok"]);
    EXPECT_FALSE (fresh.hasProperty ("cached"));
    // The catalogue is handed the body alone, without the status around it.
    ASSERT_EQ (remembered.size(), 1);
    EXPECT_EQ (compact (remembered[0]), compact (fresh["body"]));

    // One line of compact JSON, the reply exactly.
    const auto stored = libraryCache().loadFileAsString();
    EXPECT_EQ (stored, PageJson::toJson (fresh["body"]));
    EXPECT_FALSE (stored.containsChar ('\n'));

    // Only the site's address changes, and it stays changed until the test ends. The token is
    // still fresh, so no renewal gets in the way and the library request itself is what fails.
    ScopedEnvironment offline ("PELKO_HUB_SITE_URL", unreachableBase() + "/site");
    const auto cached = call (AccountFunctions::api, { "hub-library" });
    // Status 0 means no HTTP reply came; the cached flag is what tells the page that the body is
    // the stored copy.
    EXPECT_EQ ((int) cached["status"], 0);
    EXPECT_TRUE ((bool) cached["cached"]);
    EXPECT_EQ (compact (cached["body"]), compact (fresh["body"]));
    ASSERT_EQ (remembered.size(), 2);   // the stored reply feeds the catalogue too
    EXPECT_EQ (compact (remembered[1]), compact (fresh["body"]));
}

// A stored copy counts only when it parses to an object. Without one the page gets status 0 and a
// null body, and the cached flag is left out.
TEST_F (ApiTest, OfflineWithoutAUsableCopyGivesNoBody)
{
    signInDemo();
    ScopedEnvironment offline ("PELKO_HUB_SITE_URL", unreachableBase() + "/site");

    for (const juce::String copy : { "", "[1, 2, 3]", "\"text\"", "{broken" })
    {
        SCOPED_TRACE (copy);
        // Clears the copy of the round before. The empty string stands for no file at all, so
        // nothing is written in that round.
        libraryCache().deleteFile();
        if (copy.isNotEmpty())
            storeLibraryCopy (copy);

        EXPECT_EQ (compact (call (AccountFunctions::api, { "hub-library" })), R"({"status": 0, "body": null})");
    }
    EXPECT_TRUE (remembered.isEmpty());
}

TEST_F (ApiTest, RenewalFailureOffersTheStoredLibrary)
{
    const auto start = juce::Time::currentTimeMillis() / 1000;
    // The clock is pinned so that the token's age is exact. The lambda holds start by value
    // because auth belongs to the fixture and outlives this local.
    auth.clock = [start] { return start; };
    signInDemo();
    storeLibraryCopy (R"({"ok": true, "plugins": [{"slug": "kept"}]})");

    // The services' tokens last 3600 seconds, so at this time the token has run out and the call
    // must try to renew it first.
    auth.clock = [start] { return start + 3600; };
    services->setFaults (faults ({ rule (refreshGrant(), 503, "") }));
    const auto reply = call (AccountFunctions::api, { "hub-library" });

    EXPECT_EQ ((int) reply["status"], 0);
    EXPECT_TRUE ((bool) reply["cached"]);
    EXPECT_EQ (reply["body"]["plugins"][0]["slug"].toString(), "kept");
    // With no usable token the function is not called at all; the copy is offered because of the
    // failed renewal alone.
    EXPECT_EQ (services->count ("hub-library"), 0);
    // A 503 says nothing about the refresh token itself, so the session must survive it.
    EXPECT_TRUE (auth.isSignedIn());
}

// A library replaces the copy only when ok is the boolean true. The text "true" is not enough, nor
// is a 200 whose body is no JSON.
TEST_F (ApiTest, RepliesThatAreNotAGoodLibraryLeaveTheCopyAlone)
{
    signInDemo();
    const juce::String copy = R"({"ok": true, "plugins": [{"slug": "old"}]})";

    struct Case { int status; juce::String body; };
    const Case cases[] = {
        { 200, R"({"ok": false, "code": "x", "message": "Nope."})" },
        { 200, R"({"ok": "true", "plugins": []})" },
        { 200, "<html>not json</html>" },
        { 500, R"({"ok": false, "code": "server_error", "message": "Something went wrong on our side."})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        // Written anew each round, so that a copy overwritten in one case cannot upset the next.
        storeLibraryCopy (copy);
        services->setFaults (faults ({ rule (function ("hub-library"), c.status, c.body) }));

        const auto reply = call (AccountFunctions::api, { "hub-library" });
        EXPECT_EQ ((int) reply["status"], c.status);
        // Even a 500 is an answer from the site, so the stored copy is not offered in its place.
        EXPECT_FALSE (reply.hasProperty ("cached"));
        EXPECT_EQ (compact (reply["body"]), compact (juce::JSON::parse (c.body)));   // passed on as parsed
        EXPECT_EQ (libraryCache().loadFileAsString(), copy);
    }
    EXPECT_TRUE (remembered.isEmpty());
}

TEST_F (ApiTest, OnlyObjectBodiesAreSentAndMakeAPost)
{
    signInDemo();

    // hub-checkout answers only POST: anything but an object goes out as a GET.
    for (const auto& body : { juce::var(), object ("[1, 2]"), juce::var ("product"), juce::var (7) })
    {
        SCOPED_TRACE (compact (body));
        // The 405 shows two things: the request did reach the function, and it went out as a GET
        // with the body dropped.
        EXPECT_EQ ((int) call (AccountFunctions::api, { juce::var ("hub-checkout"), body })["status"], 405);
    }

    EXPECT_EQ ((int) call (AccountFunctions::api, { juce::var ("hub-claim"), object (R"({"product": "drift"})") })["status"], 200);
}

TEST_F (ApiTest, CheckoutPageOnTheProvidersPrefixIsOpenedAndHiddenFromThePage)
{
    signInDemo();

    const auto reply = call (AccountFunctions::api, { juce::var ("hub-checkout"), object (R"({"product": "halo"})") });
    EXPECT_EQ ((int) reply["status"], 200);
    EXPECT_TRUE ((bool) reply["body"]["ok"]);
    EXPECT_FALSE (reply["body"].hasProperty ("url"));

    // The address is opened through the message loop, after the reply has come, so the test must
    // run the loop before looking.
    ASSERT_TRUE (dispatchUntil ([] { return openedAddresses().size() == 1; }));
    EXPECT_TRUE (openedAddresses()[0].startsWith (services->base() + "/checkout/"));
    // Something must follow the prefix; an address equal to the bare prefix would pass the check
    // above.
    EXPECT_GT (openedAddresses()[0].length(), (services->base() + "/checkout/").length());
}

TEST_F (ApiTest, CheckoutPageOutsideThePrefixIsNotOpened)
{
    signInDemo();
    const auto prefix = services->base() + "/checkout/";

    struct Case { juce::String allowedPrefix, url; };   // no url: the services' own reply
    // The prefix must match from the very first character. Finding it in a query or a path does
    // not count, and a leading blank is not trimmed away.
    const Case cases[] = {
        // The services' own checkout address, which this prefix does not cover.
        { "https://checkout.example/", {} },
        // The prefix somewhere other than at the start.
        { prefix, "https://elsewhere.test/?next=" + prefix + "x" },
        { prefix, "https://elsewhere.test/" + prefix },
        { prefix, " " + prefix + "x" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.allowedPrefix + " " + c.url);
        ScopedEnvironment allowed ("PELKO_HUB_CHECKOUT_PREFIX", c.allowedPrefix);
        // An empty object sets no faults, so a case without a url gets the services' own reply
        // instead of a canned one.
        services->setFaults (c.url.isEmpty() ? juce::var (new juce::DynamicObject())
                                             : faults ({ rule (function ("hub-checkout"), 200,
                                                               R"({"ok": true, "url": )" + juce::JSON::toString (c.url) + "}") }));

        const auto reply = call (AccountFunctions::api, { juce::var ("hub-checkout"), object (R"({"product": "halo"})") });
        EXPECT_EQ ((int) reply["status"], 200);
        EXPECT_TRUE ((bool) reply["body"]["ok"]);
        // The url is withheld from the page even when it was refused and nothing was opened.
        EXPECT_FALSE (reply["body"].hasProperty ("url"));
    }
    services->setFaults (juce::var (new juce::DynamicObject()));

    // Let anything posted run, then open one that is allowed: it must be the only address.
    bool drained = false;
    // Messages run in the order they were posted, so once this one has run, an opening posted by
    // the calls above has run too.
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (dispatchUntil ([&drained] { return drained; }));

    // The changed prefix ended with the loop's scope, so the services' own address is allowed
    // again.
    call (AccountFunctions::api, { juce::var ("hub-checkout"), object (R"({"product": "prism"})") });
    // Waits for at least one address, not exactly one, so that a surplus fails the next line at
    // once and is printed there instead of running into the time-out.
    ASSERT_TRUE (dispatchUntil ([] { return openedAddresses().size() >= 1; }));
    ASSERT_EQ (openedAddresses().size(), 1) << openedAddresses().joinIntoString ("\n");
    EXPECT_TRUE (openedAddresses()[0].startsWith (services->base() + "/checkout/"));
}

// Only an object has a url to check and remove. An array that holds an address is handed on as it
// came.
TEST_F (ApiTest, CheckoutRepliesThatAreNotObjectsPassUnchanged)
{
    signInDemo();
    services->setFaults (faults ({ rule (function ("hub-checkout"), 200, R"(["http://127.0.0.1/checkout/x"])") }));

    const auto reply = call (AccountFunctions::api, { juce::var ("hub-checkout"), object (R"({"product": "halo"})") });
    EXPECT_EQ (compact (reply), R"({"status": 200, "body": ["http://127.0.0.1/checkout/x"]})");
}

// A refusal by the function keeps its status, code and message, so the page can show the reason.
TEST_F (ApiTest, ErrorRepliesOfFunctionsPassWithTheirBody)
{
    signInDemo();

    const auto owned = call (AccountFunctions::api, { juce::var ("hub-checkout"), object (R"({"product": "aurora"})") });
    EXPECT_EQ ((int) owned["status"], 409);
    EXPECT_EQ (owned["body"]["code"].toString(), "already_owned");
    EXPECT_EQ (owned["body"]["message"].toString(), "You already own Aurora.");
}

TEST_F (ApiTest, TokenIsRenewedFromSixtySecondsBeforeItsExpiry)
{
    struct Case { int secondsLeft; bool renews; };
    // With 61 seconds left the clock stands at start + 3539 and the token is used as it is; at
    // start + 3540, with 60 left, it is renewed.
    const Case cases[] = { { 61, false }, { 60, true }, { 59, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secondsLeft);
        const auto start = juce::Time::currentTimeMillis() / 1000;
        auth.clock = [start] { return start; };
        signInDemo();   // the services give tokens an hour
        // The counter runs on through all the rounds, so each round compares it with its value
        // after signing in.
        const auto renewals = services->count ("token_refresh");

        auth.clock = [start, c] { return start + 3600 - c.secondsLeft; };
        EXPECT_EQ ((int) call (AccountFunctions::api, { "hub-library" })["status"], 200);
        EXPECT_EQ (services->count ("token_refresh") - renewals, c.renews ? 1 : 0);
    }
    // One library request per round: a renewal comes before the call and does not repeat it.
    EXPECT_EQ (services->count ("hub-library"), 3);
}

TEST_F (ApiTest, ManyCallsWithADueTokenRenewItOnce)
{
    const auto start = juce::Time::currentTimeMillis() / 1000;
    auth.clock = [start] { return start; };
    signInDemo();
    auth.clock = [start] { return start + 3600; };

    // Sixteen workers instead of the fixture's two, so that many calls find the token due at the
    // same moment.
    juce::ThreadPool wide (16);
    AccountFunctions::Context wideContext { auth, wide, [] (const juce::var&) {} };

    constexpr int calls = 50;
    // Made at full size and never grown, because each completion holds a reference to its element
    // and a reallocation would leave it dangling.
    std::vector<std::promise<juce::var>> replies (calls);
    std::vector<std::future<juce::var>> answers;
    for (auto& reply : replies)
    {
        answers.push_back (reply.get_future());
        AccountFunctions::api (wideContext, { "hub-library" }, [&reply] (juce::var v) { reply.set_value (v); });
    }

    // Waiting through await ends the run if a call is stuck, where a plain get would hang.
    for (auto& answer : answers)
        EXPECT_EQ ((int) await (answer)["status"], 200);

    // A second renewal would have sent the rotated-away token and ended the whole session.
    EXPECT_EQ (services->count ("token_refresh"), 1);
    // The calls that waited for the renewal still each made their own request.
    EXPECT_EQ (services->count ("hub-library"), calls);
    EXPECT_TRUE (auth.isSignedIn());
}

TEST_F (ApiTest, FunctionRefusingTheTokenIsPassedOnWithoutRetry)
{
    signInDemo();
    // The server now refuses the token while the app's clock still finds it fresh, so the refusal
    // can only come from the function's reply.
    services->send ("POST", "/__test/expire-tokens");

    const auto reply = call (AccountFunctions::api, { "hub-library" });
    EXPECT_EQ ((int) reply["status"], 401);
    // One request and no renewal: the 401 goes straight to the page, without a second try.
    EXPECT_EQ (services->count ("hub-library"), 1);
    EXPECT_EQ (services->count ("token_refresh"), 0);
}
