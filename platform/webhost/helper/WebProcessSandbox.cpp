/*
 * Decides whether WebKit's sandbox can be switched on for a context by running bubblewrap once as
 * a trial. startProbe launches the trial and returns without waiting, leaving its pid and stderr
 * pipe in the shared probe; apply later collects the outcome through finishProbe, so startProbe
 * has to come first. When the trial fails, the reason is printed and the context is left as it
 * was, with no folders added.
 */
#include "platform/webhost/helper/WebProcessSandbox.h"

#include <glib.h>

#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{
    // The programs WebKitGTK runs, at the absolute paths Debian's build of it names (it never
    // looks them up on PATH).
    constexpr const char* bubblewrap = "/usr/bin/bwrap";
    constexpr const char* dbusProxy = "/usr/bin/xdg-dbus-proxy";

    constexpr int probeLimitMs = 2000;

    struct Probe
    {
        // Still false if startProbe never ran or the launch failed; pid and errors are then not
        // used.
        bool started = false;
        GPid pid = 0;
        int errors = -1;
        std::string why;
    };

    Probe probe;

    // Returns what has arrived by end of file, a read error or the deadline. The result doesn't
    // tell these apart; finishProbe learns from waitpid whether the child ended.
    std::string readUntilClosed (int fd, gint64 deadline)
    {
        std::string text;
        for (;;)
        {
            // Microseconds to whole milliseconds for poll: 1500 left waits 1 ms, 999 left gives 0
            // and ends the loop.
            const auto left = (deadline - g_get_monotonic_time()) / 1000;
            if (left <= 0)
                return text;

            pollfd readable { fd, POLLIN, 0 };
            const auto ready = ::poll (&readable, 1, (int) left);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return text;

            char chunk[512];
            const auto n = ::read (fd, chunk, sizeof (chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return text;
            text.append (chunk, (size_t) n);
        }
    }

    // Whether bubblewrap ran true to its end, and in its own words why not.
    bool finishProbe (std::string& why)
    {
        if (! probe.started)
        {
            why = probe.why;
            return false;
        }

        // Counted from here, not from the launch: 2000 * 1000 microseconds, shared by the read and
        // the wait below.
        const auto deadline = g_get_monotonic_time() + probeLimitMs * 1000;
        // Read before waiting, as a child blocked on a full pipe would not exit.
        why = readUntilClosed (probe.errors, deadline);
        ::close (probe.errors);

        int status = 0;
        // WNOHANG returns 0 while the child still runs, so the loop can keep to the deadline.
        auto ended = ::waitpid (probe.pid, &status, WNOHANG);
        while (ended == 0 && g_get_monotonic_time() < deadline)
        {
            g_usleep (1000);
            ended = ::waitpid (probe.pid, &status, WNOHANG);
        }

        if (ended == 0)
        {
            ::kill (probe.pid, SIGKILL);
            ::waitpid (probe.pid, &status, 0);
            why = "bubblewrap did not finish within " + std::to_string (probeLimitMs) + " ms";
            return false;
        }

        g_spawn_close_pid (probe.pid);
        while (! why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();

        if (ended < 0 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            if (why.empty())
                why = "bubblewrap failed";
            return false;
        }

        // The trial doesn't start the proxy, so its presence is checked separately.
        if (! g_file_test (dbusProxy, G_FILE_TEST_IS_EXECUTABLE))
        {
            why = std::string (dbusProxy) + " is missing";
            return false;
        }

        return true;
    }
}

void webProcessSandbox::startProbe()
{
    // The namespaces of WebKit's own check (isInsideUnsupportedContainer in WTF's Sandbox.cpp),
    // which are those its sandbox makes.
    const char* argv[] = { bubblewrap, "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                           "--unshare-all", "true", nullptr };
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, finishProbe could not collect the exit status with
    // waitpid.
    probe.started = g_spawn_async_with_pipes (nullptr, const_cast<char**> (argv), nullptr,
                                              (GSpawnFlags) (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                              nullptr, nullptr, &probe.pid, nullptr, nullptr, &probe.errors, &error);
    if (! probe.started)
    {
        probe.why = error != nullptr ? error->message : "bubblewrap could not be started";
        g_clear_error (&error);
    }
}

bool webProcessSandbox::apply (WebKitWebContext* context, const std::vector<std::string>& readOnlyFolders)
{
    std::string why;
    if (! finishProbe (why))
    {
        std::cerr << "pelko-hub-webhost: the page's web process runs without WebKit's sandbox: " << why << std::endl;
        return false;
    }

    webkit_web_context_set_sandbox_enabled (context, TRUE);
    // TRUE makes each folder read-only inside the sandbox.
    for (const auto& folder : readOnlyFolders)
        webkit_web_context_add_path_to_sandbox (context, folder.c_str(), TRUE);
    return true;
}
