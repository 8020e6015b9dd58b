#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace svc {

// Refuses password sign-ins for an address once it has failed too often within the window,
// the way the account service throttles guessing.
//
// An attempt is reserved before the password is checked and counts as a failure unless it
// succeeds: checking takes a costly hash, and guesses sent side by side would otherwise all
// pass the check before any of them was recorded. Addresses whose failures have all aged out
// are dropped, so guesses at many addresses do not grow the table for good. Any thread.
class LoginLimiter {
public:
    LoginLimiter(int maxFailures, int64_t windowSeconds);

    // Takes one attempt for the address; false (and nothing taken) when it has none left.
    bool reserve(const std::string& email);
    // The password was right: the address's failures are forgotten.
    void succeeded(const std::string& email);
    void clear();
    size_t entries();   // addresses held in the table, for tests

private:
    using Clock = std::chrono::steady_clock;
    void expire(std::deque<Clock::time_point>& times, Clock::time_point now) const;
    void sweep(Clock::time_point now);

    std::mutex lock;
    int maxFailures;
    Clock::duration window;
    Clock::time_point lastSweep = Clock::now();
    std::map<std::string, std::deque<Clock::time_point>> failures;
};

}  // namespace svc
