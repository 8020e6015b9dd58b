/*
 * Builds and checks three-part tokens: encoded header, encoded claims and an HMAC-SHA256 of those
 * two, joined by dots. Both functions work on the encoded text itself, so checking a signature
 * does not depend on how the JSON would be written out again.
 */
#include "SignedToken.h"

#include "Crypto.h"

namespace svc::jwt {
namespace {

const std::string& header() {
    static const std::string encoded = crypto::toBase64Url(R"({"alg":"HS256","typ":"JWT"})");
    return encoded;
}

}  // namespace

std::string sign(const nlohmann::json& claims, const std::string& key) {
    const std::string body = header() + "." + crypto::toBase64Url(claims.dump());
    return body + "." + crypto::toBase64Url(crypto::hmacSha256(key, body));
}

std::optional<nlohmann::json> verify(const std::string& token, const std::string& key) {
    const auto firstDot = token.find('.');
    const auto lastDot = token.rfind('.');
    if (firstDot == std::string::npos || firstDot == lastDot)
        return std::nullopt;
    // Accepting just the header that sign writes means a token cannot choose another algorithm.
    if (token.compare(0, firstDot, header()) != 0)
        return std::nullopt;
    const std::string body = token.substr(0, lastDot);
    const auto mac = crypto::fromBase64Url(token.substr(lastDot + 1));
    if (!mac || !crypto::equalInConstantTime(*mac, crypto::hmacSha256(key, body)))
        return std::nullopt;
    const auto payload = crypto::fromBase64Url(body.substr(firstDot + 1));
    if (!payload)
        return std::nullopt;
    // With exceptions off, malformed JSON gives a discarded value, which fails the object test
    // below.
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object())
        return std::nullopt;
    return claims;
}

}  // namespace svc::jwt
