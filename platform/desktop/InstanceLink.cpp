/*
 * Makes the first process to lock a file the running instance, which receives texts from later
 * ones over a Unix socket. claim takes the lock, binds the socket and starts the Listener thread;
 * claimOrHandOver turns to forward when the lock is held elsewhere. A message is a four-byte
 * length, the text and a one-byte answer, so send and readMessage must change together. The text
 * reaches the handler through JUCE's message queue, and the shared Target lets ~Listener cut that
 * delivery off.
 */
#include "platform/desktop/InstanceLink.h"
#include "platform/BoundedRead.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
    constexpr int ioTimeoutMs = 2000;
    constexpr char acknowledged = 'k';

    juce::String socketPathFor (const juce::String& appId)
    {
        return InstanceLink::socketFolder().getChildFile (appId + ".sock").getFullPathName();
    }

    // The path needs a terminating zero, which the memset supplies: with Linux's 108-byte
    // sun_path, 107 bytes fit and 108 are refused.
    bool fillAddress (sockaddr_un& address, const juce::String& path)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        const auto utf8 = path.toStdString();
        if (utf8.size() >= sizeof (address.sun_path))
            return false;
        std::memcpy (address.sun_path, utf8.c_str(), utf8.size());
        return true;
    }

    // The limit holds for each recv or send: 2000 ms gives 2 s and 0 µs. Without it a silent
    // client would block the listener thread, and with it the join in ~Listener.
    void setTimeouts (int fd)
    {
        timeval tv { ioTimeoutMs / 1000, (ioTimeoutMs % 1000) * 1000 };
        setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
        setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
    }

    // A stream may deliver the four header bytes as 1 and then 3, hence the loop. An early close
    // or a timeout gives false.
    bool readExactly (int fd, void* buffer, size_t size)
    {
        auto* out = static_cast<char*> (buffer);
        while (size > 0)
        {
            const auto n = ::recv (fd, out, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            out += n;
            size -= (size_t) n;
        }
        return true;
    }

    bool writeAll (int fd, const void* data, size_t size)
    {
        const auto* in = static_cast<const char*> (data);
        while (size > 0)
        {
            const auto n = ::send (fd, in, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            in += n;
            size -= (size_t) n;
        }
        return true;
    }

    // The kernel supplies the peer's user id, so the check does not depend on anything the peer
    // sends.
    bool peerIsThisUser (int fd)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
            && credentials.uid == getuid();
    }
}

