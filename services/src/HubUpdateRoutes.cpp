#include "Routes.h"

namespace svc {

// The Hub's own update feed and its archives, on the site as a maker would publish them. Both go
// through the router, so the test faults (canned replies, cut or mis-sized downloads) apply.
void addHubUpdateRoutes(Router& server, Services& s) {
    server.get(s.options.sitePath + "/hub/appcast.xml", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(s.hubReleases.feed(s.hubDownloadBase()), "application/rss+xml; charset=utf-8");
    });

    server.get(s.options.sitePath + R"(/hub/download/([A-Za-z0-9._-]+))", [&s](const httplib::Request& req, httplib::Response& res) {
        const auto release = s.hubReleases.find(req.matches[1].str());
        std::error_code ec;
        if (!release || !std::filesystem::is_regular_file(release->file, ec)) {
            res.status = 404;
            res.set_content("Not found.", "text/plain");
            return;
        }
        sendArchive(release->file, s.faults.downloads(), s.options.downloadRate, res);
    });
}

}  // namespace svc
