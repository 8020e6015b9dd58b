#include "account/HubAuth.h"
#include "platform/JsonText.h"
#include "platform/HubSettings.h"
#include "platform/GuardedJson.h"
#include "platform/HttpExchange.h"

#include <limits>

namespace
{
    constexpr int connectTimeoutMs = 15000;
    constexpr juce::int64 renewMarginSeconds = 60;   // a token is renewed this long before it expires
    constexpr double defaultLifetimeSeconds = 3600;

    struct Response
    {
        int status = 0;     // 0: no reply arrived
        juce::var body;     // the reply parsed as JSON; void when none or not JSON
    };

    // What bounds one exchange: its deadline and the flag that ends it early.
    struct Bounds
    {
        int deadlineMs;
        const std::atomic<bool>* stop;
    };

    // One blocking exchange with the account service or the site. Network and HTTP failures
    // show only in the status and body; nothing is thrown.
    Response request (const juce::String& url, const juce::String& method,
                      const juce::var& body, const juce::String& bearer, const Bounds& bounds)
    {
        HttpExchange::Request exchange;
        exchange.url = url;   // sent as given: no parsing of its query, nothing added
        exchange.post = method == "POST";
        exchange.headers.add ("apikey: " + HubSettings::anonKey());
        if (bearer.isNotEmpty())
            exchange.headers.add ("Authorization: Bearer " + bearer);

        if (exchange.post)
        {
            exchange.headers.add ("Content-Type: application/json");
            // A POST always carries an object, "{}" at least.
            const auto payload = body.getDynamicObject() != nullptr ? body : juce::var (new juce::DynamicObject());
            exchange.body = juce::JSON::toString (payload, true).toStdString();
        }

        exchange.connectTimeoutMs = connectTimeoutMs;
        exchange.deadlineMs = bounds.deadlineMs;
        exchange.maxReplyBytes = GuardedJson::maxBytes;
        exchange.cancelled = bounds.stop;

        const auto reply = HttpExchange::exchange (exchange);

        // Error replies are parsed too: their bodies say what went wrong. A reply too large to
        // keep has its status and no body, so it reads as an unexpected reply.
        Response response;
        response.status = reply.status;
        if (reply.outcome == HttpExchange::Outcome::complete)
            response.body = GuardedJson::parse (reply.text);

        return response;
    }

    HubAuth::Result failure (const juce::String& code, const juce::String& message)
    {
        return { false, code, message };
    }

    // The result for a reply that was not accepted.
    HubAuth::Result errorFrom (const Response& response)
    {
        const auto& body = response.body;

        const auto code = HubJson::text (HubJson::has (body, "error_code") ? HubJson::member (body, "error_code")
                                                                          : HubJson::member (body, "error"));
        const auto text = HubJson::text (HubJson::has (body, "msg")               ? HubJson::member (body, "msg")
                                         : HubJson::has (body, "error_description") ? HubJson::member (body, "error_description")
                                                                                     : HubJson::member (body, "message"));

        // The service's own text is only searched, never shown.
        if (response.status == 0)
            return failure ("offline", "Couldn't reach " + HubSettings::siteHost() + ". Check your internet connection.");

        if (code == "invalid_credentials" || text.containsIgnoreCase ("invalid login"))
            return failure ("invalid_credentials", "Wrong email or password.");

        if (code == "email_not_confirmed" || text.containsIgnoreCase ("not confirmed"))
            return failure ("email_not_confirmed", "Confirm your email first. Check your inbox for the link from Quint Marlo.");

        if (response.status == 429)
            return failure ("rate_limited", "Too many tries. Wait a minute, then try again.");

        return failure (code.isNotEmpty() ? code : juce::String (response.status), "Something went wrong. Try again.");
    }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* dynamic = new juce::DynamicObject();
        for (const auto& [name, value] : members)
            dynamic->setProperty (name, value);
        return juce::var (dynamic);
    }

    // Tokens are text; anything else in their place makes the reply unusable.
    juce::String token (const juce::var& value)
    {
        return value.isString() ? value.toString() : juce::String();
    }

    juce::int64 lifetimeSeconds (const juce::var& reply)
    {
        const double seconds = HubJson::has (reply, "expires_in") ? (double) HubJson::member (reply, "expires_in")
                                                                  : defaultLifetimeSeconds;
        // Whole seconds toward zero; kept within range so an absurd value cannot overflow.
        constexpr double limit = 1.0e12;
        if (! (seconds > -limit && seconds < limit))
            return seconds > 0 ? (juce::int64) limit : 0;

        return (juce::int64) seconds;
    }

    juce::String storedSession (const juce::String& emailAddress, const juce::String& refresh)
    {
        return juce::JSON::toString (object ({ { "email", emailAddress }, { "refresh_token", refresh } }), true);
    }
}

HubAuth::HubAuth()
    : clock ([] { return juce::Time::currentTimeMillis() / 1000; }),
      store (SessionStore::inSecretService())
{
}

juce::int64 HubAuth::now() const
{
    return clock();
}

HubAuth::Result HubAuth::applySession (const juce::var& reply)
{
    const auto access = token (HubJson::member (reply, "access_token"));
    const auto refreshWith = token (HubJson::member (reply, "refresh_token"));
    const auto replyEmail = HubJson::text (HubJson::member (HubJson::member (reply, "user"), "email"));
    const auto lifetime = lifetimeSeconds (reply);

    if (access.isEmpty() || refreshWith.isEmpty())
        return failure ("bad_reply", "Unexpected reply from " + HubSettings::siteHost() + ". Try again.");

    juce::String storedEmail;
    {
        std::lock_guard<std::mutex> state (stateLock);
        accessToken = access;
        refreshToken = refreshWith;
        expiresAt = now() + lifetime;
        if (replyEmail.isNotEmpty())
            email = replyEmail;   // a renewal without "user" keeps the address we had
        storedEmail = email;
    }

    store.write (storedSession (storedEmail, refreshWith));
    return { true, "ok", {} };
}

