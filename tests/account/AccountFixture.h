#pragma once
#include "LocalServices.h"
#include "account/AccountFunctions.h"
#include "account/HubAuth.h"
#include "library/Catalogue.h"
#include "platform/HubKeychain.h"
#include "platform/HubPaths.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <future>
#include <memory>
#include <mutex>

// One local-services server per test suite; each test starts signed out, with no keychain
// item, no data folder and the server's counters and faults reset. The test thread is the
// message thread (the test main creates it).
class AccountTest : public ::testing::Test
{
protected:
    using NativeFunction = void (*) (const AccountFunctions::Context&, const juce::Array<juce::var>&,
                                     AccountFunctions::Completion);

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Calls a native function body and waits for its completion. `immediate` tells whether
    // the completion had already been called when the body returned.
    juce::var call (NativeFunction function, const juce::Array<juce::var>& args, bool* immediate = nullptr);

    // The reply of a call made on a worker. One that has not come within a minute is stuck (a
    // deadlock in the session's locks, say) and its worker can never be joined, so the test
    // fails and the run ends here, services ended first, instead of hanging until CTest's
    // time-out.
    static juce::var await (std::future<juce::var>& reply);

    // Ends the whole run at once, services first: for a test that is stuck and can never be
    // torn down. A binary that dies any other way takes the services with it (LocalServices).
    [[noreturn]] static void abandonRun (const std::string& why);

    juce::var signInDemo();

    // The keychain item's secret parsed as JSON; void when there is no item.
    static juce::var storedItem();
    static juce::String storedRefreshToken();

    // Runs the message loop until `condition` holds, for at most 20 s; returns the condition.
    static bool dispatchUntil (const std::function<bool()>& condition);

    // Addresses handed to the desktop's opener (our xdg-open stand-in on PATH), in order.
    static juce::StringArray openedAddresses();

    // A canned reply for requests whose path and query start with `match`.
    static juce::var rule (const juce::String& match, int status, const juce::String& body,
                           const juce::String& contentType = "application/json")
    {
        return LocalServices::rule (match, status, body, contentType);
    }
    static juce::var faults (std::initializer_list<juce::var> rules) { return LocalServices::faultsWithRules (rules); }

    static juce::String passwordGrant()  { return "/auth/auth/v1/token?grant_type=password"; }
    static juce::String refreshGrant()   { return "/auth/auth/v1/token?grant_type=refresh_token"; }
    static juce::String function (const char* name) { return juce::String ("/site/.netlify/functions/") + name; }

    static inline std::unique_ptr<LocalServices> services;
    static inline juce::File openerFolder;

    HubAuth auth;
    juce::ThreadPool pool { 2 };
    std::mutex rememberedLock;
    juce::Array<juce::var> remembered;   // every reply handed to the catalogue
    AccountFunctions::Context context { auth, pool, [this] (const juce::var& reply)
                                        {
                                            std::lock_guard<std::mutex> lock (rememberedLock);
                                            remembered.add (reply);
                                        } };
};
