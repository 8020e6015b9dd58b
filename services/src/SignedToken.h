#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Compact HS256 JSON Web Tokens: the account service's access tokens and the storage service's
// signed-address tokens are both of this form, each with its own key.
namespace svc::jwt {

std::string sign(const nlohmann::json& claims, const std::string& key);
// The claims when the token is well formed and its signature matches; expiry is the caller's.
std::optional<nlohmann::json> verify(const std::string& token, const std::string& key);

}  // namespace svc::jwt
