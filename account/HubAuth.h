#pragma once
#include "account/SessionStore.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// The signed-in account: its access token, refresh token, e-mail address and the access
// token's expiry. Signs in against the account service, keeps the refresh token in its store
// (the keychain, unless told otherwise) so the next start signs in by itself, renews the access token when it
// is due and signs out. Also calls the site's functions with the session's token.
//
// Threads: restore, refresh, applySession, forgetSession, signIn, signOut and callFunction
// block on the network or the keychain and are for worker threads only. isSignedIn,
// currentEmail, sessionNumber, keepForSession and stopRequests may be called from any thread.
//
// Locks: callLock is taken first and serialises everything that may talk to the account
// service about the session (so two renewals never race); stateLock is taken second, guards
// the four session fields and is never held across network or keychain work. sessionLock
// guards the session number and is held while a reply is kept for its session (see
// keepForSession); it may be taken under callLock, never the other way round.
class HubAuth
{
public:
    // The outcome of a session operation; a fresh one has ok false and empty texts.
    struct Result
    {
        bool ok = false;
        juce::String code;      // "ok", "none", "missing", "offline", "bad_reply", ...
        juce::String message;   // a finished sentence for the user, or empty
    };

    HubAuth();

    // Loads the stored session from the keychain and renews it.
    Result restore();
    // Renews the access token with the refresh token. Callers hold callLock.
    Result refresh();
    // Adopts a reply of the token endpoint and stores its refresh token in the keychain.
    Result applySession (const juce::var& reply);
    // Clears the session in memory and in the keychain.
    void forgetSession();
    Result signIn (const juce::String& emailAddress, const juce::String& password);
    // Ends the session at the service (when it can) and always locally.
    void signOut();

    // Calls the site function `name` (POST when body is an object, GET otherwise) with the
    // access token, renewed first when it is due. status is set to the reply's HTTP status,
    // 401 when nobody is signed in, 0 when there was no reply or no usable token.
    juce::var callFunction (const juce::String& name, int& status, const juce::var& body);

    bool isSignedIn() const;
    juce::String currentEmail() const;

    // A number that changes whenever a session ends or another begins (sign-in, restore,
    // sign-out, a refused renewal). Read it before a call whose reply belongs to the session.
    std::uint64_t sessionNumber() const;
    // Runs `work` only while the session is still the one `number` was read in, and holds it
    // there until `work` returns: a sign-out waits, so a late library reply can neither refill
    // the catalogue nor rewrite the stored copy of the account that has just left. Returns
    // whether `work` ran. `work` must not call back into this object.
    bool keepForSession (std::uint64_t number, const std::function<void()>& work);

    // Ends every open request (within about a second) and fails every later one at once as
    // "no reply", so that the worker pools can be emptied at quit. There is no way back.
    void stopRequests();

    // Wall clock in whole seconds since 1970, read for expiry times and the freshness rule.
    // Set once before use; tests put it at a fixed point to place a token near its expiry.
    std::function<juce::int64()> clock;

    // How long one exchange with the services may take from start to the last byte of the
    // reply; one that takes longer counts as no reply. Set once before use (tests shorten it).
    int replyDeadlineMs = 30000;

    // Where the session is kept between runs: the Secret Service item unless replaced. Set once
    // before use.
    SessionStore store;

private:
    juce::int64 now() const;
    void beginNewSession();

    mutable std::mutex stateLock;
    std::mutex callLock;
    juce::String accessToken;
    juce::String refreshToken;
    juce::String email;
    juce::int64 expiresAt = 0;
    mutable std::mutex sessionLock;
    std::uint64_t session = 0;
    std::atomic<bool> stopping { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HubAuth)
};
