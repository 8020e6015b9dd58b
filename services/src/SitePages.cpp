/*
 * Serves the site's web pages as HTML built in memory: fixed text for home, account, radio and
 * hub, and a store page and product pictures drawn from the Store's products. addSitePages
 * registers the handlers once; the store and art handlers then query the Store on each request, so
 * a changed product shows on the next load. Addresses without the site's path are redirected to
 * the pages under it.
 */
#include "LibraryReply.h"
#include "Routes.h"

namespace svc {
namespace {

// The body is taken as finished markup, so callers escape stored text before passing it in.
void sendPage(httplib::Response& res, const std::string& title, const std::string& body) {
    res.status = 200;
    res.set_content(htmlPage(title, body), "text/html; charset=utf-8");
}

// A simple square picture per product: its initial on a gold gradient.
std::string artwork(const Product& p) {
    // Cut first, escape second: a title starting with an ampersand then yields the whole escaped
    // character. In the other order the cut would leave a bare ampersand and break the SVG.
    const std::string initial = htmlEscape(p.title.substr(0, 1));
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"384\" height=\"256\" viewBox=\"0 0 384 256\">"
           "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
           "<stop offset=\"0\" stop-color=\"#FDDA75\"/><stop offset=\".5\" stop-color=\"#F1B224\"/>"
           "<stop offset=\"1\" stop-color=\"#CC7D12\"/></linearGradient></defs>"
           "<rect width=\"384\" height=\"256\" fill=\"#16161B\"/>"
           "<circle cx=\"192\" cy=\"128\" r=\"84\" fill=\"url(#g)\"/>"
           "<text x=\"192\" y=\"158\" font-family=\"sans-serif\" font-size=\"88\" font-weight=\"700\" "
           "text-anchor=\"middle\" fill=\"#0B0B0E\">" + initial + "</text></svg>";
}

}  // namespace

void addSitePages(Router& server, Services& s) {
    const std::string root = s.options.sitePath;

    auto home = [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Pelko Audio", "<h1>Pelko Audio</h1><p>Plug-ins with character.</p>"
                 "<p><a href=\"store.html\">Store</a> · <a href=\"account.html\">Account</a> · "
                 "<a href=\"radio.html\">Radio</a> · <a href=\"hub.html\">Pelko Hub</a></p>");
    };
    // The page's links are relative, so the address it was opened at matters. With a sitePath of
    // /site, store.html resolves to /site/store.html from /site/, but to /store.html from /site;
    // the redirect route below catches the second case.
    server.get(root, home);
    server.get(root + "/", home);
    server.get(root + "/index.html", home);

    server.get(root + "/account.html", [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Your account · Pelko Audio",
                 "<h1>Your account</h1><div class=\"card\"><p>Sign in to manage your plug-ins, "
                 "tier and receipts.</p><p class=\"muted\">New here? Accounts are made on this page; "
                 "forgotten passwords are reset here too.</p></div>");
    });

    server.get(root + "/store.html", [&s](const httplib::Request&, httplib::Response& res) {
        std::string cards;
        for (const auto& p : s.store.products()) {
            // Release is tested before price, so an unreleased product priced at 20 shows Coming
            // soon and not its price. A released one at 0 shows Free.
            const std::string price = !p.released ? "Coming soon" : p.priceGbp <= 0 ? "Free" : formatPrice(p.priceGbp);
            // The slug is also the card's id, so a store.html address ending in # and the slug
            // opens at that product.
            cards += "<div class=\"card\" id=\"" + htmlEscape(p.slug) + "\"><h2>" + htmlEscape(p.title) + "</h2><p>"
                     + htmlEscape(p.tagline) + "</p><p class=\"muted\">" + htmlEscape(price)
                     + (p.version.empty() ? "" : " · version " + htmlEscape(p.version)) + "</p></div>";
        }
        sendPage(res, "Store · Pelko Audio", "<h1>Store</h1>" + cards);
    });

    server.get(root + "/radio.html", [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Pelko Radio", "<h1>Pelko Radio</h1><div class=\"card\"><p>New mixes every Friday, "
                 "made with Pelko plug-ins.</p></div>");
    });

    // The version on this page is fixed text, not read from the Store, so it changes only by
    // editing it here.
    server.get(root + "/hub.html", [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Pelko Hub", "<h1>Pelko Hub</h1><div class=\"card\"><p>Install, update and manage "
                 "your Pelko plug-ins in one place.</p><p class=\"muted\">Latest version: 1.2.0</p></div>");
    });

    // The site's host name alone is what users are told ("<host>/hub.html"), so the bare pages
    // lead to the site's own.
    server.get(R"(/((account|store|radio|hub)\.html)?)", [root](const httplib::Request& req, httplib::Response& res) {
        // With a root of /site, / goes to /site/ and /hub.html goes to /site/hub.html. root is
        // captured by value because the local it copies is gone when requests arrive.
        res.set_redirect(root + (req.path == "/" ? std::string("/") : req.path));
    });

    // The pattern limits what can be asked for: a slug with capitals or dots has no picture
    // address.
    server.get(root + R"(/art/([a-z0-9_-]+)\.svg)", [&s](const httplib::Request& req, httplib::Response& res) {
        const auto p = s.store.product(req.matches[1].str());
        if (!p) {
            res.status = 404;
            res.set_content("Not found", "text/plain");
            return;
        }
        res.set_content(artwork(*p), "image/svg+xml");
    });
}

}  // namespace svc
