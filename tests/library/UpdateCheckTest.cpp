// The background update check against the local services: a fresh library, refusals that
// leave everything as it was, the stored reply when the site cannot be reached, and no session.
#include "LibraryFiles.h"
#include "LocalServices.h"
#include "account/HubAuth.h"
#include "library/Catalogue.h"
#include "library/UpdateCheck.h"
#include "platform/HubKeychain.h"
#include "platform/HubPaths.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

using namespace LibraryFiles;

namespace
{
    // Runs UpdateCheck::run against local services shared by the suite, with a sign-in and an
    // in-memory catalogue that are new for each test. context() connects the check to these
    // through callbacks, and SetUp clears what earlier tests left on disk and in the keychain.
    // Tests then look at three results: the returned count, the catalogue and the stored reply. A
    // count of 0 means the check found nothing older, while nullopt means it had nothing to
    // report.
    class UpdateCheckTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite() { services = std::make_unique<LocalServices>(); }
        static void TearDownTestSuite() { services.reset(); }

        void SetUp() override
        {
            ASSERT_TRUE (services != nullptr && services->isRunning()) << "the local services did not start (PELKO_SERVICES_BIN)";
            services->applySettings();
            services->reset();
            // A session left by an earlier test would be restored by haveSession, and the test
            // without a session would find one.
            HubKeychain::remove ("session");
            HubPaths::dataFolder().deleteRecursively();
            const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
            // Leftover bundles would count as installed plug-ins. Both folders go completely, so
            // the tests must run with a scratch home folder.
            home.getChildFile (".lv2").deleteRecursively();
            home.getChildFile (".vst3").deleteRecursively();
        }

        void TearDown() override
        {
            // An object without rules switches the faults off, so they do not reach the next test.
            services->setFaults (juce::var (new juce::DynamicObject()));
        }

        // The callbacks capture this and the flag is passed by address, so a context must not
        // outlive the fixture.
        UpdateCheck::Context context()
        {
            UpdateCheck::Context c;
            c.haveSession = [this]
            {
                if (auth.isSignedIn() && auth.currentEmail().isNotEmpty())
                    return true;
                // The order matters: isSignedIn() is asked after restore(), so a failed restore
                // still counts as a session if the user is signed in afterwards.
                return auth.restore().ok || auth.isSignedIn();
            };
            c.callFunction = [this] (const juce::String& name, int& status, const juce::var& body) { return auth.callFunction (name, status, body); };
            c.sessionNumber = [this] { return auth.sessionNumber(); };
            c.keepForSession = [this] (std::uint64_t session, const std::function<void()>& work) { return auth.keepForSession (session, work); };
            c.rememberProducts = [this] (const juce::var& reply)
            {
                // The check may run on another thread, as in the sign-out test.
                std::lock_guard<std::mutex> lock (productsLock);
                // Replaces the whole map instead of merging, so an entry erased by a test comes
                // back with the next good reply.
                products = Catalogue::productsFrom (reply);
            };
            // The copy is made while the lock is held, so the check works on a map that cannot
            // change under it.
            c.products = [this] { std::lock_guard<std::mutex> lock (productsLock); return products; };
            c.shuttingDown = &shuttingDown;
            return c;
        }

        // Aurora (site version 1.4.2) installed at `version` in the user's LV2 folder.
        static void installAurora (const juce::String& version)
        {
            // The path is the same on each call, so a later version takes the place of the earlier
            // one.
            makeBundle (lv2In (userPlugIns(), "Aurora"), versionPlist (version));
        }

        static juce::var failureRule (int status)
        {
            // Only the library function is refused; signing in does not go through this rule.
            return LocalServices::faultsWithRules ({ LocalServices::rule ("/site/.netlify/functions/hub-library", status,
                                                                          R"({"ok": false, "code": "boom", "message": "No."})") });
        }

        static inline std::unique_ptr<LocalServices> services;
        HubAuth auth;
        std::atomic<bool> shuttingDown { false };
        // Guards products inside the callbacks. The tests touch the map without it, so they may do
        // so only while no check is running.
        std::mutex productsLock;
        ProductMap products;
    };
}

TEST_F (UpdateCheckTest, AFreshLibraryCountsOlderInstalledPluginsAndIsStored)
{
    ASSERT_TRUE (auth.signIn (LocalServices::demoEmail(), LocalServices::password()).ok);
    installAurora ("1.4.1");

    // 1.4.1 is older than the site's 1.4.2, so one update is counted.
    EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (1));
    EXPECT_EQ (products.at ("aurora").version, "1.4.2");
    EXPECT_TRUE (Catalogue::isGoodLibrary (Catalogue::storedLibrary()));

    // The same version installed: nothing to update. A newer release on the site: one again.
    installAurora ("1.4.2");
    EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (0));
    services->send ("POST", "/__test/release", juce::JSON::parse (R"({"product": "aurora", "version": "1.5.0"})"));
    EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (1));
    // One request per run: the reply stored by the first run does not spare the later ones theirs.
    EXPECT_EQ (services->count ("hub-library"), 3);
}

