#pragma once
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace svctest {

using nlohmann::json;

inline const std::string anonKey = "test-anon-key-7f3a";
inline const std::string password = "correct horse battery";
inline const std::string demo = "demo@pelko.test";
inline const std::string plain = "plain@pelko.test";
inline const std::string owner = "owner@pelko.test";
inline const std::string unconfirmed = "unconfirmed@pelko.test";

struct Reply {
    int status = 0;               // 0: no reply
    json body;                    // null when the body is not JSON
    std::string text;
    httplib::Headers headers;
};

// The real pelko-services executable on a free loopback port, stopped when this goes away.
class ServiceProcess {
public:
    // `environment` entries ("NAME=value") are set for the server only; with `testKey` false
    // the server gets no --anon-key flag; with `testRoutes` false no --test-routes (no /__test/*).
    explicit ServiceProcess(const std::vector<std::string>& extraArgs = {},
                            const std::vector<std::string>& environment = {}, bool testKey = true,
                            bool testRoutes = true);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string authUrl() const { return base() + "/auth"; }
    std::string siteUrl() const { return base() + "/site"; }
    std::string checkoutPrefix() const { return base() + "/checkout/"; }

    // A call with the apikey header, and a bearer token when one is given. `path` is relative
    // to base(); a POST with a json body sends it as JSON, a raw string as is.
    Reply get(const std::string& path, const std::string& bearer = {}, bool withKey = true) const;
    Reply post(const std::string& path, const json& body, const std::string& bearer = {}, bool withKey = true) const;
    Reply postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                  const std::string& bearer = {}, bool withKey = true) const;
    Reply fetch(const std::string& absoluteUrl) const;  // plain GET, no headers added

    Reply signIn(const std::string& email, const std::string& pw = password) const;
    Reply refresh(const std::string& refreshToken) const;
    Reply function(const std::string& name, const std::string& bearer) const;
    Reply function(const std::string& name, const json& body, const std::string& bearer) const;
    std::string accessTokenFor(const std::string& email) const;  // signs in, fails the test if it can't
    json library(const std::string& bearer) const;               // the "plugins" keyed by slug

    void setFaults(const json& faults) const;
    json stats() const;

    int port = 0;

private:
    pid_t pid = -1;
};

// Runs a program, waits for it, returns its exit code (-1 when it could not run).
int run(const std::vector<std::string>& command);
std::string readFile(const std::string& path);
std::string makeTempDir();
void removeTree(const std::string& path);

}  // namespace svctest
