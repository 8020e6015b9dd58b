#pragma once
#include "platform/webhost/WebHostFrame.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/types.h>

// One running web host helper and the socket to it.
//
// Threads: construct, send and destroy from any thread (send is serialised by a lock).
// onFrame and onGone are called on the connection's own reader thread, never on the message
// thread; onGone is called once, when the helper closed the socket or died.
class WebHostProcess
{
public:
    // Gets the connection too: the reader thread may answer before its owner has stored it.
    using FrameHandler = std::function<void (WebHostProcess&, webhost::Frame)>;

    // Starts the helper. On failure isRunning() is false and onGone is never called.
    WebHostProcess (FrameHandler onFrame, std::function<void()> onGone);

    // Closes the socket, ends the helper and waits for the reader thread.
    ~WebHostProcess();

    bool isRunning() const noexcept    { return pid > 0; }
    pid_t processId() const noexcept   { return pid; }

    // False when the helper is gone; never raises SIGPIPE.
    bool send (const webhost::Frame& frame);

    // The helper executable: PELKO_HUB_WEBHOST, else "pelko-hub-webhost" beside this executable.
    static std::string helperPath();

private:
    void readLoop();

    FrameHandler onFrame;
    std::function<void()> onGone;
    int fd = -1;
    pid_t pid = -1;
    std::mutex sendLock;
    std::atomic<bool> closing { false };
    std::thread reader;
};
