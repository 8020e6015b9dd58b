/*
 * Builds the JSON a user's library is shown from: the products with that user's standing on each,
 * the news and the account. libraryReply reads the clock and the owned slugs once and passes them
 * to holdingOf for each product, so all entries are judged at the same moment. holdingOf itself
 * touches neither the store nor the clock.
 */
#include "LibraryReply.h"

#include "Seed.h"

#include <cmath>
#include <sstream>

namespace svc {
namespace {

bool passActive(const User& user, int64_t now) {
    // The dates are compared as text, so both need the same year-first, fixed-width form. Equality
    // counts, which keeps a pass active through its last day.
    return user.badge && (*user.badge == "vvip" || *user.badge == "exclusive") && user.passUntil
           && *user.passUntil >= isoDate(now);
}

// Whole prices as integers (29, not 29.0), others as they are (24.5).
nlohmann::json priceJson(double pounds) {
    // The limit keeps the value within the range of long long before the cast; larger prices go
    // out as floating point.
    if (std::floor(pounds) == pounds && std::fabs(pounds) < 1e9)
        return static_cast<long long>(pounds);
    return pounds;
}

}  // namespace

Holding holdingOf(const Product& p, const User& user, const std::set<std::string>& owned, int64_t now) {
    Holding h;
    const bool ownerTier = user.badge && *user.badge == "owner";
    h.outright = ownerTier || owned.count(p.slug) > 0;
    // A pass counts only when the product is not held outright, so a buyer who also has a pass is
    // not marked as having pass access.
    h.viaPass = !h.outright && p.passEligible && p.released && passActive(user, now);
    // Holding is tested before release, so an owned product that is not out yet is "owned", and
    // libraryReply adds "coming_soon" to it. Otherwise a released product at 0 is "free" and one
    // at 24.5 is "buy".
    if (h.outright || h.viaPass)
        h.state = "owned";
    else if (!p.released)
        h.state = "soon";
    else if (p.priceGbp <= 0)
        h.state = "free";
    else
        h.state = "buy";
    // Says nothing about the user: a product still to be bought can be installable, so a client
    // has to look at the state too.
    h.installable = p.released && !p.formats.empty();
    return h;
}

nlohmann::json libraryReply(Services& s, const User& user) {
    const int64_t now = nowSeconds();
    const auto owned = s.store.owned(user.id);
    const auto products = s.store.products();

    nlohmann::json plugins = nlohmann::json::array();
    for (const auto& p : products) {
        const Holding h = holdingOf(p, user, owned, now);
        nlohmann::json item = {{"slug", p.slug},
                               {"bundle", p.bundle},
                               {"title", p.title},
                               {"tagline", p.tagline},
                               {"version", p.version},
                               {"state", h.state},
                               {"installable", h.installable},
                               {"price_gbp", priceJson(p.priceGbp)}};
        if (h.viaPass)
            item["access"] = "pass";
        if (h.state == "owned" && !p.released)
            item["coming_soon"] = true;
        if (p.artwork)
            item["artwork_url"] = s.siteUrl() + "/art/" + p.slug + ".svg";
        nlohmann::json formats = nlohmann::json::array();
        std::stringstream list(p.formats);
        // Splits at commas and keeps spaces: "A,B" gives two entries, and an empty text gives an
        // empty list.
        for (std::string f; std::getline(list, f, ',');)
            formats.push_back(f);
        item["formats"] = formats;
        plugins.push_back(item);
    }

    nlohmann::json news = nlohmann::json::array();
    for (const auto& n : s.store.news()) {
        nlohmann::json item = {{"title", n.title}, {"date", n.date}};
        if (!n.body.empty())
            item["body"] = n.body;
        if (n.slug)
            item["slug"] = *n.slug;
        if (n.link)
            item["url"] = s.siteUrl() + *n.link;
        news.push_back(item);
    }

    // A missing badge or pass date is sent as null, unlike the optional product and news fields,
    // which are left out.
    nlohmann::json account = {{"email", user.email},
                              {"badge", user.badge ? nlohmann::json(*user.badge) : nlohmann::json(nullptr)},
                              {"pass_until", user.passUntil ? nlohmann::json(*user.passUntil) : nlohmann::json(nullptr)}};
    return {{"ok", true}, {"plugins", plugins}, {"news", news}, {"account", account}};
}

}  // namespace svc
