/*
 * Serves the web pages of a test checkout: one route shows it, the other marks it paid. Both find
 * the checkout afresh through findOpen and work out its state from paidAt and its age, so a page
 * left open in a browser decides nothing. Paid is tested ahead of expired in both.
 */
#include "Routes.h"

namespace svc {
namespace {

// The body is sent as markup, so callers must escape any catalogue text they put in it. Caching is
// off because the same address shows a different page once the checkout is paid or expires.
void sendPage(httplib::Response& res, int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(htmlPage(title, body), "text/html; charset=utf-8");
}

// The open checkout with its product, or an error page already sent.
std::optional<std::pair<Checkout, Product>> findOpen(Services& s, const std::string& id, httplib::Response& res) {
    // Tests just that checkout and product exist. Paid and expired checkouts are returned too, and
    // the callers must tell them apart.
    const auto checkout = s.store.checkout(id);
    const auto product = checkout ? s.store.product(checkout->slug) : std::nullopt;
    if (!checkout || !product) {
        sendPage(res, 404, "Checkout not found", "<h1>Checkout not found</h1><p>This checkout link isn't valid.</p>");
        return std::nullopt;
    }
    return std::make_pair(*checkout, *product);
}

// Shared by both routes, so reloading a paid checkout shows the same page as paying it. The link
// carries the slug back to the desktop app.
std::string paidBody(const Product& p) {
    return "<h1>Payment complete</h1><div class=\"card\"><p>" + htmlEscape(p.title)
           + " is yours. Thank you!</p><p><a href=\"pelkohub://plugin/" + htmlEscape(p.slug)
           + "\">Back to Pelko Hub</a></p></div>";
}

}  // namespace

void addCheckoutPages(Router& server, Services& s) {
    // The path is a regular expression whose one group is the id, read as matches[1]. The id can't
    // hold a slash, so "/pay" stays outside it.
    const std::string root = s.options.checkoutPath + R"(/([A-Za-z0-9_-]+))";

    server.get(root, [&s](const httplib::Request& req, httplib::Response& res) {
        const auto found = findOpen(s, req.matches[1].str(), res);
        if (!found)
            return;
        const auto& [checkout, product] = *found;
        if (checkout.paidAt) {
            sendPage(res, 200, "Payment complete", paidBody(product));
            return;
        }
        // The end is exclusive: created at 1000 with a lifetime of 600, it can be paid at 1599 and
        // has expired at 1600.
        if (nowSeconds() >= checkout.createdAt + s.options.checkoutTtl) {
            sendPage(res, 410, "Checkout expired", "<h1>Checkout expired</h1><p>Start the purchase again from Pelko Hub.</p>");
            return;
        }
        // The price comes from the checkout, not from the product's current entry.
        const std::string price = htmlEscape(formatPrice(checkout.amount));
        sendPage(res, 200, "Checkout · " + product.title,
                 "<h1>Pelko Audio</h1><div class=\"card\"><h2>" + htmlEscape(product.title) + "</h2><p>"
                 + htmlEscape(product.tagline) + "</p><p>Total <strong>" + price + "</strong></p>"
                 "<form method=\"post\" action=\"" + htmlEscape(s.checkoutPrefix() + checkout.id) + "/pay\">"
                 "<button type=\"submit\" id=\"pay\">Pay " + price + "</button></form></div>"
                 "<p class=\"muted\">Test checkout: no card is charged.</p>");
    });

    server.post(root + "/pay", [&s](const httplib::Request& req, httplib::Response& res) {
        const auto found = findOpen(s, req.matches[1].str(), res);
        if (!found)
            return;
        const auto& [checkout, product] = *found;
        // Checked again because the form may have been open past the deadline. A paid checkout
        // skips this, so a late resubmit still gets the completion page.
        if (!checkout.paidAt && nowSeconds() >= checkout.createdAt + s.options.checkoutTtl) {
            sendPage(res, 410, "Checkout expired", "<h1>Checkout expired</h1><p>Start the purchase again from Pelko Hub.</p>");
            return;
        }
        // Paying twice (a double click, a reload) hands over the product once.
        s.store.payCheckout(checkout.id, nowSeconds());
        sendPage(res, 200, "Payment complete", paidBody(product));
    });
}

}  // namespace svc
