#pragma once
#include "Http.h"

#include <httplib.h>

#include <filesystem>

namespace svc {

// Registers handlers with the test faults (delay, canned replies) applied in front of them,
// once the request, body included, has been read.
class Router {
public:
    Router(httplib::Server& server, Services& services) : server(server), services(services) {}
    void get(const std::string& pattern, httplib::Server::Handler handler);
    void post(const std::string& pattern, httplib::Server::Handler handler);
    void any(const std::string& pattern, httplib::Server::Handler handler);  // every method

private:
    httplib::Server::Handler guarded(httplib::Server::Handler handler);
    httplib::Server& server;
    Services& services;
};

// Each registers one service's endpoints under its mount path.
void addAuthRoutes(Router& router, Services& services);
void addStorageRoutes(Router& router, Services& services);
void addSiteFunctions(Router& router, Services& services);
void addSitePages(Router& router, Services& services);
void addCheckoutPages(Router& router, Services& services);
void addHubUpdateRoutes(Router& router, Services& services);
void addTestRoutes(httplib::Server& server, Services& services);

// Streams a file as a download at most at `rate` bytes per second (0: no limit), misbehaving
// as the download faults say.
void sendArchive(const std::filesystem::path& path, const DownloadFaults& faults, long long rate, httplib::Response& res);

// Address of an archive object that the storage service will serve until it expires.
std::string signedArchiveUrl(Services& services, const std::string& objectName);

}  // namespace svc
