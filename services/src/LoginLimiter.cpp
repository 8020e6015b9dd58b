#include "LoginLimiter.h"

namespace svc {

LoginLimiter::LoginLimiter(int maxFailuresIn, int64_t windowSeconds)
    : maxFailures(maxFailuresIn), window(std::chrono::seconds(windowSeconds)) {}

// Timed on the monotonic clock, to the tick: whole seconds would let a one-second window lapse early.
void LoginLimiter::expire(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && times.front() <= now - window)
        times.pop_front();
}

// At most once a window, so the cost stays small however many addresses there are.
void LoginLimiter::sweep(Clock::time_point now) {
    if (now - lastSweep < window)
        return;
    lastSweep = now;
    for (auto it = failures.begin(); it != failures.end();) {
        expire(it->second, now);
        it = it->second.empty() ? failures.erase(it) : std::next(it);
    }
}

bool LoginLimiter::reserve(const std::string& email) {
    std::lock_guard<std::mutex> g(lock);
    const auto now = Clock::now();
    sweep(now);
    auto& times = failures[email];
    expire(times, now);
    if (static_cast<int>(times.size()) >= maxFailures)
        return false;
    times.push_back(now);
    return true;
}

void LoginLimiter::succeeded(const std::string& email) {
    std::lock_guard<std::mutex> g(lock);
    failures.erase(email);
}

void LoginLimiter::clear() {
    std::lock_guard<std::mutex> g(lock);
    failures.clear();
}

size_t LoginLimiter::entries() {
    std::lock_guard<std::mutex> g(lock);
    return failures.size();
}

}  // namespace svc
