/*
 * Issues, renews and checks sign-in sessions. A session in the store is tied to a chain of one-use
 * refresh tokens, stored as digests, and to signed access tokens that are not stored. Starting and
 * renewing both end in sessionReply, which signs the access token. checkAccessToken later verifies
 * that signature and then asks the store about the session, so a token can be refused before its
 * expiry.
 */
#include "Sessions.h"

#include "Crypto.h"
#include "Seed.h"
#include "SignedToken.h"

namespace svc {
namespace {

nlohmann::json sessionReply(Services& s, const User& user, const std::string& sessionId,
                            const std::string& refreshToken) {
    const int64_t now = nowSeconds();
    const int64_t expiresAt = now + s.options.accessTtl;
    // The serial "n" differs from token to token, so two signed in the same second are not
    // identical. checkAccessToken also compares it with tokenFloor: a floor of 10 makes tokens 0
    // to 9 count as expired, whatever their "exp".
    const nlohmann::json claims = {
        {"aud", "authenticated"},
        {"exp", expiresAt},
        {"iat", now},
        {"sub", user.id},
        {"email", user.email},
        {"role", "authenticated"},
        {"session_id", sessionId},
        {"n", s.tokenSerial.fetch_add(1)},
    };
    return {{"access_token", jwt::sign(claims, s.accessKey)},
            {"token_type", "bearer"},
            {"expires_in", s.options.accessTtl},
            {"expires_at", expiresAt},
            {"refresh_token", refreshToken},
            {"user", userJson(user)}};
}

}  // namespace

nlohmann::json authError(int status, const std::string& code, const std::string& message) {
    return {{"code", status}, {"error_code", code}, {"msg", message}};
}

nlohmann::json userJson(const User& u) {
    const std::string created = isoDateTime(u.createdAt);
    nlohmann::json confirmedAt = u.confirmed ? nlohmann::json(created) : nlohmann::json(nullptr);
    return {{"id", u.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", u.email},
            {"email_confirmed_at", confirmedAt},
            {"confirmed_at", confirmedAt},
            {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
            {"user_metadata", nlohmann::json::object()},
            {"created_at", created},
            {"updated_at", created}};
}

nlohmann::json startSession(Services& s, const User& user) {
    const int64_t now = nowSeconds();
    const std::string sessionId = crypto::newUuid();
    const std::string refreshToken = crypto::randomToken(24);
    // The session goes in before the refresh token that refers to it; renewSession later finds the
    // session and its user through that token's record.
    s.store.addSession(sessionId, user.id, now);
    s.store.addRefreshToken(crypto::tokenDigest(refreshToken), sessionId, now);
    return sessionReply(s, user, sessionId, refreshToken);
}

std::optional<nlohmann::json> renewSession(Services& s, const std::string& refreshToken, int& status,
                                           nlohmann::json& error) {
    status = 400;
    const std::string digest = crypto::tokenDigest(refreshToken);
    const auto record = s.store.refreshToken(digest);
    // An unknown token and one whose session was revoked get the same answer, so the reply does
    // not tell them apart.
    if (!record || record->sessionRevoked) {
        error = authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        return std::nullopt;
    }
    const std::string successor = crypto::randomToken(24);
    // Two requests with the same token may both read used as false. rotateRefreshToken then
    // decides, and a request it refuses is treated as a reuse, which revokes the session for both.
    if (record->used || !s.store.rotateRefreshToken(digest, crypto::tokenDigest(successor), record->sessionId, nowSeconds())) {
        // A used token coming back means it leaked or was copied: end the whole session.
        s.store.revokeSession(record->sessionId);
        error = authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        return std::nullopt;
    }
    const auto user = s.store.userById(record->userId);
    if (!user) {
        error = authError(400, "user_not_found", "User from sub claim in JWT does not exist");
        return std::nullopt;
    }
    status = 200;
    return sessionReply(s, *user, record->sessionId, successor);
}

std::optional<Caller> checkAccessToken(Services& s, const std::string& token, TokenProblem& problem) {
    if (token.empty()) {
        problem = TokenProblem::missing;
        return std::nullopt;
    }
    const auto claims = jwt::verify(token, s.accessKey);
    // Types are tested before the values are read, since get throws on a mismatch and the caller
    // would see an exception instead of TokenProblem::invalid.
    if (!claims || !member(*claims, "exp").is_number_integer() || !member(*claims, "n").is_number_integer()
        || !member(*claims, "sub").is_string() || !member(*claims, "session_id").is_string()) {
        problem = TokenProblem::invalid;
        return std::nullopt;
    }
    // Valid through the second named in "exp", as JWT libraries read it.
    if (member(*claims, "exp").get<int64_t>() < nowSeconds() || member(*claims, "n").get<long long>() < s.tokenFloor.load()) {
        // With an accessTtl of 3600, a token signed at second 1000 has "exp" 4600: it still passes
        // at 4600 and is refused at 4601.
        problem = TokenProblem::expired;
        return std::nullopt;
    }
    Caller caller{member(*claims, "sub").get<std::string>(), member(*claims, "session_id").get<std::string>()};
    if (!s.store.sessionActive(caller.sessionId)) {
        problem = TokenProblem::ended;
        return std::nullopt;
    }
    problem = TokenProblem::none;
    return caller;
}

}  // namespace svc
