#pragma once
#include <optional>
#include <string>

namespace svc {

// Everything the server can be told at start. Paths are where each service is mounted under the
// one base address, so the app's settings become base + authPath, base + sitePath and so on.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8787;                  // 0: let the system pick a free port
    std::string publicBase;           // advertised base address; empty: http://host:port
    std::string dbPath = ":memory:";
    std::string dataDir;              // where the archives are built; empty: a temporary folder
    std::string anonKey = "pelko-local-anon-key";
    std::string demoPassword = "pelko-demo";
    std::string authPath = "/auth";
    std::string sitePath = "/site";
    std::string checkoutPath = "/checkout";
    long accessTtl = 3600;            // seconds an access token lives
    long downloadTtl = 300;           // seconds a signed archive address lives
    long checkoutTtl = 1800;          // seconds a checkout page stays payable
    // Bytes per second each archive download is sent at, as over a user's link (100 MB/s for
    // about 1 Gbit/s); 0: as fast as loopback goes.
    long long downloadRate = 0;
    int maxFailedLogins = 5;          // failed password sign-ins per address within the window
    long loginWindow = 60;            // seconds
    int hashOps = 2;                  // argon2id cost; modest so that sign-ins stay quick
    size_t hashMemory = 8u << 20;
    // Base64 of the 32-byte Ed25519 seed the Hub's update feed is signed with. The default is a
    // test key, published with the sources, for the local services only: its public half is
    // "AP501y24kUv9hdgwKp7YC48rs0oEr5Hpdcf3LvrPfwg=". --update-key-file names a private one.
    std::string updateSeed = "uxH+cE6r21w0Zmz8BCIdYybuNtwUZpe0VxHsbsfzQc8=";
    std::string faultsJson;           // initial faults, in the shape /__test/faults takes
    bool quiet = false;
    bool testRoutes = false;          // serve /__test/* (faults, counters, resets); tests only
};

// Reads flags, then PELKO_HUB_ANON_KEY (when --anon-key was not given). On a bad command line
// returns nothing and fills `error`.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);
std::string usageText();

}  // namespace svc
