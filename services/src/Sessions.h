#pragma once
#include "Http.h"

#include <optional>
#include <string>

namespace svc {

// Who a valid access token speaks for.
struct Caller {
    std::string userId;
    std::string sessionId;
};

enum class TokenProblem { none, missing, invalid, expired, ended };

// Starts a session for the user and returns the token endpoint's reply.
nlohmann::json startSession(Services& services, const User& user);
// Rotates the refresh token; returns the reply, or fills `status` and `error` when refused.
std::optional<nlohmann::json> renewSession(Services& services, const std::string& refreshToken,
                                           int& status, nlohmann::json& error);
// Checks a bearer token: signature, expiry, and that its session has not ended.
std::optional<Caller> checkAccessToken(Services& services, const std::string& token, TokenProblem& problem);

nlohmann::json userJson(const User& user);
nlohmann::json authError(int status, const std::string& code, const std::string& message);

}  // namespace svc
