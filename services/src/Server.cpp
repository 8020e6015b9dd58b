/*
 * Sets up the HTTP server around the services' endpoints. A request first meets the pre-routing
 * handler, which turns away wrong hosts and counts most others, then a route whose handler Router
 * has wrapped so that planted delays and replies come before the real work. Error replies still
 * without a body are filled in afterwards, and an escaped exception becomes a 500. The handlers
 * hold the Services object by reference, so it must outlive the server.
 */
#include "Server.h"

#include "Routes.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace svc {
namespace {

constexpr size_t maxBody = 64 * 1024;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The name under which a request is counted in /__test/stats.
std::string kindOf(const httplib::Request& req, const Services& s) {
    const auto& o = s.options;
    if (req.path == o.authPath + "/auth/v1/token") {
        const std::string grant = req.get_param_value("grant_type");
        return grant == "password" ? "token_password" : grant == "refresh_token" ? "token_refresh" : "token_other";
    }
    if (req.path == o.authPath + "/auth/v1/logout")
        return "logout";
    if (startsWith(req.path, o.authPath + "/storage/"))
        return "storage";
    // Only a single path segment counts as a function name: "hub-library" after the prefix is
    // counted under that name, while "a/b" or nothing at all falls through to the tests below.
    const std::string functions = o.sitePath + "/.netlify/functions/";
    if (startsWith(req.path, functions) && req.path.size() > functions.size()
        && req.path.find('/', functions.size()) == std::string::npos)
        return req.path.substr(functions.size());
    if (startsWith(req.path, o.checkoutPath + "/"))
        return req.method == "POST" ? "checkout_pay" : "checkout_page";
    return "other";
}

std::string reasonOf(int status) {
    switch (status) {
        case 400: return "Bad request.";
        case 404: return "Not found.";
        case 405: return "Method not allowed.";
        case 413: return "The request body is larger than " + std::to_string(maxBody) + " bytes.";
        case 414: return "The address is too long.";
        case 416: return "Range not satisfiable.";
        default: return "Request failed.";
    }
}

bool isSiteFunction(const httplib::Request& req, const Services& s) {
    return startsWith(req.path, s.options.sitePath + "/.netlify/functions/");
}

}  // namespace

httplib::Server::Handler Router::guarded(httplib::Server::Handler handler) {
    // Bound to a local so that the lambda captures the Services object and not this: the Router
    // lives only until configureServer returns, while the registered handlers run long after.
    Services& s = services;
    return [&s, handler](const httplib::Request& req, httplib::Response& res) {
        if (const int delay = s.faults.delayFor(req.target); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Asked for after the delay, so a delay and a canned reply on the same target both apply.
        // A rule replaces the real handler, which then does not run at all.
        if (const auto rule = s.faults.takeRule(req.target)) {
            res.status = rule->status;
            if (!rule->location.empty())
                res.set_header("Location", rule->location);
            if (!rule->forever) {
                res.set_content(rule->body, rule->contentType);
                return;
            }
            // An endless reply, or a trickling one with pauses; it ends when the client goes.
            res.set_chunked_content_provider(rule->contentType, [body = rule->body, pause = rule->pauseMs](size_t, httplib::DataSink& sink) {
                // Returning true without ending the sink makes httplib call again, so the same
                // body goes out over and over until a write fails. body and pause are copies
                // because the rule is gone by the time the reply is streamed.
                if (!sink.write(body.data(), body.size()))
                    return false;
                if (pause > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                return true;
            });
            return;
        }
        handler(req, res);
    };
}

void Router::get(const std::string& pattern, httplib::Server::Handler handler) {
    server.Get(pattern, guarded(std::move(handler)));
}

void Router::post(const std::string& pattern, httplib::Server::Handler handler) {
    server.Post(pattern, guarded(std::move(handler)));
}

void Router::any(const std::string& pattern, httplib::Server::Handler handler) {
    auto h = guarded(std::move(handler));
    server.Get(pattern, h);
    server.Post(pattern, h);
    server.Put(pattern, h);
    server.Delete(pattern, h);
    server.Patch(pattern, h);
}

void configureServer(httplib::Server& server, Services& s) {
    server.set_payload_max_length(maxBody);
    // A worker is held for the whole of a request, fault delays and endless replies included, so
    // 16 of those at once leave later requests waiting in the queue. The server takes ownership of
    // the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };

    server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        if (!isForUs(req, s)) {
            sendJson(res, 421, {{"ok", false}, {"code", "wrong_host"}, {"message", "This server answers only for " + s.base + "."}});
            return httplib::Server::HandlerResponse::Handled;
        }
        // Test requests stay out of the counters, so reading /__test/stats does not change what it
        // reports. Other accepted requests add to two counters, the total and their kind.
        if (!startsWith(req.path, "/__test/")) {
            s.stats.count("requests");
            s.stats.count(kindOf(req, s));
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Only the path is logged: queries carry signed tokens, headers carry bearer tokens.
    if (!s.options.quiet) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "pelko-services: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }

    // Replies that would leave the server empty (no route, too large, bad request) get a
    // JSON body in the shape of the service they were meant for.
    server.set_error_handler(httplib::Server::HandlerWithResponse([&s](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty() || res.content_length_ > 0)
            return httplib::Server::HandlerResponse::Unhandled;
        // A known address asked with the wrong method is 405, not "not found".
        const auto& o = s.options;
        if (res.status == 404 && (req.path == o.authPath + "/auth/v1/token" || req.path == o.authPath + "/auth/v1/logout"
                                  || (o.testRoutes && (req.path == "/__test/faults" || req.path == "/__test/reset"))))
            res.status = 405;
        const std::string message = reasonOf(res.status);
        // The two shapes use "code" differently: a word for site functions, the status number for
        // the rest. A 404 on the token address, for instance, has become 405 above and yields code
        // 405, error_code "bad_request" and msg "Method not allowed."
        if (isSiteFunction(req, s))
            sendJson(res, res.status, {{"ok", false}, {"code", res.status == 404 ? "not_found" : "bad_request"}, {"message", message}});
        else
            sendJson(res, res.status, {{"code", res.status}, {"error_code", res.status == 404 ? "not_found" : "bad_request"}, {"msg", message}});
        return httplib::Server::HandlerResponse::Handled;
    }));

    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        // The exception's text goes to the log only, while the client gets a fixed message.
        // "unknown" remains when the thrown object is not a std::exception.
        std::string what = "unknown";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "pelko-services: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
        sendJson(res, 500, {{"ok", false}, {"code", "server_error"}, {"message", "Something went wrong on our side."}});
    });

    // Needed only during registration. The test routes get the bare server instead, so a planted
    // delay or reply cannot hold up the requests that manage the faults.
    Router router(server, s);
    addAuthRoutes(router, s);
    addStorageRoutes(router, s);
    addSiteFunctions(router, s);
    addSitePages(router, s);
    addCheckoutPages(router, s);
    addHubUpdateRoutes(router, s);
    // Test switches can clear the sign-in throttle and plant replies: never in a normal run.
    if (s.options.testRoutes)
        addTestRoutes(server, s);
}

}  // namespace svc
