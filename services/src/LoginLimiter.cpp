#include "LoginLimiter.h"

namespace svc {

LoginLimiter::LoginLimiter(int maxFailuresIn, int64_t windowSeconds)
    : maxFailures(maxFailuresIn), window(windowSeconds) {}

void LoginLimiter::expire(std::deque<int64_t>& times, int64_t now) const {
    while (!times.empty() && times.front() <= now - window)
        times.pop_front();
}

bool LoginLimiter::blocked(const std::string& email, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    auto it = failures.find(email);
    if (it == failures.end())
        return false;
    expire(it->second, now);
    return static_cast<int>(it->second.size()) >= maxFailures;
}

void LoginLimiter::failed(const std::string& email, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    auto& times = failures[email];
    expire(times, now);
    times.push_back(now);
}

void LoginLimiter::succeeded(const std::string& email) {
    std::lock_guard<std::mutex> g(lock);
    failures.erase(email);
}

void LoginLimiter::clear() {
    std::lock_guard<std::mutex> g(lock);
    failures.clear();
}

}  // namespace svc
