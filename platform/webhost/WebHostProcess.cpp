#include "platform/webhost/WebHostProcess.h"
#include "platform/ArgumentVector.h"
#include "platform/InstallLayout.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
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
    return InstallLayout::runningExecutable().getSiblingFile ("pelko-hub-webhost").getFullPathName().toStdString();
}

WebHostProcess::WebHostProcess (FrameHandler frameHandler, std::function<void()> goneHandler,
                                const std::vector<std::string>& extraArguments)
    : onFrame (std::move (frameHandler)), onGone (std::move (goneHandler))
{
    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;

    const auto path = helperPath();
    std::vector<std::string> words { path, "--fd", std::to_string (childSocketFd) };
    words.insert (words.end(), extraArguments.begin(), extraArguments.end());
    const ArgumentVector argv (std::move (words));

    // The helper gets its socket on fd 3 and nothing else of ours: descriptors other code opened
    // without close-on-exec (JUCE's own socket pair among them) would otherwise live on in it
    // and in every WebKit process it starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], childSocketFd);
    posix_spawn_file_actions_addclosefrom_np (&actions, childSocketFd + 1);

    pid_t child = -1;
    const int rc = posix_spawn (&child, argv.program(), &actions, nullptr, argv.get(), environ);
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
    writer = std::thread ([this] { writeLoop(); });
}

WebHostProcess::~WebHostProcess()
{
    closing = true;

    {
        std::lock_guard<std::mutex> guard (queueLock);
        writerStop = true;
    }
    queueChanged.notify_all();

    if (fd >= 0)
        shutdown (fd, SHUT_RDWR);   // wakes the reader and the writer, and tells the helper to leave

    if (reader.joinable())
        reader.join();

    if (writer.joinable())
        writer.join();

    if (fd >= 0)
        close (fd);

    reap (pid);
}

bool WebHostProcess::send (const webhost::Frame& frame)
{
    if (fd < 0)
        return false;

    auto bytes = webhost::encode (frame);
    if (! bytes)
        return false;

    bool hung = false;
    {
        std::lock_guard<std::mutex> guard (queueLock);
        if (writerStop || broken)
            return false;

        queuedBytes += bytes->size();
        queue.push_back (std::move (*bytes));

        if (queuedBytes > maxQueuedBytes)
            hung = broken = true;
    }

    if (hung)
    {
        // The reader then sees the socket close and reports the helper gone.
        kill (pid, SIGKILL);
        return false;
    }

    queueChanged.notify_one();
    return true;
}

void WebHostProcess::writeLoop()
{
    for (;;)
    {
        std::string next;
        {
            std::unique_lock<std::mutex> guard (queueLock);
            queueChanged.wait (guard, [this] { return writerStop || ! queue.empty(); });
            if (writerStop)
                return;
            next = std::move (queue.front());
            queue.pop_front();
        }

        size_t done = 0;
        while (done < next.size())
        {
            // MSG_NOSIGNAL: writing to a dead helper must fail here, not kill the app with SIGPIPE.
            // Not blocking in send lets the destructor end this thread while the helper is stopped.
            const auto n = ::send (fd, next.data() + done, next.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                pollfd writable { fd, POLLOUT, 0 };
                poll (&writable, 1, 100);

                std::lock_guard<std::mutex> guard (queueLock);
                if (writerStop)
                    return;
                continue;
            }

            if (n <= 0)
            {
                std::lock_guard<std::mutex> guard (queueLock);
                broken = true;
                queue.clear();
                queuedBytes = 0;
                return;
            }

            done += (size_t) n;
        }

        std::lock_guard<std::mutex> guard (queueLock);
        queuedBytes -= next.size();
    }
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
        bool malformed = false;

        while (auto frame = webhost::decode (inbox, malformed))
            onFrame (*this, std::move (*frame));

        if (malformed)
            break;
    }

    if (! closing && onGone)
        onGone();
}