TEST_F (UpdateCheckTest, RefusalsLeaveCatalogueCacheAndCountAlone)
{
    ASSERT_TRUE (auth.signIn (LocalServices::demoEmail(), LocalServices::password()).ok);
    installAurora ("1.0");
    ASSERT_EQ (UpdateCheck::run (context()), std::optional<int> (1));
    const auto stored = libraryCache().loadFileAsString();
    const auto catalogue = products.size();

    for (const int status : { 401, 500 })
    {
        SCOPED_TRACE (status);
        services->setFaults (failureRule (status));
        // Makes a replaced catalogue visible: a reply or the stored copy would bring the entry
        // back and restore the old size.
        products.erase ("aurora");
        EXPECT_EQ (UpdateCheck::run (context()), std::nullopt);
        EXPECT_EQ (products.size(), catalogue - 1);   // not replaced
        EXPECT_EQ (libraryCache().loadFileAsString(), stored);
        products.clear();
        // Even with an empty catalogue a refusal does not fall back on the stored reply, unlike an
        // unreachable site, where that reply is counted.
        ASSERT_EQ (UpdateCheck::run (context()), std::nullopt);
        services->setFaults (juce::var (new juce::DynamicObject()));
        // Shows that the check recovers once the fault is gone, and refills the catalogue for the
        // next status.
        ASSERT_EQ (UpdateCheck::run (context()), std::optional<int> (1));
    }
}

TEST_F (UpdateCheckTest, OfflineCountsFromTheStoredReply)
{
    ASSERT_TRUE (auth.signIn (LocalServices::demoEmail(), LocalServices::password()).ok);
    ASSERT_EQ (UpdateCheck::run (context()), std::optional<int> (0));   // stores the reply
    const auto siteVersion = products.at ("aurora").version;
    // With the map empty, the version compared below can only come from the stored reply.
    products.clear();
    installAurora ("1.0");

    // Holds until the end of the test, so the damaged and missing replies below are also met
    // offline.
    const ScopedEnvironment offline ("PELKO_HUB_SITE_URL", unreachableBase() + "/site");
    EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (1));
    EXPECT_EQ (products.at ("aurora").version, siteVersion);

    // Without a stored reply, or with a damaged one, the catalogue in memory is used as it is.
    const auto good = libraryCache().loadFileAsString().toStdString();
    const auto at = good.find ("aurora");
    ASSERT_NE (at, std::string::npos);
    // Each entry breaks the good reply in one way. The first swaps the six letters of "aurora" for
    // a version with two bytes that never occur in UTF-8; the second drops the opening brace, as
    // its prefix brings its own.
    const std::string damaged[] = {
        good.substr (0, at) + "aur\xff\xfeora" + good.substr (at + 6),   // not UTF-8
        "{\"ok\": true, \"n\": 1e999, " + good.substr (1),               // beyond a double
        good.substr (0, good.size() / 2),                                   // cut short
    };
    for (const auto& bytes : damaged)
    {
        SCOPED_TRACE (bytes.substr (0, 60));
        ASSERT_TRUE (libraryCache().replaceWithData (bytes.data(), bytes.size()));
        // Tells the two sources apart: without this entry the installed 1.0 has nothing to be
        // compared with and the count is 0, while a stored reply that was still used would make it
        // 1.
        products.erase ("aurora");
        EXPECT_FALSE (Catalogue::storedLibrary().isObject());
        EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (0));
    }
    libraryCache().deleteFile();
    products.erase ("aurora");
    EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (0));
}

TEST_F (UpdateCheckTest, NoSessionAsksNothingAndReportsNothing)
{
    installAurora ("1.0");
    EXPECT_EQ (UpdateCheck::run (context()), std::nullopt);
    EXPECT_EQ (services->count ("hub-library"), 0);

    // From here on there is a session, so only the flag can be what stops the check before it asks
    // the site.
    shuttingDown = true;
    ASSERT_TRUE (auth.signIn (LocalServices::demoEmail(), LocalServices::password()).ok);
    EXPECT_EQ (UpdateCheck::run (context()), std::nullopt);
    EXPECT_EQ (services->count ("hub-library"), 0);
}

TEST_F (UpdateCheckTest, AStoredSessionIsRestoredFirst)
{
    {
        // A separate HubAuth signs in and is gone before the check, so the fixture's auth can get
        // the session only by restoring it.
        HubAuth earlier;
        ASSERT_TRUE (earlier.signIn (LocalServices::demoEmail(), LocalServices::password()).ok);
    }
    installAurora ("1.0");
    EXPECT_EQ (UpdateCheck::run (context()), std::optional<int> (1));
    EXPECT_TRUE (auth.isSignedIn());
}

TEST_F (UpdateCheckTest, ALibraryReplyAfterSignOutCountsNothingAndIsNotKept)
{
    ASSERT_TRUE (auth.signIn (LocalServices::demoEmail(), LocalServices::password()).ok);
    installAurora ("1.0");

    // A good reply (canned, so it is not refused for the ended session) that comes late.
    auto slow = LocalServices::faultsWithRules ({ LocalServices::rule ("/site/.netlify/functions/hub-library", 200,
        R"({"ok": true, "plugins": [{"slug": "aurora", "bundle": "Aurora", "version": "9.0", "installable": true}]})") });
    // Holds the reply back long enough for the sign-out to happen while the check is waiting.
    slow.getDynamicObject()->setProperty ("delay_ms", 1500);
    slow.getDynamicObject()->setProperty ("delay_match", "/site/.netlify/functions/hub-library");
    services->setFaults (slow);

    auto check = std::async (std::launch::async, [this] { return UpdateCheck::run (context()); });
    // Waits up to ten seconds (500 times 20 ms) until the request has arrived; signing out earlier
    // would only test a check without a session.
    for (int i = 0; i < 500 && services->count ("hub-library") < 1; ++i)
        juce::Thread::sleep (20);
    ASSERT_EQ (services->count ("hub-library"), 1);
    auth.signOut();
    // Removes the file in any case, so one found at the end could only have been written by the
    // late reply.
    libraryCache().deleteFile();

    // Installed 1.0 against 9.0 would count 1 if the reply were used. get() also waits for the
    // check to end, so products can be read without the lock.
    EXPECT_EQ (check.get(), std::nullopt);
    EXPECT_TRUE (products.empty());
    EXPECT_FALSE (libraryCache().exists());
}
