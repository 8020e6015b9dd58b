#pragma once
#include "Archives.h"
#include "Faults.h"
#include "HubReleases.h"
#include "LoginLimiter.h"
#include "Options.h"
#include "Store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svc {

// Everything the request handlers share. Lives as long as the server.
struct Services {
    Services(Options o, const std::string& archiveFolder);

    Options options;
    std::string base;  // scheme, host and port the services are reached at; set once bound
    // Host header values we answer: the bound loopback address and port, and the public
    // base's when one was given. Set once bound.
    std::vector<std::string> hostNames;
    Store store;
    Archives archives;
    Faults faults;
    Stats stats;
    LoginLimiter limiter;
    HubReleases hubReleases;
    std::string accessKey;   // signs access tokens
    std::string storageKey;  // signs archive addresses
    std::string decoyHash;   // checked for unknown addresses, made with the accounts' own hash cost
    std::atomic<long long> tokenSerial{0};
    std::atomic<long long> tokenFloor{0};  // access tokens numbered below this count as expired

    std::string authUrl() const { return base + options.authPath; }
    std::string siteUrl() const { return base + options.sitePath; }
    std::string checkoutPrefix() const { return base + options.checkoutPath + "/"; }
    std::string hubDownloadBase() const { return base + options.sitePath + "/hub/download/"; }
};

int64_t nowSeconds();

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// The request body when it is a JSON object; nothing for anything else (empty, malformed, array).
std::optional<nlohmann::json> jsonObjectBody(const httplib::Request& req);
// A member of a JSON object, or null when it is missing or the value is no object. Reading a
// missing key of a const json with operator[] is undefined, and bodies come from anyone.
const nlohmann::json& member(const nlohmann::json& object, const std::string& key);
bool hasAnonKey(const httplib::Request& req, const Services& services);
// "host:port" of an address such as http://host:port/path (the Host header a client sends for it).
std::string authorityOf(const std::string& url);
// Whether the request names us in its Host header. Anything else is refused: a page on some
// other name that resolves to loopback (DNS rebinding) must not reach the services.
bool isForUs(const httplib::Request& req, const Services& services);
std::string bearerToken(const httplib::Request& req);
std::string htmlEscape(const std::string& text);
std::string formatPrice(double pounds);

}  // namespace svc

namespace svc {
// A complete HTML document in the site's plain style; `body` is trusted markup.
std::string htmlPage(const std::string& title, const std::string& body);
}
