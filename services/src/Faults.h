#pragma once
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace svc {

// A canned reply for requests whose target (path and query as sent) starts with `match`.
struct FaultRule {
    std::string match;
    int status = 503;
    std::string body;           // sent as is, so it may be anything but JSON
    std::string contentType = "text/html";
    int remaining = -1;         // replies left; -1: until the faults are changed
    std::string location;       // a Location header, for redirects
    bool forever = false;       // the body is sent again and again, without end
    int pauseMs = 0;            // with forever: pause after every repetition (a trickle)
};

// How archive downloads misbehave.
struct DownloadFaults {
    long long cutAfterBytes = -1;  // close the connection after this many body bytes
    long long lengthDelta = 0;     // added to the stated Content-Length
    bool chunked = false;          // no Content-Length at all
    int chunkDelayMs = 0;          // pause after every chunk, to make downloads slow
    bool wrongSha256 = false;      // hub-download names a digest the archive does not have
};

// Switches for tests, changed at run time through /__test/faults or set with --faults.
class Faults {
public:
    // Replaces every switch with those in `config` (an object; {} turns everything off).
    // Returns an error text when the object is malformed, leaving the switches unchanged.
    std::string configure(const nlohmann::json& config);
    nlohmann::json describe();

    int delayFor(const std::string& target);
    std::optional<FaultRule> takeRule(const std::string& target);
    DownloadFaults downloads();

private:
    std::mutex lock;
    int delayMs = 0;
    std::string delayMatch;
    std::vector<FaultRule> rules;
    DownloadFaults download;
};

// Counts of requests by kind, as they arrive (before any fault or check answers them).
class Stats {
public:
    void count(const std::string& name);
    nlohmann::json snapshot();
    void reset();

private:
    std::mutex lock;
    std::map<std::string, long long> counts;
};

}  // namespace svc
