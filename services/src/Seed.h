#pragma once
#include "Options.h"
#include "Store.h"

#include <cstdint>
#include <string>

namespace svc {

// Addresses of the seeded accounts; all share the demo password.
inline const std::string demoEmail = "demo@pelko.test";           // exclusive tier, owns a few
inline const std::string plainEmail = "plain@pelko.test";         // no tier, owns nothing
inline const std::string ownerEmail = "owner@pelko.test";         // owner tier: everything
inline const std::string unconfirmedEmail = "unconfirmed@pelko.test";

// Fills an empty store with the catalogue, the news and the accounts above.
void seedStore(Store& store, const Options& options, int64_t now);

std::string isoDateTime(int64_t secondsSince1970);
std::string isoDate(int64_t secondsSince1970);

}  // namespace svc
