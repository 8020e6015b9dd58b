/*
 * Registers the site's signed-in endpoints: library listing, checkout, download and claim. One
 * wrapper tests the method, then the app key, then the access token, answers 405, 403 or 401
 * itself, and hands the handler a User read from the Store for that request. The POST handlers
 * then look up the product named in the body, ask holdingOf what the user has, and branch on the
 * answer. Refusals share one JSON shape with ok, code and message.
 */
#include "LibraryReply.h"
#include "Routes.h"
#include "Sessions.h"

#include "Crypto.h"

#include <functional>

namespace svc {
namespace {

nlohmann::json failure(const std::string& code, const std::string& message) {
    return {{"ok", false}, {"code", code}, {"message", message}};
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&, const User&)>;

// Registers a function that answers one method; others get 405. Checks the key and the token
// before the handler runs.
void function(Router& server, Services& s, const std::string& name, const std::string& method,
              Handler handler) {
    const std::string path = s.options.sitePath + "/.netlify/functions/" + name;
    // Runs long after this function has returned, so method and handler are captured by value. The
    // Services object is captured by reference and must outlive the server.
    auto entry = [&s, method, handler](const httplib::Request& req, httplib::Response& res) {
        // HTTP defines HEAD as GET without a body, so it passes where GET does. On a POST function
        // it gets 405 like other methods.
        if (req.method != method && !(method == "GET" && req.method == "HEAD")) {
            res.set_header("Allow", method);
            sendJson(res, 405, failure("method_not_allowed", "Use " + method + " for this function."));
            return;
        }
        if (!hasAnonKey(req, s)) {
            s.stats.count("rejected_apikey");
            sendJson(res, 403, failure("bad_api_key", "This app isn't allowed to use the site."));
            return;
        }
        TokenProblem problem;
        const auto caller = checkAccessToken(s, bearerToken(req), problem);
        const auto user = caller ? s.store.userById(caller->userId) : std::nullopt;
        if (!user) {
            s.stats.count("unauthorized");
            sendJson(res, 401, failure(problem == TokenProblem::missing ? "no_token" : "session_expired",
                                       "Your session has ended. Sign in again."));
            return;
        }
        handler(req, res, *user);
    };
    // Registered for any method, because the wrapper can send its own 405 and Allow header only if
    // the request reaches it.
    server.any(path, entry);
}

// The product named in a {"product": slug} body, or a 4xx reply already sent.
std::optional<Product> requestedProduct(const httplib::Request& req, httplib::Response& res, Services& s) {
    const auto body = jsonObjectBody(req);
    if (!body || !member(*body, "product").is_string() || member(*body, "product").get<std::string>().empty()) {
        sendJson(res, 400, failure("bad_request", "Send a JSON object naming the \"product\"."));
        return std::nullopt;
    }
    auto product = s.store.product(member(*body, "product").get<std::string>());
    if (!product)
        sendJson(res, 404, failure("unknown_product", "That plugin isn't in the store."));
    // Still empty for an unknown slug, after the 404 above, so callers have one test for both
    // kinds of refusal.
    return product;
}

}  // namespace

void addSiteFunctions(Router& server, Services& s) {
    function(server, s, "hub-library", "GET", [&s](const httplib::Request&, httplib::Response& res, const User& user) {
        sendJson(res, 200, libraryReply(s, user));
    });

    function(server, s, "hub-checkout", "POST", [&s](const httplib::Request& req, httplib::Response& res, const User& user) {
        const auto p = requestedProduct(req, res, s);
        if (!p)
            return;
        const int64_t now = nowSeconds();
        // The order of the tests below decides which refusal is heard: an outright owner of an
        // unreleased product gets already_owned, not not_on_sale. This handler looks at h.outright
        // while hub-download looks at h.state, so the two can answer differently for one user.
        const Holding h = holdingOf(*p, user, s.store.owned(user.id), now);
        if (h.outright) {
            sendJson(res, 409, failure("already_owned", "You already own " + p->title + "."));
        } else if (!p->released) {
            sendJson(res, 409, failure("not_on_sale", p->title + " isn't on sale yet."));
        } else if (p->priceGbp <= 0) {
            sendJson(res, 409, failure("free", p->title + " is free. Use Get free to add it."));
        } else {
            // Nothing is granted yet; ownership comes when Store::payCheckout runs for this id.
            // The price is copied into the checkout, so a later price change does not alter the
            // amount of one already opened.
            const std::string id = crypto::randomToken(18);
            s.store.addCheckout({id, user.id, p->slug, p->priceGbp, now, std::nullopt});
            sendJson(res, 200, {{"ok", true}, {"url", s.checkoutPrefix() + id}});
        }
    });

    function(server, s, "hub-download", "POST", [&s](const httplib::Request& req, httplib::Response& res, const User& user) {
        const auto p = requestedProduct(req, res, s);
        if (!p)
            return;
        const Holding h = holdingOf(*p, user, s.store.owned(user.id), nowSeconds());
        if (h.state != "owned") {
            sendJson(res, 403, failure("not_owned", "You don't own " + p->title + " yet."));
        } else if (!h.installable) {
            sendJson(res, 409, failure("not_available", p->title + " isn't ready to download yet."));
        } else {
            // The hash and the signed address are both made from this one name, so they describe
            // the same archive. Without a hash the reply is 503 rather than an address that can't
            // be verified.
            const std::string object = Archives::objectName(*p);
            std::string sha256 = s.archives.sha256(object);
            if (sha256.empty()) {
                sendJson(res, 503, failure("unavailable", "That download isn't ready. Try again later."));
                return;
            }
            // Lets tests see the app refuse an archive that does not match what the site promised.
            if (s.faults.downloads().wrongSha256)
                sha256.assign(64, '0');
            // The address is signed while this reply is built, so its lifetime of downloadTtl
            // starts now, not when the download begins.
            sendJson(res, 200, {{"ok", true}, {"url", signedArchiveUrl(s, object)}, {"version", p->version}, {"sha256", sha256}});
        }
    });

    function(server, s, "hub-claim", "POST", [&s](const httplib::Request& req, httplib::Response& res, const User& user) {
        const auto p = requestedProduct(req, res, s);
        if (!p)
            return;
        const int64_t now = nowSeconds();
        const Holding h = holdingOf(*p, user, s.store.owned(user.id), now);
        // Claiming something already held outright counts as success, so a repeated request gets
        // the same reply as the first.
        if (h.outright) {
            sendJson(res, 200, {{"ok", true}, {"product", p->slug}});
        } else if (!p->released) {
            sendJson(res, 409, failure("not_on_sale", p->title + " isn't out yet."));
        } else if (p->priceGbp > 0) {
            sendJson(res, 409, failure("not_free", p->title + " isn't free. Buy it from the store."));
        } else {
            // The price test is the opposite of the one in hub-checkout, so a released product
            // takes one route: at 0 it is claimed here, at 4.99 it must be bought. Two claims
            // racing past the tests above still leave one row, because grant ignores a duplicate.
            s.store.grant(user.id, p->slug, "claim", now);
            sendJson(res, 200, {{"ok", true}, {"product", p->slug}});
        }
    });
}

}  // namespace svc
