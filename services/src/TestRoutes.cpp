/*
 * Registers HTTP routes under /__test that let a test inspect and steer the running services.
 * Handlers first pass through one gate, which writes the refusal itself, and then act on the
 * shared Services object: faults, counters, the sign-in throttle, token serials, product versions,
 * archives and the Hub's update feed. Routes that take input check it before changing state and
 * answer with JSON holding "ok" and, on failure, a "code" that tests can match. The server keeps
 * these handlers, so the Services object has to outlive it.
 */
#include "Routes.h"

#include <filesystem>

namespace svc {
namespace {

// Test switches answer only on loopback and only with the project's key.
bool allowed(const httplib::Request& req, httplib::Response& res, Services& s) {
    // The third form is how a dual-stack IPv6 socket reports an IPv4 loopback client. The match is
    // on exact text, so another address in the loopback range is refused.
    const bool loopback = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1"
                          || req.remote_addr == "::ffff:127.0.0.1";
    if (loopback && hasAnonKey(req, s))
        return true;
    // The refusal is written here, so a caller that gets false must return without touching the
    // response, or it would overwrite the 403.
    sendJson(res, 403, {{"ok", false}, {"code", "forbidden"}, {"message", "Test switches need the API key, on loopback."}});
    return false;
}

}  // namespace

// The lambdas hold a reference to the Services object, and httplib runs them on its worker
// threads, so two routes can be at work on the same object at once.
void addTestRoutes(httplib::Server& server, Services& s) {
    server.Get("/__test/faults", [&s](const httplib::Request& req, httplib::Response& res) {
        if (allowed(req, res, s))
            sendJson(res, 200, s.faults.describe());
    });

    server.Post("/__test/faults", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res, s))
            return;
        const auto body = jsonObjectBody(req);
        // An empty string means the faults were accepted. A missing or non-object body is given an
        // error text here, so both kinds of failure leave through the same 400 reply.
        const std::string error = body ? s.faults.configure(*body) : "send a JSON object";
        if (!error.empty())
            sendJson(res, 400, {{"ok", false}, {"code", "bad_faults"}, {"message", error}});
        else
            sendJson(res, 200, s.faults.describe());
    });

    server.Get("/__test/stats", [&s](const httplib::Request& req, httplib::Response& res) {
        if (allowed(req, res, s))
            sendJson(res, 200, s.stats.snapshot());
    });

    // How many addresses the sign-in throttle holds, to see that it lets go of old ones.
    server.Get("/__test/limiter", [&s](const httplib::Request& req, httplib::Response& res) {
        if (allowed(req, res, s))
            sendJson(res, 200, {{"entries", s.limiter.entries()}});
    });

    server.Post("/__test/reset", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res, s))
            return;
        s.stats.reset();
        s.limiter.clear();
        // Configuring with an empty object is how the faults are cleared; the fixture's TearDown
        // does the same through its own helper. The store, the archives and the Hub's feed are not
        // touched by this route, so a version published by one test is still there for the next.
        s.faults.configure(nlohmann::json::object());
        sendJson(res, 200, {{"ok", true}});
    });

    server.Post("/__test/expire-tokens", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res, s))
            return;
        // Raises the floor to the latest serial handed out, which makes the services refuse tokens
        // issued up to now while their stated expiry is still ahead. A client going by its own
        // clock sees no reason to renew, which is the case the API tests need.
        s.tokenFloor.store(s.tokenSerial.load());
        sendJson(res, 200, {{"ok", true}});
    });

    // Publishes a new version of a product, as a release on the site would.
    server.Post("/__test/release", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res, s))
            return;
        const auto body = jsonObjectBody(req);
        // The order matters: the body is tested before it is dereferenced, and is_string() comes
        // before get<std::string>(), which throws on another JSON type. The version may hold only
        // digits and dots: "1.2.0" passes, while "1.2b" stops at the "b" and gets the 400.
        if (!body || !member(*body, "product").is_string() || !member(*body, "version").is_string()
            || member(*body, "version").get<std::string>().empty()
            || member(*body, "version").get<std::string>().find_first_not_of("0123456789.") != std::string::npos) {
            sendJson(res, 400, {{"ok", false}, {"code", "bad_request"}, {"message", "Send {\"product\", \"version\"}."}});
            return;
        }
        const std::string slug = member(*body, "product").get<std::string>();
        // A false result is answered as an unknown product, and nothing is built.
        if (!s.store.setProductVersion(slug, member(*body, "version").get<std::string>())) {
            sendJson(res, 404, {{"ok", false}, {"code", "unknown_product"}, {"message", "No such product."}});
            return;
        }
        // Looked up after the version was set, so the archive and the reply are made from the new
        // version. It can be dereferenced because the update above has just found the slug.
        const auto product = s.store.product(slug);
        // The same condition as at start-up in main: a product without formats has no archive to
        // build.
        if (!product->formats.empty())
            s.archives.build(*product);
        sendJson(res, 200, {{"ok", true}, {"version", product->version}});
    });

    // Gives the same public key that main prints at start-up, for tests that check feed signatures
    // against a server already running.
    server.Get("/__test/update-key", [&s](const httplib::Request& req, httplib::Response& res) {
        if (allowed(req, res, s))
            sendJson(res, 200, {{"public", s.hubReleases.publicKeyBase64()}});
    });

    // Publishes a build of the Hub as the one release in its update feed, signed with the
    // services' update key. "signature" and "length" replace the true values in the feed, so
    // tests can announce a badly signed or mis-sized archive; {"clear": true} empties the feed.
    server.Post("/__test/hub-release", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res, s))
            return;
        // A missing or non-object body becomes a JSON null, so it needs no branch of its own and
        // ends in the 400 reply of the field checks below.
        const nlohmann::json body = jsonObjectBody(req).value_or(nlohmann::json());
        // Handled before the field checks, because a clear request carries neither version nor
        // file. Only a real boolean true counts; the string "true" goes on to those checks.
        if (member(body, "clear").is_boolean() && member(body, "clear").get<bool>()) {
            s.hubReleases.clear();
            sendJson(res, 200, {{"ok", true}});
            return;
        }
        const auto& version = member(body, "version");
        const auto& file = member(body, "file");
        // The version becomes part of the object name and the download URL below, and the
        // digits-and-dots rule keeps slashes and spaces out of both.
        const bool versionOk = version.is_string() && !version.get<std::string>().empty()
                               && version.get<std::string>().find_first_not_of("0123456789.") == std::string::npos;
        // A relative path would be resolved against the service's working directory rather than
        // the test's, so only absolute ones are taken.
        if (!versionOk || !file.is_string() || !std::filesystem::path(file.get<std::string>()).is_absolute()) {
            sendJson(res, 400, {{"ok", false}, {"code", "bad_request"},
                                {"message", "Send {\"version\", \"file\": absolute path, optional \"shortVersion\", \"notes\", \"signature\", \"length\"}."}});
            return;
        }
        HubReleases::Release release;
        release.version = version.get<std::string>();
        // Without a usable short version the full one is shown, so the field is filled either way.
        release.shortVersion = member(body, "shortVersion").is_string() ? member(body, "shortVersion").get<std::string>() : release.version;
        release.notes = member(body, "notes").is_string() ? member(body, "notes").get<std::string>() : std::string();
        // Version "1.4.0" gives "pelko-hub-1.4.0.tar.gz". The same name is used below to find the
        // release again and to build its URL.
        release.objectName = "pelko-hub-" + release.version + ".tar.gz";
        // Empty means no replacement was sent, so a test cannot use an empty string to announce a
        // missing signature.
        release.signature = member(body, "signature").is_string() ? member(body, "signature").get<std::string>() : std::string();
        // -1 stands for no replacement. A fractional number such as 12.5 is not an integer in JSON
        // terms and is ignored in the same way.
        release.length = member(body, "length").is_number_integer() ? member(body, "length").get<long long>() : -1;
        if (!s.hubReleases.publish(release, file.get<std::string>())) {
            sendJson(res, 400, {{"ok", false}, {"code", "unreadable_file"}, {"message", "That file cannot be read."}});
            return;
        }
        // Read back after publishing, because the local release may still hold the empty signature
        // and the -1, while the reply should show what was published.
        const auto published = s.hubReleases.find(release.objectName);
        sendJson(res, 200, {{"ok", true}, {"url", s.hubDownloadBase() + release.objectName},
                            {"length", published->length}, {"signature", published->signature}});
    });

    // Lets tests serve any bytes (hostile entries, benchmark-sized files) as a product's archive,
    // through the same signed storage route the app downloads from.
    server.Post("/__test/archive", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res, s))
            return;
        const nlohmann::json body = jsonObjectBody(req).value_or(nlohmann::json());
        const auto& slug = member(body, "product");
        const auto& file = member(body, "file");
        if (!slug.is_string() || !file.is_string() || !std::filesystem::path(file.get<std::string>()).is_absolute()) {
            sendJson(res, 400, {{"ok", false}, {"code", "bad_request"}, {"message", "Send {\"product\", \"file\": absolute path}."}});
            return;
        }
        // The product is resolved before the file is touched, so an unknown slug answers 404 even
        // if the path is unreadable too.
        const auto product = s.store.product(slug.get<std::string>());
        if (!product) {
            sendJson(res, 404, {{"ok", false}, {"code", "unknown_product"}, {"message", "No such product."}});
            return;
        }
        if (!s.archives.replace(*product, file.get<std::string>())) {
            sendJson(res, 400, {{"ok", false}, {"code", "unreadable_file"}, {"message", "That file cannot be read."}});
            return;
        }
        // The object name is derived from the product, not from the file given, so the replacement
        // takes the place of that product's own archive. The hash is asked for after the swap, so
        // a test can compare it with the bytes it supplied.
        const std::string object = Archives::objectName(*product);
        sendJson(res, 200, {{"ok", true}, {"object", object}, {"sha256", s.archives.sha256(object)}});
    });
}

}  // namespace svc
