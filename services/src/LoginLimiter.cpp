#include "LoginLimiter.h"

namespace svc {

LoginLimiter::LoginLimiter(int maxFailuresIn, int64_t windowSeconds)
    : maxFailures(maxFailuresIn), window(std::chrono::seconds(windowSeconds)) {}

// Timed on the monotonic clock, to the tick: whole seconds would let a one-second window lapse early.
void LoginLimiter::expire(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && times.front() <= now - window)
        times.pop_front();
}

bool LoginLimiter::blocked(const std::string& email) {
    std::lock_guard<std::mutex> g(lock);
    const auto now = Clock::now();
    auto it = failures.find(email);
    if (it == failures.end())
        return false;
    expire(it->second, now);
    return static_cast<int>(it->second.size()) >= maxFailures;
}

void LoginLimiter::failed(const std::string& email) {
    std::lock_guard<std::mutex> g(lock);
    const auto now = Clock::now();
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
