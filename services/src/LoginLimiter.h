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
class LoginLimiter {
public:
    LoginLimiter(int maxFailures, int64_t windowSeconds);

    bool blocked(const std::string& email);
    void failed(const std::string& email);
    void succeeded(const std::string& email);
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    void expire(std::deque<Clock::time_point>& times, Clock::time_point now) const;

    std::mutex lock;
    int maxFailures;
    Clock::duration window;
    std::map<std::string, std::deque<Clock::time_point>> failures;
};

}  // namespace svc
