// pelko-services: the account service, storage, site functions and checkout on loopback.
#include "Crypto.h"
#include "Http.h"
#include "Options.h"
#include "Seed.h"
#include "Server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace {

// A private folder for the archives, removed again at exit unless it was given.
std::string makeDataDir(const std::string& given, bool& temporary) {
    temporary = given.empty();
    if (!temporary) {
        std::filesystem::create_directories(given);
        return given;
    }
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and that same
    // string is then the folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "pelko-services-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

}  // namespace

// Returns 2 for bad options, 1 when starting or listening fails, and 0 after a clean stop. The
// steps depend on their order: signals are blocked before a thread starts, data is ready before
// the port is bound, and the public address is fixed before requests are served.
int main(int argc, char** argv) {
    std::string error;
    const auto options = svc::parseOptions(argc, argv, error);
    if (!options) {
        std::cerr << "pelko-services: " << error << "\n" << svc::usageText();
        return 2;
    }
    if (!svc::crypto::init()) {
        std::cerr << "pelko-services: libsodium failed to start\n";
        return 1;
    }

    // Stop cleanly on SIGINT/SIGTERM: a watcher thread takes the signals, the rest never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it has to be set before the server or the watcher creates
    // one; otherwise a signal could land on a worker and end the process without the clean-up
    // below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then gives an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared outside the try block so that the clean-up at the end sees them after an exception
    // as well.
    bool temporaryData = false;
    std::string dataDir;
    int exitCode = 0;
    try {
        dataDir = makeDataDir(options->dataDir, temporaryData);
        auto services = std::make_unique<svc::Services>(*options, (std::filesystem::path(dataDir) / "archives").string());
        if (!services->options.faultsJson.empty()) {
            // With exceptions turned off, malformed JSON becomes a discarded value and is left to
            // configure() to report, so it ends in the same "--faults" message.
            const auto faults = nlohmann::json::parse(services->options.faultsJson, nullptr, false);
            const std::string problem = services->faults.configure(faults);
            if (!problem.empty())
                throw std::runtime_error("--faults: " + problem);
        }
        const int64_t now = svc::nowSeconds();
        if (!services->store.hasUsers())
            svc::seedStore(services->store, services->options, now);
        // Comes after the seeding so that it covers what the store holds by then.
        for (const auto& product : services->store.products())
            if (!product.formats.empty())
                services->archives.build(product);

        // Declared after the services and therefore destroyed before them, as its handlers refer
        // to them.
        httplib::Server server;
        svc::configureServer(server, *services);
        int port = options->port;
        // Port 0 asks the system for a free one, and the real number is known only after binding.
        // A failure of either kind of bind ends up as a port of 0 or below.
        if (port == 0) {
            port = server.bind_to_any_port(options->host);
        } else if (!server.bind_to_port(options->host, port)) {
            port = -1;
        }
        if (port <= 0)
            throw std::runtime_error("cannot listen on " + options->host + ":" + std::to_string(options->port));

        // An IPv6 literal needs brackets in front of a port: host "::1" and port 8080 give
        // "[::1]:8080".
        const std::string hostPart = options->host.find(':') != std::string::npos ? "[" + options->host + "]" : options->host;
        services->base = options->publicBase.empty() ? "http://" + hostPart + ":" + std::to_string(port) : options->publicBase;
        services->hostNames.push_back(hostPart + ":" + std::to_string(port));
        if (!options->publicBase.empty())
            services->hostNames.push_back(svc::authorityOf(options->publicBase));

        std::thread watcher([&server, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        // Detached because it may still be waiting for a signal when listening ends for another
        // reason, and a join would then hang.
        watcher.detach();

        // The ready line comes last, when the port and base are final, and std::endl flushes it,
        // so a parent process reading a pipe gets it at once.
        std::cout << "pelko-services: site " << services->siteUrl() << "/  auth " << services->authUrl()
                  << "  checkout " << services->checkoutPrefix() << "\n"
                  << "PELKO_SERVICES_UPDATE_KEY public=" << services->hubReleases.publicKeyBase64()
                  << " feed=" << services->siteUrl() << "/hub/appcast.xml\n"
                  << "PELKO_SERVICES_DEMO email=" << svc::demoEmail << " password=" << options->demoPassword << "\n"
                  << "PELKO_SERVICES_READY port=" << port << " base=" << services->base << std::endl;

        // Blocks here until the watcher stops the server.
        if (!server.listen_after_bind())
            exitCode = 1;
    } catch (const std::exception& e) {
        std::cerr << "pelko-services: " << e.what() << "\n";
        exitCode = 1;
    }
    // The folder stays empty as a name if creating it failed, and a folder given by the user is
    // kept. The error code form keeps a failed removal from throwing out of main.
    if (temporaryData && !dataDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dataDir, ec);
    }
    return exitCode;
}
