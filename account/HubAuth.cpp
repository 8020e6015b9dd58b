#include "account/HubAuth.h"
#include "account/JsonText.h"
#include "platform/HubSettings.h"
#include "platform/HubKeychain.h"

#include <limits>

namespace
{
    constexpr int connectTimeoutMs = 15000;
    constexpr int maxRedirects = 5;
    constexpr juce::int64 renewMarginSeconds = 60;   // a token is renewed this long before it expires
    constexpr double defaultLifetimeSeconds = 3600;

    constexpr const char* keychainAccount = "session";
    constexpr const char* keychainLabel = "Pelko Hub";

    struct Response
    {
        int status = 0;     // 0: no reply arrived
        juce::var body;     // the reply parsed as JSON; void when none or not JSON
    };

    // One blocking exchange with the account service or the site. Network and HTTP failures
    // show only in the status and body; nothing is thrown.
    Response request (const juce::String& url, const juce::String& method,
                      const juce::var& body, const juce::String& bearer)
    {
        const bool post = method == "POST";

        juce::String headers = "apikey: " + HubSettings::anonKey();
        if (bearer.isNotEmpty())
            headers << "\r\nAuthorization: Bearer " << bearer;
        if (post)
            headers << "\r\nContent-Type: application/json";

        // The address goes out as given: no parsing of its query, nothing added.
        auto address = juce::URL::createWithoutParsing (url);

        if (post)
        {
            // A POST always carries an object, "{}" at least.
            const auto payload = body.getDynamicObject() != nullptr ? body : juce::var (new juce::DynamicObject());
            const auto json = juce::JSON::toString (payload, true);
            address = address.withPOSTData (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
        }

        Response response;
        int status = 0;
        const auto stream = address.createInputStream (
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                .withExtraHeaders (headers)
                .withConnectionTimeoutMs (connectTimeoutMs)
                .withNumRedirectsToFollow (maxRedirects)
                .withStatusCode (&status));

        // Error replies are read too: their bodies say what went wrong.
        if (stream != nullptr)
            response.body = juce::JSON::parse (stream->readEntireStreamAsString());

        // juce reports -1 when the exchange never started; that is "no reply" as well.
        response.status = juce::jmax (0, status);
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

    void storeSession (const juce::String& emailAddress, const juce::String& refresh)
    {
        HubKeychain::remove (keychainAccount);
        HubKeychain::add (keychainAccount, keychainLabel,
                          juce::JSON::toString (object ({ { "email", emailAddress }, { "refresh_token", refresh } }), true));
    }
}

HubAuth::HubAuth()
    : clock ([] { return juce::Time::currentTimeMillis() / 1000; })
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

    storeSession (storedEmail, refreshWith);
    return { true, "ok", {} };
}

HubAuth::Result HubAuth::signIn (const juce::String& emailAddress, const juce::String& password)
{
    std::lock_guard<std::mutex> call (callLock);

    const auto response = request (HubSettings::authUrl() + "/auth/v1/token?grant_type=password", "POST",
                                   object ({ { "email", emailAddress.trim() }, { "password", password } }), {});

    // A failed sign-in leaves any existing session as it was.
    if (response.status == 200)
        return applySession (response.body);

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
                                   object ({ { "refresh_token", refreshWith } }), {});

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

    const auto stored = HubKeychain::read (keychainAccount);
    if (! stored.has_value())
        return failure ("none", {});

    const auto item = juce::JSON::parse (*stored);
    const auto storedToken = token (HubJson::member (item, "refresh_token"));

    if (storedToken.isEmpty())
    {
        HubKeychain::remove (keychainAccount);   // unusable: nothing to restore from it ever
        return failure ("none", {});
    }

    {
        std::lock_guard<std::mutex> state (stateLock);
        refreshToken = storedToken;
        email = HubJson::text (HubJson::member (item, "email"));
        accessToken.clear();
        expiresAt = 0;
    }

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

    HubKeychain::remove (keychainAccount);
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
        request (HubSettings::authUrl() + "/auth/v1/logout?scope=local", "POST", {}, access);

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
                                   body.getDynamicObject() != nullptr ? "POST" : "GET", body, bearer);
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
