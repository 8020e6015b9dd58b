#include "platform/WebHostProcess.h"
#include "platform/SelfInstall.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    constexpr int childSocketFd = 3;

    void reap (pid_t pid)
    {
        if (pid <= 0)
            return;

        // Give the helper a moment to leave by itself after its socket closed, then insist.
        for (int i = 0; i < 100; ++i)
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
                return;
            usleep (10000);
        }

        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

std::string WebHostProcess::helperPath()
{
    if (const char* overridden = std::getenv ("PELKO_HUB_WEBHOST"); overridden != nullptr && *overridden != 0)
        return overridden;

    // Beside the program file as the kernel names it, links resolved: in the build folder, and in
    // an installed version tree reached through bin/pelko-hub.
    return SelfInstall::runningExecutable().getSiblingFile ("pelko-hub-webhost").getFullPathName().toStdString();
}

WebHostProcess::WebHostProcess (FrameHandler frameHandler, std::function<void()> goneHandler)
    : onFrame (std::move (frameHandler)), onGone (std::move (goneHandler))
{
    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;

    const auto path = helperPath();
    const std::string fdText = std::to_string (childSocketFd);
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--fd"),
                     const_cast<char*> (fdText.c_str()), nullptr };

    // dup2 onto fd 3 clears close-on-exec there only, so the helper inherits just its own end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], childSocketFd);

    pid_t child = -1;
    const int rc = posix_spawn (&child, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);

    if (rc != 0)
    {
        close (fds[0]);
        return;
    }

    fd = fds[0];
    pid = child;
    reader = std::thread ([this] { readLoop(); });
}

WebHostProcess::~WebHostProcess()
{
    closing = true;

    if (fd >= 0)
        shutdown (fd, SHUT_RDWR);   // wakes the reader and tells the helper to leave

    if (reader.joinable())
        reader.join();

    if (fd >= 0)
        close (fd);

    reap (pid);
}

bool WebHostProcess::send (const webhost::Frame& frame)
{
    if (fd < 0)
        return false;

    const auto bytes = webhost::encode (frame);
    std::lock_guard<std::mutex> guard (sendLock);
    size_t done = 0;

    while (done < bytes.size())
    {
        // MSG_NOSIGNAL: writing to a dead helper must fail here, not kill the app with SIGPIPE.
        const auto n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        done += (size_t) n;
    }

    return true;
}

void WebHostProcess::readLoop()
{
    std::string inbox;
    char chunk[65536];

    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        inbox.append (chunk, (size_t) n);
        bool broken = false;

        while (auto frame = webhost::decode (inbox, broken))
            onFrame (*this, std::move (*frame));

        if (broken)
            break;
    }

    if (! closing && onGone)
        onGone();
}
