// The account client facing a hostile or broken server: nesting that would overflow the
// parser, replies without end or trickling in, redirects that would carry the password away,
// a library reply that arrives after its account has signed out, and what others may read.
#include "AccountFixture.h"

#include <sys/stat.h>

namespace
{
    juce::String deeplyNested (int depth)
    {
        return juce::String::repeatedString ("[", depth);
    }

    juce::String compact (const juce::var& value)
    {
        return juce::JSON::toString (value, true);
    }

    int modeOf (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    }

    // A canned reply sent again and again without end, with a pause after every piece.
    juce::var endless (const juce::String& match, const juce::String& piece, int pauseMs)
    {
        auto rule = LocalServices::rule (match, 200, piece);
        rule.getDynamicObject()->setProperty ("forever", true);
        rule.getDynamicObject()->setProperty ("pause_ms", pauseMs);
        return rule;
    }

    const juce::String goodLibrary = R"({"ok": true, "plugins": [{"slug": "aurora", "bundle": "Aurora"}]})";
}

class HostileReplyTest : public AccountTest
{
protected:
    // Starts a native function on the pool; its reply is awaited later.
    std::future<juce::var> start (NativeFunction function, const juce::Array<juce::var>& args)
    {
        auto result = std::make_shared<std::promise<juce::var>>();
        auto answer = result->get_future();
        function (context, args, [result] (juce::var value) { result->set_value (value); });
        return answer;
    }

    static void storeLibraryCopy (const juce::String& json)
    {
        libraryCache().getParentDirectory().createDirectory();
        ASSERT_TRUE (libraryCache().replaceWithText (json));
    }

    static bool waitForCount (const juce::String& kind, int count)
    {
        for (int i = 0; i < 500 && services->count (kind) < count; ++i)
            juce::Thread::sleep (20);
        return services->count (kind) >= count;
    }
};

TEST_F (HostileReplyTest, DeepNestingIsABadReplyNotACrash)
{
    const auto unexpected = "Unexpected reply from " + services->host() + ". Try again.";

    // Through the service: a sign-in reply, an error reply and a library reply.
    services->setFaults (faults ({ rule (passwordGrant(), 200, deeplyNested (60000)) }));
    auto state = signInDemo();
    EXPECT_EQ (state["code"].toString(), "bad_reply");
    EXPECT_EQ (state["message"].toString(), unexpected);

    services->setFaults (faults ({ rule (passwordGrant(), 400, R"({"error_code": )" + deeplyNested (60000)) }));
    EXPECT_EQ (signInDemo()["code"].toString(), "400");

    services->setFaults ({});
    ASSERT_TRUE ((bool) signInDemo()["ok"]);
    services->setFaults (faults ({ rule (function ("hub-library"), 200, R"({"ok": true, "plugins": )" + deeplyNested (60000)) }));
    EXPECT_EQ (compact (call (AccountFunctions::api, { "hub-library" })), R"({"status": 200, "body": null})");
    EXPECT_TRUE (remembered.isEmpty());

    // Nesting at the limit is still read.
    services->setFaults (faults ({ rule (function ("hub-library"), 200,
                                         R"({"ok": true, "news": )" + deeplyNested (255) + juce::String::repeatedString ("]", 255)
                                         + R"(, "plugins": []})") }));
    EXPECT_TRUE ((bool) call (AccountFunctions::api, { "hub-library" })["body"]["ok"]);

    // The stored library, read when the site cannot be reached.
    storeLibraryCopy (R"({"ok": true, "plugins": )" + deeplyNested (200000));
    {
        ScopedEnvironment offline ("PELKO_HUB_SITE_URL", unreachableBase() + "/site");
        EXPECT_EQ (compact (call (AccountFunctions::api, { "hub-library" })), R"({"status": 0, "body": null})");
    }

    // The stored session, read at the next start: unusable, so deleted.
    call (AccountFunctions::signOut, {});
    HubKeychain::add ("session", "Pelko Hub", R"({"email": "a@b.c", "refresh_token": )" + deeplyNested (200000));
    EXPECT_EQ (call (AccountFunctions::restore, {})["code"].toString(), "none");
    EXPECT_FALSE (HubKeychain::read ("session").has_value());
}

TEST_F (HostileReplyTest, NumbersBeyondADoubleAreABadReply)
{
    ASSERT_TRUE ((bool) signInDemo()["ok"]);
    for (const juce::String number : { "1e9999999999", "-1e400" })
    {
        SCOPED_TRACE (number);
        services->setFaults (faults ({ rule (function ("hub-library"), 200, R"({"ok": true, "plugins": [], "total": )" + number + "}") }));
        EXPECT_EQ (compact (call (AccountFunctions::api, { "hub-library" })), R"({"status": 200, "body": null})");
    }

    // Large numbers within a double's range are still read.
    for (const juce::String number : { "9223372036854775807", "99999999999999999999" })
    {
        SCOPED_TRACE (number);
        services->setFaults (faults ({ rule (function ("hub-library"), 200, R"({"ok": true, "plugins": [], "total": )" + number + "}") }));
        EXPECT_TRUE ((bool) call (AccountFunctions::api, { "hub-library" })["body"]["ok"]);
    }
}