HubAuth::Result HubAuth::signIn (const juce::String& emailAddress, const juce::String& password)
{
    std::lock_guard<std::mutex> call (callLock);

    const auto response = request (HubSettings::authUrl() + "/auth/v1/token?grant_type=password", "POST",
                                   object ({ { "email", emailAddress.trim() }, { "password", password } }), {},
                                   { replyDeadlineMs, &stopping });

    // A failed sign-in leaves any existing session as it was.
    if (response.status == 200)
    {
        // Before the tokens change and again after: no reply asked for with the previous
        // account's token is kept for this one, however the calls interleave with the switch.
        beginNewSession();
        const auto result = applySession (response.body);
        beginNewSession();
        return result;
    }

    return errorFrom (response);
}

HubAuth::Result HubAuth::refresh()
{
    juce::String refreshWith;
    {
        std::lock_guard<std::mutex> state (stateLock);
        refreshWith = refreshToken;
    }

    if (refreshWith.isEmpty())
        return failure ("none", {});

    const auto response = request (HubSettings::authUrl() + "/auth/v1/token?grant_type=refresh_token", "POST",
                                   object ({ { "refresh_token", refreshWith } }), {},
                                   { replyDeadlineMs, &stopping });

    if (response.status == 200)
        return applySession (response.body);

    // The service answered and refused: the session is over. Being offline, rate limited or
    // facing a server failure never signs the user out.
    if (response.status >= 1 && response.status <= 499 && response.status != 429)
    {
        forgetSession();
        return failure ("signed_out", "Your session has ended. Sign in again.");
    }

    return errorFrom (response);
}

HubAuth::Result HubAuth::restore()
{
    std::lock_guard<std::mutex> call (callLock);

    const auto stored = store.read();
    if (! stored.has_value())
        return failure ("none", {});

    const auto item = GuardedJson::parse (*stored);
    const auto storedToken = token (HubJson::member (item, "refresh_token"));

    if (storedToken.isEmpty())
    {
        store.remove();   // unusable: nothing to restore from it ever
        return failure ("none", {});
    }

    {
        std::lock_guard<std::mutex> state (stateLock);
        refreshToken = storedToken;
        email = HubJson::text (HubJson::member (item, "email"));
        accessToken.clear();
        expiresAt = 0;
    }

    beginNewSession();
    return refresh();
}

void HubAuth::forgetSession()
{
    {
        std::lock_guard<std::mutex> state (stateLock);
        accessToken.clear();
        refreshToken.clear();
        email.clear();
        expiresAt = 0;
    }

    beginNewSession();
    store.remove();
}

void HubAuth::signOut()
{
    std::lock_guard<std::mutex> call (callLock);

    bool renew = false;
    {
        std::lock_guard<std::mutex> state (stateLock);
        renew = refreshToken.isNotEmpty() && (accessToken.isEmpty() || now() >= expiresAt - renewMarginSeconds);
    }

    // The logout call needs a valid access token; a refused renewal has already ended it all.
    if (renew)
        refresh();

    juce::String access;
    {
        std::lock_guard<std::mutex> state (stateLock);
        access = accessToken;
    }

    if (access.isNotEmpty())
        request (HubSettings::authUrl() + "/auth/v1/logout?scope=local", "POST", {}, access,
                 { replyDeadlineMs, &stopping });

    forgetSession();
}

juce::var HubAuth::callFunction (const juce::String& name, int& status, const juce::var& body)
{
    juce::String bearer;
    bool signedIn = false;
    {
        std::lock_guard<std::mutex> call (callLock);
        std::unique_lock<std::mutex> state (stateLock);

        if (refreshToken.isNotEmpty())
        {
            if (accessToken.isEmpty() || now() >= expiresAt - renewMarginSeconds)
            {
                state.unlock();
                const auto renewed = refresh();
                state.lock();

                if (renewed.ok)
                    bearer = accessToken;
            }
            else
            {
                bearer = accessToken;
            }
        }

        signedIn = refreshToken.isNotEmpty();
    }

    if (bearer.isEmpty())
    {
        status = signedIn ? 0 : 401;
        return {};
    }

    const auto response = request (HubSettings::siteUrl() + "/.netlify/functions/" + name,
                                   body.getDynamicObject() != nullptr ? "POST" : "GET", body, bearer,
                                   { replyDeadlineMs, &stopping });
    status = response.status;
    return response.body;
}

bool HubAuth::isSignedIn() const
{
    std::lock_guard<std::mutex> state (stateLock);
    return refreshToken.isNotEmpty();
}

juce::String HubAuth::currentEmail() const
{
    std::lock_guard<std::mutex> state (stateLock);
    return email;
}

std::uint64_t HubAuth::sessionNumber() const
{
    std::lock_guard<std::mutex> hold (sessionLock);
    return session;
}

bool HubAuth::keepForSession (std::uint64_t number, const std::function<void()>& work)
{
    std::lock_guard<std::mutex> hold (sessionLock);
    if (number != session)
        return false;

    work();
    return true;
}

void HubAuth::beginNewSession()
{
    std::lock_guard<std::mutex> hold (sessionLock);
    ++session;
}

void HubAuth::stopRequests()
{
    stopping = true;
}