std::optional<juce::String> InstanceLink::readMessage (int fd)
{
    if (! peerIsThisUser (fd))
        return std::nullopt;

    setTimeouts (fd);
    unsigned char header[4];
    if (! readExactly (fd, header, sizeof (header)))
        return std::nullopt;

    // Lowest byte first, as send writes it: a text of 300 bytes arrives as 44, 1, 0, 0, and 44 + 1
    // * 256 is 300.
    const uint32_t length = (uint32_t) header[0] | ((uint32_t) header[1] << 8)
                          | ((uint32_t) header[2] << 16) | ((uint32_t) header[3] << 24);
    // Checked before the string is allocated, so a client's header cannot demand more than
    // maxMessageBytes.
    if (length > (uint32_t) InstanceLink::maxMessageBytes)
        return std::nullopt;

    std::string text (length, '\0');
    if (length > 0 && ! readExactly (fd, text.data(), length))
        return std::nullopt;

    // JUCE's own check (CharPointer_UTF8::isValidString) lets overlong forms through.
    if (! BoundedRead::isCleanUtf8 (text.data(), text.size()))
        return std::nullopt;

    // Sent only after the checks above have passed. It tells the sender that the text arrived, not
    // that the handler has run.
    writeAll (fd, &acknowledged, 1);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

struct InstanceLink::Listener
{
    int lockFd = -1;
    int listenFd = -1;
    int wakePipe[2] { -1, -1 };
    std::thread thread;

    // Lives apart from Listener because calls already in the message queue may outlast it: they
    // hold a weak_ptr and find nothing once the listener is gone.
    struct Target
    {
        std::mutex lock;
        std::function<void (const juce::String&)> onMessage;
    };
    std::shared_ptr<Target> target = std::make_shared<Target>();

    // The handler is cleared first, so calls still queued deliver nothing. The thread is joined
    // before its descriptors close, and lockFd closes last, so this instance has stopped listening
    // before it gives up the lock. The socket file stays; the next claim unlinks it.
    ~Listener()
    {
        {
            std::lock_guard<std::mutex> guard (target->lock);
            target->onMessage = nullptr;
        }

        if (wakePipe[1] >= 0)
            (void) ::write (wakePipe[1], "x", 1);

        if (thread.joinable())
            thread.join();

        for (int fd : { listenFd, wakePipe[0], wakePipe[1], lockFd })
            if (fd >= 0)
                close (fd);
    }

    void run()
    {
        for (;;)
        {
            pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
            if (poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }

            if (fds[1].revents != 0)
                return;

            const int client = accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;

            auto message = readMessage (client);
            close (client);

            if (! message)
                continue;

            juce::MessageManager::callAsync ([weakTarget = std::weak_ptr<Target> (target), text = *message]
            {
                if (auto t = weakTarget.lock())
                {
                    // Copied under the lock but called outside it: a handler that destroys the
                    // InstanceLink makes ~Listener take the same mutex, which would deadlock if it
                    // were still held.
                    std::function<void (const juce::String&)> handler;
                    {
                        std::lock_guard<std::mutex> guard (t->lock);
                        handler = t->onMessage;
                    }
                    if (handler)
                        handler (text);
                }
            });
        }
    }
};

juce::File InstanceLink::socketFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return juce::File (juce::String::fromUTF8 (runtime));

    // No runtime folder: a private one of our own, which must really be ours and closed to others.
    const char* tmp = std::getenv ("TMPDIR");
    const juce::File base (tmp != nullptr && *tmp == '/' ? juce::String::fromUTF8 (tmp) : juce::String ("/tmp"));
    const auto folder = base.getChildFile ("pelko-hub-" + juce::String ((int) getuid()));
    const auto path = folder.getFullPathName().toStdString();
    // The result is ignored because the folder may exist from an earlier run; lstat decides. It
    // does not follow a symbolic link, so a link at that path fails S_ISDIR and an empty File is
    // returned.
    mkdir (path.c_str(), 0700);

    struct stat info {};
    if (lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid())
    {
        chmod (path.c_str(), 0700);
        return folder;
    }

    return {};
}

InstanceLink::InstanceLink (std::unique_ptr<Listener> l) : listener (std::move (l)) {}
InstanceLink::~InstanceLink() = default;

