/*
 * Runs the server as a child process and turns HTTP calls to it into Reply values. The constructor
 * starts the program and reads its output until it names its port; every request address is built
 * from that port. Requests go through get, postRaw or fetch, each with a new client and a shared
 * conversion of the result, while signIn, refresh and function only add the paths and bodies of
 * particular endpoints. The destructor stops the child and collects its exit status. The free
 * functions at the end run other programs and look after temporary files.
 */
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace svctest {
namespace {

Reply toReply(const httplib::Result& r) {
    Reply reply;
    // Without a response the defaults stay: status 0 and a null body.
    if (!r)
        return reply;
    reply.status = r->status;
    reply.text = r->body;
    reply.headers = r->headers;
    // With exceptions switched off, text that is not JSON gives a discarded value instead of
    // throwing. It is turned into null below, so a test can inspect the body of any reply.
    reply.body = json::parse(r->body, nullptr, false);
    if (reply.body.is_discarded())
        reply.body = nullptr;
    return reply;
}

httplib::Headers headersFor(const std::string& bearer, bool withKey) {
    httplib::Headers h;
    if (withKey)
        h.emplace("apikey", anonKey);
    // An empty token means no Authorization header at all, not one with an empty value.
    if (!bearer.empty())
        h.emplace("Authorization", "Bearer " + bearer);
    return h;
}

// The pointers lead into the strings of args, which must therefore stay alive and unchanged until
// execv has run. execv finds the end of the list by the closing null pointer.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args)
        out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& extraArgs, const std::vector<std::string>& environment,
                               bool testKey, bool testRoutes) {
    std::vector<std::string> args = {PELKO_SERVICES_EXE, "--port", "0", "--quiet", "--demo-password", password};
    if (testRoutes)
        args.push_back("--test-routes");
    if (testKey) {
        args.push_back("--anon-key");
        args.push_back(anonKey);
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0) {
        // A test that crashes must not leave its server behind (nor keep ctest's pipes open).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The child's standard output becomes the pipe. Both original descriptors can then go,
        // because the copy stays open.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // This runs after the fork, so the test process keeps its own environment. putenv stores
        // the pointer itself, and the strings last until execv replaces the process.
        for (const auto& entry : environment)
            putenv(const_cast<char*>(entry.c_str()));
        auto argv = argvOf(args);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the buffers inherited from the test process.
        _exit(127);
    }
    // While the parent held its own write end open, read would never report the end of the output,
    // and a child that died at once would cost the full 20 seconds.
    close(fds[1]);

    // Wait for the line that names the port.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The short poll lets the loop look at the deadline again even when the child prints
        // nothing.
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
        // A read may end in the middle of the line, so the text is collected and the number taken
        // only once its newline is there. With "port=54" in one read and "321" in the next, the
        // port would otherwise come out as 54.
        const auto at = seen.find("PELKO_SERVICES_READY port=");
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
            port = std::atoi(seen.c_str() + at + std::string("PELKO_SERVICES_READY port=").size());
    }
    close(fds[0]);
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped and collected here.
    if (port <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        throw std::runtime_error("pelko-services did not start; it printed: " + seen);
    }
}

ServiceProcess::~ServiceProcess() {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 100 tries 20 ms apart give the server about two seconds to end by itself. After that it is
    // killed, and the last waitpid blocks until it is gone, so no dead process is left behind.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

Reply ServiceProcess::get(const std::string& path, const std::string& bearer, bool withKey) const {
    httplib::Client c(base());
    c.set_read_timeout(20, 0);
    return toReply(c.Get(path, headersFor(bearer, withKey)));
}

Reply ServiceProcess::post(const std::string& path, const json& body, const std::string& bearer, bool withKey) const {
    return postRaw(path, body.dump(), "application/json", bearer, withKey);
}

Reply ServiceProcess::postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                              const std::string& bearer, bool withKey) const {
    httplib::Client c(base());
    c.set_read_timeout(20, 0);
    return toReply(c.Post(path, headersFor(bearer, withKey), body, contentType));
}

Reply ServiceProcess::fetch(const std::string& absoluteUrl) const {
    // A URL that does not start with this server's base is not requested at all and gives the
    // empty Reply with status 0.
    if (absoluteUrl.rfind(base(), 0) != 0)
        return {};
    httplib::Client c(base());
    c.set_read_timeout(20, 0);
    return toReply(c.Get(absoluteUrl.substr(base().size())));
}

Reply ServiceProcess::signIn(const std::string& email, const std::string& pw) const {
    return post("/auth/auth/v1/token?grant_type=password", {{"email", email}, {"password", pw}});
}

Reply ServiceProcess::refresh(const std::string& refreshToken) const {
    return post("/auth/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refreshToken}});
}

Reply ServiceProcess::function(const std::string& name, const std::string& bearer) const {
    return get("/site/.netlify/functions/" + name, bearer);
}

Reply ServiceProcess::function(const std::string& name, const json& body, const std::string& bearer) const {
    return post("/site/.netlify/functions/" + name, body, bearer);
}

std::string ServiceProcess::accessTokenFor(const std::string& email) const {
    const Reply r = signIn(email);
    // An ASSERT can only be used in a function returning void, so a failed sign-in is recorded
    // here and the test goes on with an empty token.
    EXPECT_EQ(r.status, 200) << r.text;
    return r.status == 200 ? r.body["access_token"].get<std::string>() : std::string();
}

json ServiceProcess::library(const std::string& bearer) const {
    const Reply r = function("hub-library", bearer);
    EXPECT_EQ(r.status, 200) << r.text;
    json bySlug = json::object();
    if (r.status == 200)
        for (const auto& p : r.body["plugins"])
            bySlug[p["slug"].get<std::string>()] = p;
    return bySlug;
}

void ServiceProcess::setFaults(const json& faults) const {
    const Reply r = post("/__test/faults", faults);
    // A failed ASSERT leaves only this function, so the calling test is marked as failed but
    // continues.
    ASSERT_EQ(r.status, 200) << r.text;
}

json ServiceProcess::stats() const {
    const Reply r = get("/__test/stats");
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body;
}

int run(const std::vector<std::string>& command) {
    std::vector<std::string> args = command;
    const pid_t child = fork();
    if (child == 0) {
        auto argv = argvOf(args);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // The check for a failed fork has to come first: waitpid(-1) would wait for any child, a
    // running server included.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A program that cannot be executed shows up as 127 from the child, one ended by a signal as
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelko-svc-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
    // path afterwards. The caller removes the directory, for instance with removeTree.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void removeTree(const std::string& path) {
    // Errors end up in ec and are dropped, so a failed clean-up does not fail a test.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace svctest
