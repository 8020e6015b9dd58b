/*
 * Sets up the state the request handlers share and gives them small helpers for reading requests,
 * sending JSON and writing HTML. The readers report bad input by value: a malformed body gives an
 * empty optional, an absent member a null, and a wrong authorization scheme an empty string.
 * Handlers can therefore test the result without catching parse errors.
 */
#include "Http.h"

#include "Crypto.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace svc {

// Members are initialised in the order the struct declares them, so options has to stay first
// there: later members read it. The release folder sits beside the archive folder, so
// data/archives leads to data/hub-releases. Both signing keys are drawn anew each time, so what an
// earlier run signed no longer verifies.
Services::Services(Options o, const std::string& archiveFolder)
    : options(std::move(o)),
      store(options.dbPath),
      archives(archiveFolder),
      limiter(options.maxFailedLogins, options.loginWindow),
      hubReleases(std::filesystem::path(archiveFolder).parent_path() / "hub-releases",
                  decodeUpdateSeed(options.updateSeed).value_or(std::string())),
      accessKey(crypto::randomBytes(32)),
      storageKey(crypto::randomBytes(32)),
      decoyHash(crypto::hashPassword(crypto::randomToken(16), static_cast<unsigned long long>(options.hashOps),
                                     options.hashMemory)) {}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::optional<nlohmann::json> jsonObjectBody(const httplib::Request& req) {
    // The last argument turns exceptions off; a syntax error comes back as a discarded value
    // instead.
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

const nlohmann::json& member(const nlohmann::json& object, const std::string& key) {
    // Static because a reference to it is returned. A found member is likewise a reference into
    // the object, so the caller has to keep that object alive.
    static const nlohmann::json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

bool hasAnonKey(const httplib::Request& req, const Services& services) {
    // The presence test keeps a missing header from being compared as an empty key.
    return req.has_header("apikey")
           && crypto::equalInConstantTime(req.get_header_value("apikey"), services.options.anonKey);
}

std::string authorityOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool isForUs(const httplib::Request& req, const Services& services) {
    if (!req.has_header("Host"))
        return false;
    const std::string host = req.get_header_value("Host");
    // The sizes are compared first because std::equal reads as many characters from name as host
    // has. Letter case is ignored, but the port has to match too. Until hostNames is filled, each
    // request is refused.
    for (const auto& name : services.hostNames)
        if (host.size() == name.size()
            && std::equal(host.begin(), host.end(), name.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
            return true;
    return false;
}

std::string bearerToken(const httplib::Request& req) {
    const std::string value = req.get_header_value("Authorization");
    static const std::string scheme = "bearer ";
    // Ensures that the loop below stays inside the value and that at least one character follows
    // the scheme.
    if (value.size() <= scheme.size())
        return {};
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i])
            return {};
    return value.substr(scheme.size());
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    // Working character by character keeps the & of an inserted entity from being escaped again.
    // Both kinds of quote are covered, so the result also fits inside attributes.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string formatPrice(double pounds) {
    char text[32];
    // Whole amounts drop the pence: 29 is shown as 29, and 24.5 as 24.50.
    if (std::floor(pounds) == pounds)
        std::snprintf(text, sizeof text, "\xC2\xA3%.0f", pounds);
    else
        std::snprintf(text, sizeof text, "\xC2\xA3%.2f", pounds);
    return text;
}

}  // namespace svc

namespace svc {

// The title is escaped here, but the body goes in unchanged, so plain text placed in it has to
// pass through htmlEscape first.
std::string htmlPage(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html lang=\"en-GB\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + htmlEscape(title) + "</title><style>"
           "body{font-family:Inter,system-ui,sans-serif;background:#0B0B0E;color:#EDEDF0;margin:0;padding:48px 24px}"
           "main{max-width:560px;margin:0 auto}h1{font-size:28px}a{color:#E9B45F}"
           "button{font:inherit;font-weight:600;height:50px;padding:0 28px;border:0;border-radius:12px;"
           "background:#E9B45F;color:#0B0B0E;cursor:pointer}"
           ".card{background:#16161B;border-radius:14px;padding:20px 24px;margin:16px 0}"
           ".muted{color:#9A9AA5}</style></head><body><main>"
           + body + "</main></body></html>\n";
}

}  // namespace svc
