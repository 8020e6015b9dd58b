// What reaches the services at all: the test switches only when asked for, and only requests
// that name the server's own loopback address as their Host.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

using namespace svctest;

namespace {

// One request with a Host header of our choosing (as a page on a rebound name would send).
int statusWithHost(const ServiceProcess& svc, const std::string& method, const std::string& path, const std::string& host) {
    httplib::Client c(svc.base());
    c.set_read_timeout(20, 0);
    const httplib::Headers headers = {{"apikey", anonKey}, {"Host", host}};
    const auto r = method == "POST" ? c.Post(path, headers, json::object().dump(), "application/json") : c.Get(path, headers);
    return r ? r->status : 0;
}

}  // namespace

TEST(TestSwitches, AreServedOnlyWithTheFlag) {
    ServiceProcess plain({}, {}, true, false);
    ServiceProcess testing;

    struct Case { std::string method, path; };
    const Case switches[] = {{"GET", "/__test/faults"}, {"POST", "/__test/faults"}, {"GET", "/__test/stats"},
                             {"POST", "/__test/reset"}, {"POST", "/__test/expire-tokens"}, {"GET", "/__test/limiter"}};
    for (const auto& c : switches) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Reply off = c.method == "POST" ? plain.post(c.path, json::object()) : plain.get(c.path);
        EXPECT_EQ(off.status, 404);
        const Reply on = c.method == "POST" ? testing.post(c.path, json::object()) : testing.get(c.path);
        EXPECT_EQ(on.status, 200) << on.text;
    }

    // Everything else works the same without them.
    EXPECT_EQ(plain.signIn(demo).status, 200);
    // Faults at start are test switches too.
    EXPECT_THROW(ServiceProcess({"--faults", "{}"}, {}, true, false), std::runtime_error);
}

TEST(HostHeader, OnlyTheBoundAddressIsAnswered) {
    ServiceProcess svc;
    const std::string own = "127.0.0.1:" + std::to_string(svc.port);

    struct Case { std::string host; bool answered; };
    const Case hosts[] = {
        {own, true},
        {"attacker.example:" + std::to_string(svc.port), false},
        {"attacker.example", false},
        {"localhost:" + std::to_string(svc.port), false},
        {"127.0.0.1", false},
        {"127.0.0.1:1", false},
        {"", false},
    };
    struct Route { std::string method, path; };
    const Route routes[] = {{"POST", "/__test/reset"}, {"GET", "/__test/stats"},
                            {"GET", "/site/.netlify/functions/hub-library"}, {"POST", "/auth/auth/v1/token?grant_type=password"},
                            {"GET", "/site/store.html"}};

    for (const auto& h : hosts)
        for (const auto& r : routes) {
            SCOPED_TRACE("Host: " + h.host + ", " + r.method + " " + r.path);
            const int status = statusWithHost(svc, r.method, r.path, h.host);
            if (h.answered)
                EXPECT_NE(status, 421);
            else
                EXPECT_EQ(status, 421);
        }

    // A refused request is not even counted as having arrived.
    svc.post("/__test/reset", json::object());
    statusWithHost(svc, "GET", "/site/.netlify/functions/hub-library", "attacker.example");
    EXPECT_TRUE(svc.stats().empty()) << svc.stats().dump();
}