TEST_F (HostileReplyTest, AReplyWithoutEndIsCutOffAtTheCap)
{
    services->setFaults (faults ({ endless (passwordGrant(), R"({"access_token": ")" + juce::String::repeatedString ("a", 30000), 0) }));
    const auto state = signInDemo();
    EXPECT_EQ (state["code"].toString(), "bad_reply");
    EXPECT_FALSE ((bool) state["signedIn"]);
}

TEST_F (HostileReplyTest, ATricklingReplyEndsAtTheDeadlineAndFreesTheSession)
{
    auth.replyDeadlineMs = 3000;
    signInDemo();
    storeLibraryCopy (goodLibrary);

    // At 500 bytes a second it never looks stalled, and it never ends.
    services->setFaults (faults ({ endless (function ("hub-library"), juce::String::repeatedString (" ", 100), 200) }));
    auto trickling = start (AccountFunctions::api, { "hub-library" });

    // Counts as no reply, so the stored copy stands in.
    const auto reply = await (trickling);
    EXPECT_EQ ((int) reply["status"], 0);
    EXPECT_TRUE ((bool) reply["cached"]);

    // A renewal that trickles holds the session's lock only until its deadline: a sign-out
    // waiting behind it gets through.
    const auto now = juce::Time::currentTimeMillis() / 1000;
    auth.clock = [now] { return now + 3600; };
    services->setFaults (faults ({ endless (refreshGrant(), "  ", 10) }));
    auto renewing = start (AccountFunctions::api, { "hub-library" });
    ASSERT_TRUE (waitForCount ("token_refresh", 1));
    EXPECT_FALSE ((bool) call (AccountFunctions::signOut, {})["signedIn"]);
    EXPECT_EQ ((int) await (renewing)["status"], 0);
}

TEST_F (HostileReplyTest, StoppingEndsOpenRequestsAndRefusesNewOnes)
{
    signInDemo();   // the default deadline, far longer than this test waits
    services->setFaults (faults ({ endless (function ("hub-library"), juce::String::repeatedString (" ", 100), 200) }));

    auto trickling = start (AccountFunctions::api, { "hub-library" });
    ASSERT_TRUE (waitForCount ("hub-library", 1));

    auth.stopRequests();
    EXPECT_TRUE (pool.removeAllJobs (false, 5000)) << "the worker is still reading";
    EXPECT_EQ ((int) await (trickling)["status"], 0);

    services->reset();
    EXPECT_EQ ((int) call (AccountFunctions::api, { "hub-library" })["status"], 0);
    EXPECT_EQ (services->count ("requests"), 0);
}

TEST_F (HostileReplyTest, RedirectsAreNotFollowed)
{
    // A second server, where a followed redirect would deliver the password or the token.
    LocalServices elsewhere;
    ASSERT_TRUE (elsewhere.isRunning());
    services->applySettings();

    auto redirect = [&] (const juce::String& match, int status, const juce::String& to)
    {
        auto r = rule (match, status, "", "text/plain");
        r.getDynamicObject()->setProperty ("location", elsewhere.base() + to);
        return faults ({ r });
    };

    for (const int status : { 307, 308, 302 })
    {
        SCOPED_TRACE (status);
        services->setFaults (redirect (passwordGrant(), status, passwordGrant()));
        const auto state = signInDemo();
        EXPECT_FALSE ((bool) state["signedIn"]);
        EXPECT_EQ (state["code"].toString(), juce::String (status));
    }

    services->setFaults ({});
    ASSERT_TRUE ((bool) signInDemo()["ok"]);
    services->setFaults (redirect (function ("hub-claim"), 307, function ("hub-claim")));
    EXPECT_EQ ((int) call (AccountFunctions::api, { juce::var ("hub-claim"), juce::JSON::parse (R"({"product": "drift"})") })["status"], 307);

    EXPECT_EQ (elsewhere.count ("requests"), 0);
}

TEST_F (HostileReplyTest, ALibraryReplyAfterSignOutIsNotKept)
{
    signInDemo();

    // The reply comes late, and (canned, so its token is not checked again) still a good one.
    auto slow = faults ({ rule (function ("hub-library"), 200, goodLibrary) });
    slow.getDynamicObject()->setProperty ("delay_ms", 1500);
    slow.getDynamicObject()->setProperty ("delay_match", function ("hub-library"));
    services->setFaults (slow);

    auto library = start (AccountFunctions::api, { "hub-library" });
    ASSERT_TRUE (waitForCount ("hub-library", 1));
    EXPECT_FALSE ((bool) call (AccountFunctions::signOut, {})["signedIn"]);

    EXPECT_EQ ((int) await (library)["status"], 200);
    EXPECT_TRUE (remembered.isEmpty()) << "the catalogue was refilled with the signed-out account's products";
    EXPECT_FALSE (libraryCache().exists()) << "the next account would see this one's library offline";

    // The next session's replies are kept as ever.
    services->setFaults ({});
    signInDemo();
    EXPECT_EQ ((int) call (AccountFunctions::api, { "hub-library" })["status"], 200);
    EXPECT_EQ (remembered.size(), 1);
    EXPECT_TRUE (libraryCache().existsAsFile());
}

TEST_F (HostileReplyTest, TheStoredLibraryIsTheUsersAlone)
{
    // The data folder may exist already, made by an install with the usual permissions.
    HubPaths::dataFolder().createDirectory();
    ::chmod (HubPaths::dataFolder().getFullPathName().toRawUTF8(), 0755);

    signInDemo();
    ASSERT_EQ ((int) call (AccountFunctions::api, { "hub-library" })["status"], 200);
    ASSERT_TRUE (libraryCache().existsAsFile());
    EXPECT_EQ (modeOf (HubPaths::dataFolder()), 0700);
    EXPECT_EQ (modeOf (libraryCache()), 0600);

    // Replaced, it stays so, and no half-written file is left beside it.
    ASSERT_EQ ((int) call (AccountFunctions::api, { "hub-library" })["status"], 200);
    EXPECT_EQ (modeOf (libraryCache()), 0600);
    EXPECT_EQ (HubPaths::dataFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
}
