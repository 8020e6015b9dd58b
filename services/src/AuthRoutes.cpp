/*
 * Answers sign-in, token renewal, sign-out and "who am I" calls in the shape of Supabase's auth
 * API. Each route checks the project key first, then its own input, and returns as soon as a
 * helper has sent an error. Token calls go on to passwordGrant or refreshGrant, which start or
 * renew a session; the other two identify the caller from the bearer token. The handlers keep a
 * reference to the shared Services, which must outlive the router.
 */
#include "Routes.h"
#include "Sessions.h"

#include "Crypto.h"

#include <algorithm>
#include <cctype>

namespace svc {
namespace {

std::string normalisedEmail(std::string email) {
    const auto first = email.find_first_not_of(" \t\r\n");
    const auto last = email.find_last_not_of(" \t\r\n");
    email = first == std::string::npos ? std::string() : email.substr(first, last - first + 1);
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return email;
}

// The gateway in front of the account service refuses calls without the project's key.
bool checkKey(const httplib::Request& req, httplib::Response& res, Services& s) {
    // False means the 401 has already been sent, so the caller must return without touching the
    // response.
    if (hasAnonKey(req, s))
        return true;
    s.stats.count("rejected_apikey");
    sendJson(res, 401, {{"message", req.has_header("apikey") ? "Invalid API key" : "No API key found in request"},
                        {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    return false;
}

// The order matters: input types, rate limit, lookup, hash, and then the account's state.
void passwordGrant(const nlohmann::json& body, httplib::Response& res, Services& s) {
    // Reading a JSON number or null as a string would throw, so the types are checked first.
    if (!member(body, "email").is_string() || !member(body, "password").is_string()) {
        sendJson(res, 400, authError(400, "validation_failed", "missing email or phone"));
        return;
    }
    const std::string email = normalisedEmail(member(body, "email").get<std::string>());
    const std::string password = member(body, "password").get<std::string>();
    // Comes before the lookup and the costly hash, so a refused attempt spends neither. The key is
    // the normalised address, so changes of case or surrounding blanks don't give a fresh
    // allowance.
    if (!s.limiter.reserve(email)) {
        sendJson(res, 429, authError(429, "over_request_rate_limit", "Request rate limit reached"));
        return;
    }
    const auto user = s.store.userByEmail(email);
    // Hash even for unknown addresses, at the real cost, so that timing does not tell which
    // accounts exist.
    const bool matches = crypto::verifyPassword(user ? user->passwordHash : s.decoyHash, password);
    // Unknown address, wrong password and empty address share one reply, so it doesn't tell them
    // apart. The test on user also keeps a match against the decoy hash from signing anyone in.
    if (!user || !matches || email.empty()) {
        sendJson(res, 400, authError(400, "invalid_credentials", "Invalid login credentials"));
        return;
    }
    // The right password is no guess, confirmed address or not.
    s.limiter.succeeded(email);
    // Checked after the password, so someone who doesn't know it can't learn that the address is
    // registered but unconfirmed.
    if (!user->confirmed) {
        sendJson(res, 400, authError(400, "email_not_confirmed", "Email not confirmed"));
        return;
    }
    sendJson(res, 200, startSession(s, *user));
}

void refreshGrant(const nlohmann::json& body, httplib::Response& res, Services& s) {
    if (!member(body, "refresh_token").is_string() || member(body, "refresh_token").get<std::string>().empty()) {
        sendJson(res, 400, authError(400, "validation_failed", "refresh_token required"));
        return;
    }
    // renewSession takes both by reference to describe a refusal; they are used when it returns no
    // reply.
    int status = 400;
    nlohmann::json error;
    if (auto reply = renewSession(s, member(body, "refresh_token").get<std::string>(), status, error))
        sendJson(res, 200, *reply);
    else
        sendJson(res, status, error);
}

}  // namespace

void addAuthRoutes(Router& server, Services& s) {
    const std::string root = s.options.authPath + "/auth/v1";

    server.post(root + "/token", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!checkKey(req, res, s))
            return;
        const std::string grant = req.get_param_value("grant_type");
        // Tested before the body is parsed, so a wrong or absent grant type is reported even when
        // the body is bad too.
        if (grant != "password" && grant != "refresh_token") {
            sendJson(res, 400, authError(400, "validation_failed", "unsupported_grant_type"));
            return;
        }
        auto body = jsonObjectBody(req);
        if (!body) {
            sendJson(res, 400, authError(400, "bad_json", "Could not parse request body as JSON"));
            return;
        }
        if (grant == "password")
            passwordGrant(*body, res, s);
        else
            refreshGrant(*body, res, s);
    });

    server.post(root + "/logout", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!checkKey(req, res, s))
            return;
        // Leaving the scope out means global, but an empty "scope=" counts as given and is
        // refused.
        const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
        if (scope != "global" && scope != "local") {
            sendJson(res, 400, authError(400, "validation_failed", "Unsupported logout scope"));
            return;
        }
        TokenProblem problem;
        const auto caller = checkAccessToken(s, bearerToken(req), problem);
        // This is read before caller is tested, so it relies on checkAccessToken setting problem
        // on success as well.
        if (problem == TokenProblem::missing) {
            sendJson(res, 401, authError(401, "no_authorization", "This endpoint requires a Bearer token"));
            return;
        }
        if (!caller) {
            // An ended session has nothing left to end.
            if (problem == TokenProblem::ended) {
                // Signing out again with the token of an ended session therefore succeeds instead
                // of failing with 403.
                res.status = 204;
                return;
            }
            sendJson(res, 403, authError(403, "bad_jwt", problem == TokenProblem::expired
                                                             ? "invalid JWT: token is expired"
                                                             : "invalid JWT: unable to parse or verify signature"));
            return;
        }
        // Local ends the one session the token belongs to; global goes by user id and so reaches
        // the user's other sessions.
        if (scope == "local")
            s.store.revokeSession(caller->sessionId);
        else
            s.store.revokeUserSessions(caller->userId);
        res.status = 204;
    });

    server.get(root + "/user", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!checkKey(req, res, s))
            return;
        TokenProblem problem;
        const auto caller = checkAccessToken(s, bearerToken(req), problem);
        // Every token problem gives 403 here, a missing token included, whereas logout answers
        // that case with 401.
        if (!caller) {
            sendJson(res, 403, authError(403, "bad_jwt", "invalid JWT"));
            return;
        }
        // A token can pass the check although its user is no longer found, hence the separate 404.
        if (const auto user = s.store.userById(caller->userId))
            sendJson(res, 200, userJson(*user));
        else
            sendJson(res, 404, authError(404, "user_not_found", "User not found"));
    });
}

}  // namespace svc
