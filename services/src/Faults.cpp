/*
 * Holds the switches that make the services misbehave for tests, and counts requests by name.
 * Faults::configure checks a complete JSON object into local variables and only then swaps them in
 * under the lock, so a rejected object changes nothing. The other Faults methods lock briefly and
 * return copies, which callers can use without holding anything. Since each call locks by itself,
 * a new configuration may arrive between two of them. Stats guards its map with a mutex of its
 * own.
 */
#include "Faults.h"

namespace svc {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, and an empty prefix matches every text.
    // That is why a delay without "delay_match" applies to all targets.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads an optional whole number. A missing key counts as success and leaves the default in place,
// so "cut_after_bytes" can stay at -1 although the lowest accepted value is 0.
template <typename T>
bool readNumber(const nlohmann::json& config, const char* key, T minimum, T& out, std::string& error) {
    if (!config.contains(key))
        return true;
    const auto& v = config[key];
    // A number written with a fraction, even 5.0, is no integer to the JSON library and is
    // refused. With a minimum of 1, "times": 0 gives the error text.
    if (!v.is_number_integer() || v.get<long long>() < static_cast<long long>(minimum)) {
        error = std::string("\"") + key + "\" must be a whole number of at least " + std::to_string(minimum);
        return false;
    }
    out = static_cast<T>(v.get<long long>());
    return true;
}

bool readSwitch(const nlohmann::json& config, const char* key, bool& out, std::string& error) {
    if (!config.contains(key))
        return true;
    if (!config[key].is_boolean()) {
        error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    out = config[key].get<bool>();
    return true;
}

}  // namespace

std::string Faults::configure(const nlohmann::json& config) {
    if (!config.is_object())
        return "faults must be a JSON object";
    // Keys outside this list are refused, so a misspelt switch is reported instead of being
    // ignored. A new switch has to be added here as well as read below.
    static const std::vector<std::string> known = {"delay_ms", "delay_match", "rules", "cut_after_bytes",
                                                   "length_delta", "chunked_downloads", "chunk_delay_ms",
                                                   "wrong_sha256"};
    for (const auto& item : config.items())
        if (std::find(known.begin(), known.end(), item.key()) == known.end())
            return "unknown fault \"" + item.key() + "\"";

    std::string error;
    int newDelay = 0;
    DownloadFaults d;
    // T is deduced from both the minimum and the target, so the long long fields need the LL
    // suffix on their minimum to compile. The chain stops at the first failure, whose text is then
    // returned.
    if (!readNumber(config, "delay_ms", 0, newDelay, error) || !readNumber(config, "cut_after_bytes", 0LL, d.cutAfterBytes, error)
        || !readNumber(config, "length_delta", -1000000000LL, d.lengthDelta, error)
        || !readNumber(config, "chunk_delay_ms", 0, d.chunkDelayMs, error))
        return error;
    std::string newDelayMatch;
    if (config.contains("delay_match")) {
        if (!config["delay_match"].is_string())
            return "\"delay_match\" must be text";
        newDelayMatch = config["delay_match"].get<std::string>();
    }
    if (!readSwitch(config, "chunked_downloads", d.chunked, error) || !readSwitch(config, "wrong_sha256", d.wrongSha256, error))
        return error;
    // Rules are collected apart from the live ones, so a malformed third rule does not leave the
    // first two in force.
    std::vector<FaultRule> newRules;
    if (config.contains("rules")) {
        if (!config["rules"].is_array())
            return "\"rules\" must be a list";
        for (const auto& r : config["rules"]) {
            if (!r.is_object() || !r.contains("match") || !r["match"].is_string())
                return "every rule needs \"match\" text";
            FaultRule rule;
            rule.match = r["match"].get<std::string>();
            // Leaving out "times" keeps remaining at -1, which means without limit; a given count
            // starts at 1.
            if (!readNumber(r, "status", 100, rule.status, error) || !readNumber(r, "times", 1, rule.remaining, error))
                return error;
            if (rule.status > 599)
                return "\"status\" must be below 600";
            if (r.contains("body")) {
                if (!r["body"].is_string())
                    return "\"body\" must be text";
                rule.body = r["body"].get<std::string>();
            } else {
                // The status has been read by now, so the default page can show it: a rule with
                // only "match" gets 503 in its heading.
                rule.body = "<html><body><h1>" + std::to_string(rule.status) + "</h1></body></html>";
            }
            if (r.contains("content_type")) {
                if (!r["content_type"].is_string())
                    return "\"content_type\" must be text";
                rule.contentType = r["content_type"].get<std::string>();
            }
            if (r.contains("location")) {
                if (!r["location"].is_string())
                    return "\"location\" must be text";
                rule.location = r["location"].get<std::string>();
            }
            if (!readSwitch(r, "forever", rule.forever, error) || !readNumber(r, "pause_ms", 0, rule.pauseMs, error))
                return error;
            // Repeating an empty body would loop without sending a byte.
            if (rule.forever && rule.body.empty())
                return "a reply sent \"forever\" needs a \"body\"";
            newRules.push_back(rule);
        }
    }
    // All checks are done, so the lock covers just the assignments and readers cannot meet a
    // half-applied configuration.
    std::lock_guard<std::mutex> g(lock);
    delayMs = newDelay;
    delayMatch = newDelayMatch;
    rules = std::move(newRules);
    download = d;
    return {};
}

// Reports the live state: a rule set up with "times": 3 shows 2 remaining after one hit.
nlohmann::json Faults::describe() {
    std::lock_guard<std::mutex> g(lock);
    nlohmann::json r = nlohmann::json::array();
    for (const auto& rule : rules)
        r.push_back({{"match", rule.match}, {"status", rule.status}, {"remaining", rule.remaining},
                     {"forever", rule.forever}, {"pause_ms", rule.pauseMs}});
    return {{"delay_ms", delayMs},
            {"delay_match", delayMatch},
            {"rules", r},
            {"cut_after_bytes", download.cutAfterBytes},
            {"length_delta", download.lengthDelta},
            {"chunked_downloads", download.chunked},
            {"chunk_delay_ms", download.chunkDelayMs},
            {"wrong_sha256", download.wrongSha256}};
}

int Faults::delayFor(const std::string& target) {
    std::lock_guard<std::mutex> g(lock);
    return startsWith(target, delayMatch) ? delayMs : 0;
}

// Rules are tried in the order they were configured and the first match wins, so a narrow prefix
// has to stand before a broader one.
std::optional<FaultRule> Faults::takeRule(const std::string& target) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (!startsWith(target, it->match))
            continue;
        // Copied before the erase, which would invalidate the iterator. With remaining at 2, the
        // first hit lowers it to 1 and the second to 0, which removes the rule; -1 fails the test
        // above zero and stays.
        FaultRule hit = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            rules.erase(it);
        return hit;
    }
    return std::nullopt;
}

DownloadFaults Faults::downloads() {
    std::lock_guard<std::mutex> g(lock);
    return download;
}

void Stats::count(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    // A name seen for the first time starts from zero, because the map creates its entry on
    // access.
    ++counts[name];
}

nlohmann::json Stats::snapshot() {
    std::lock_guard<std::mutex> g(lock);
    // Starting from an object makes an empty snapshot {} instead of null.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, n] : counts)
        out[name] = n;
    return out;
}

void Stats::reset() {
    std::lock_guard<std::mutex> g(lock);
    counts.clear();
}

}  // namespace svc