// Three results: a link, nullptr with a reason in problem, or nullptr with problem untouched,
// which means another process holds the lock. claimOrHandOver relies on that difference. On
// failure, destroying the listener closes whatever was opened.
std::unique_ptr<InstanceLink> InstanceLink::claim (const juce::String& appId,
                                                   std::function<void (const juce::String&)> onMessage,
                                                   juce::String* problem)
{
    auto fail = [problem] (const juce::String& why) -> std::unique_ptr<InstanceLink>
    {
        if (problem != nullptr)
            *problem = why;
        return nullptr;
    };
    auto failWithError = [&fail] (int error, const juce::String& what)
    {
        return fail (what + ": " + juce::String (std::strerror (error)));
    };

    const auto folder = socketFolder();
    if (folder == juce::File())
        return fail ("no private folder for the instance socket (the one in the temporary folder is not this user's)");

    auto listener = std::make_unique<Listener>();

    // The lock decides who is first; the socket is only how messages travel.
    const auto lockPath = folder.getChildFile (appId + ".lock").getFullPathName();
    // The lock belongs to the open file, not to its presence on disk: the kernel drops it when the
    // process ends, even by a crash, so a leftover file blocks nobody.
    listener->lockFd = open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (listener->lockFd < 0)
    {
        const int error = errno;
        return failWithError (error, "cannot open " + lockPath);
    }

    if (flock (listener->lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        const int error = errno;
        return error == EWOULDBLOCK ? nullptr : failWithError (error, "cannot lock " + lockPath);
    }

    sockaddr_un address;
    const auto socketPath = socketPathFor (appId);
    if (! fillAddress (address, socketPath))
        return fail ("the socket path " + socketPath + " is too long for a Unix socket");

    // Whatever is at the path was left by an instance that has gone: we hold the lock.
    unlink (socketPath.toRawUTF8());
    listener->listenFd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->listenFd < 0
         || bind (listener->listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
         || listen (listener->listenFd, 8) != 0
         || pipe2 (listener->wakePipe, O_CLOEXEC) != 0)
    {
        const int error = errno;
        return failWithError (error, "cannot listen on " + socketPath);
    }

    chmod (socketPath.toRawUTF8(), 0600);
    // Set before the thread starts, so the first message finds its handler. The raw pointer stays
    // valid because moving the unique_ptr leaves the Listener in place, and its destructor joins
    // the thread.
    listener->target->onMessage = std::move (onMessage);
    auto* raw = listener.get();
    listener->thread = std::thread ([raw] { raw->run(); });
    return std::unique_ptr<InstanceLink> (new InstanceLink (std::move (listener)));
}

InstanceLink::Start InstanceLink::claimOrHandOver (const juce::String& appId, const juce::String& commandLine,
                                                   std::function<void (const juce::String&)> onMessage)
{
    Start start;
    start.link = claim (appId, std::move (onMessage), &start.problem);

    if (start.link != nullptr || start.problem.isNotEmpty())
        return start;

    // Another process holds the lock; it is another instance only if it answers.
    start.handedOver = forward (appId, commandLine);

    if (! start.handedOver)
        start.problem = "another process holds the instance lock in " + socketFolder().getFullPathName()
                      + " but does not answer";

    return start;
}

namespace
{
    bool send (const juce::String& appId, const juce::String& commandLine, int attempts);
}

bool InstanceLink::forward (const juce::String& appId, const juce::String& commandLine)
{
    // 30 attempts with 100 ms between them make 29 pauses, giving a starting instance about 2.9 s
    // to begin listening.
    return send (appId, commandLine, 30);
}

// A single attempt without a pause: when no instance is listening, the answer is false straight
// away.
bool InstanceLink::tell (const juce::String& appId, const juce::String& message)
{
    return send (appId, message, 1);
}

namespace
{
bool send (const juce::String& appId, const juce::String& commandLine, int attempts)
{
    sockaddr_un address;
    if (! fillAddress (address, socketPathFor (appId)))
        return false;

    const auto text = commandLine.toStdString();
    if (text.size() > (size_t) InstanceLink::maxMessageBytes)
        return false;

    // The running instance may still be starting up: its lock is taken before its socket listens.
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        if (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            setTimeouts (fd);
            const uint32_t length = (uint32_t) text.size();
            const unsigned char header[4] = { (unsigned char) length, (unsigned char) (length >> 8),
                                              (unsigned char) (length >> 16), (unsigned char) (length >> 24) };
            char reply = 0;
            // Once connected, the outcome is final: a message whose answer was lost may already be
            // queued, so another attempt could deliver it twice.
            const bool ok = writeAll (fd, header, sizeof (header))
                         && writeAll (fd, text.data(), text.size())
                         && readExactly (fd, &reply, 1) && reply == acknowledged;
            close (fd);
            return ok;
        }

        close (fd);
        if (attempt + 1 < attempts)
            usleep (100000);
    }

    return false;
}
}
