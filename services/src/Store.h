#pragma once
#include "Database.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace svc {

struct User {
    std::string id;
    std::string email;
    std::string passwordHash;
    bool confirmed = true;
    std::optional<std::string> badge;      // "owner", "vvip", "exclusive" or none
    std::optional<std::string> passUntil;  // ISO date the exclusive access ends
    int64_t createdAt = 0;
};

struct Product {
    std::string slug;
    std::string bundle;          // base name of the bundle folders in the archive
    std::string title;
    std::string tagline;
    std::string version;
    double priceGbp = 0;
    bool released = true;        // on sale and downloadable
    std::string formats;         // "lv2,vst3", "vst3", ... ; empty: nothing to download
    bool passEligible = false;   // included in the exclusive-access tier
    bool nested = false;         // archive keeps the bundles inside a top-level folder
    bool artwork = true;
    int position = 0;
};

struct NewsItem {
    std::string title;
    std::string body;
    std::string date;                   // ISO date-time
    std::optional<std::string> slug;
    std::optional<std::string> link;    // path under the site
};

struct RefreshRecord {
    std::string sessionId;
    std::string userId;
    bool used = false;
    bool sessionRevoked = false;
};

struct Checkout {
    std::string id;
    std::string userId;
    std::string slug;
    double amount = 0;
    int64_t createdAt = 0;
    std::optional<int64_t> paidAt;
};

// All persistent state, in SQLite. Every method is safe to call from the server's threads.
class Store {
public:
    explicit Store(const std::string& path);

    bool hasUsers();
    void addUser(const User& user);
    std::optional<User> userByEmail(const std::string& email);
    std::optional<User> userById(const std::string& id);

    void addSession(const std::string& id, const std::string& userId, int64_t now);
    bool sessionActive(const std::string& id);
    void revokeSession(const std::string& id);
    void revokeUserSessions(const std::string& userId);
    void addRefreshToken(const std::string& digest, const std::string& sessionId, int64_t now);
    std::optional<RefreshRecord> refreshToken(const std::string& digest);
    // Marks the old token used and stores its successor; false when the old one was already used.
    bool rotateRefreshToken(const std::string& oldDigest, const std::string& newDigest,
                            const std::string& sessionId, int64_t now);

    void addProduct(const Product& product);
    std::vector<Product> products();
    std::optional<Product> product(const std::string& slug);
    bool setProductVersion(const std::string& slug, const std::string& version);

    void addNews(const NewsItem& item);
    std::vector<NewsItem> news();  // newest first

    std::set<std::string> owned(const std::string& userId);
    void grant(const std::string& userId, const std::string& slug, const std::string& how, int64_t now);

    void addCheckout(const Checkout& checkout);
    std::optional<Checkout> checkout(const std::string& id);
    // Records the payment and hands over the product; false when it was paid before.
    bool payCheckout(const std::string& id, int64_t now);

private:
    std::mutex lock;
    Database db;
};

}  // namespace svc
