/*
 * Fills a store with sample products, news and accounts, with news and pass dates set relative to
 * the given now, so the data looks equally fresh at each start. Products come from a fixed table,
 * while each account gets a new id and its own hash of the shared demo password before it is
 * adjusted and stored. The two public date helpers share one UTC formatter, and Sessions.cpp uses
 * them for user timestamps.
 */
#include "Seed.h"

#include "Crypto.h"

#include <ctime>

namespace svc {
namespace {

constexpr int64_t day = 86400;

// gmtime_r fills the caller's own tm, where gmtime would share one between threads. The buffer has
// room for 31 characters and the terminator; the longest format in use gives 20, as in
// 1970-01-02T00:00:00Z for 86400.
std::string formatUtc(int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::vector<Product> catalogue() {
    // slug, bundle, title, tagline, version, price, released, formats, pass, nested, artwork, position
    return {
        {"aurora", "Aurora", "Aurora", "Wavetable synth with a shimmering heart", "1.4.2", 49, true, "lv2,vst3", false, false, true, 1},
        {"ember", "Ember Comp", "Ember Comp", "Warm valve-style compressor", "2.0.1", 29, true, "vst3", false, true, true, 2},
        {"drift", "Drift", "Drift", "Tape delay with wow and flutter", "1.1.0", 0, true, "lv2,vst3", false, false, true, 3},
        {"halo", "Halo", "Halo", "Lush plate and hall reverb", "3.2.0", 39, true, "lv2,vst3", false, false, true, 4},
        {"prism", "Prism EQ", "Prism EQ", "Six-band dynamic equaliser", "1.0.3", 59, true, "lv2,vst3", true, false, true, 5},
        {"grain", "Grain", "Grain", "Granular texture machine", "0.9.8", 24.5, true, "lv2", false, true, true, 6},
        {"tides", "Tides", "Tides", "Evolving modulation suite", "1.0.0", 35, false, "lv2,vst3", false, false, true, 7},
        {"nova", "Nova", "Nova", "Analogue-style drum machine", "", 45, false, "", false, false, false, 8},
    };
}

// Each call runs a full password hash, so with four accounts a rise in hashOps or hashMemory is
// paid four times at seeding.
User account(const std::string& email, const Options& o, int64_t now) {
    User u;
    u.id = crypto::newUuid();
    u.email = email;
    u.passwordHash = crypto::hashPassword(o.demoPassword, static_cast<unsigned long long>(o.hashOps), o.hashMemory);
    u.createdAt = now;
    return u;
}

}  // namespace

std::string isoDateTime(int64_t seconds) { return formatUtc(seconds, "%Y-%m-%dT%H:%M:%SZ"); }
std::string isoDate(int64_t seconds) { return formatUtc(seconds, "%Y-%m-%d"); }

void seedStore(Store& store, const Options& o, int64_t now) {
    for (const auto& p : catalogue())
        store.addProduct(p);

    store.addNews({"Aurora 1.4.2 is out", "Smoother wavetable morphing and a lighter CPU load.",
                   isoDateTime(now - day), "aurora", "/store.html#aurora"});
    store.addNews({"Drift is free this month", "Claim it from the store and keep it for good.",
                   isoDateTime(now - 3 * day), "drift", "/store.html#drift"});
    store.addNews({"Tides pre-orders are open", "Owners get it the day it ships.",
                   isoDateTime(now - 10 * day), "tides", std::nullopt});
    store.addNews({"Pelko Radio: new mixes every Friday", "", isoDateTime(now - 20 * day),
                   std::nullopt, "/radio.html"});

    User demo = account(demoEmail, o, now);
    demo.badge = "exclusive";
    demo.passUntil = isoDate(now + 90 * day);
    store.addUser(demo);
    // These three cover a product with both formats, one with vst3 only and one not yet released.
    // The id was made in account(), so the local copy can be used here.
    for (const char* slug : {"aurora", "ember", "tides"})
        store.grant(demo.id, slug, "purchase", now);

    store.addUser(account(plainEmail, o, now));

    User owner = account(ownerEmail, o, now);
    owner.badge = "owner";
    store.addUser(owner);

    User unconfirmed = account(unconfirmedEmail, o, now);
    unconfirmed.confirmed = false;
    store.addUser(unconfirmed);
}

}  // namespace svc
