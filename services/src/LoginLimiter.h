#pragma once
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

    bool blocked(const std::string& email, int64_t now);
    void failed(const std::string& email, int64_t now);
    void succeeded(const std::string& email);
    void clear();

private:
    void expire(std::deque<int64_t>& times, int64_t now) const;

    std::mutex lock;
    int maxFailures;
    int64_t window;
    std::map<std::string, std::deque<int64_t>> failures;
};

}  // namespace svc
