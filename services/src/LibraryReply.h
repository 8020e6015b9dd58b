#pragma once
#include "Http.h"

#include <string>

namespace svc {

// What an account holds of one product.
struct Holding {
    std::string state;     // "owned", "free", "buy" or "soon"
    bool viaPass = false;  // held through the exclusive-access tier, not bought
    bool outright = false; // bought or claimed (or everything, for the owner tier)
    bool installable = false;
};

Holding holdingOf(const Product& product, const User& user, const std::set<std::string>& owned, int64_t now);
// The "hub-library" reply for the user: products with their states, news, account.
nlohmann::json libraryReply(Services& services, const User& user);

}  // namespace svc
