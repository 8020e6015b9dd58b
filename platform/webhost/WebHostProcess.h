#pragma once
#include "platform/webhost/WebHostFrame.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

// One running web host helper and the socket to it.
//
// Threads: construct, send and destroy from any thread. send never waits for the helper: frames
// go into a queue that the connection's own writer thread drains, so a helper that stops
// reading (busy, stopped, stuck) holds up no thread of the app. onFrame and onGone are called
// on the connection's reader thread, never on the message thread; onGone is called once, when
// the helper closed the socket or died.
class WebHostProcess
{
public:
    // Gets the connection too: the reader thread may answer before its owner has stored it.
    using FrameHandler = std::function<void (WebHostProcess&, webhost::Frame)>;

    // Frames waiting for a helper that does not read: past this the helper is taken for hung
    // and killed, so that its owner starts a fresh one.
    static constexpr size_t maxQueuedBytes = 4u * webhost::maxFrameBytes;

    // Starts the helper with these extra arguments. On failure isRunning() is false and onGone
    // is never called.
    WebHostProcess (FrameHandler onFrame, std::function<void()> onGone,
                    const std::vector<std::string>& extraArguments = {});

    // Closes the socket, ends the helper and waits for the reader and writer threads.
    ~WebHostProcess();

    bool isRunning() const noexcept    { return pid > 0; }
    pid_t processId() const noexcept   { return pid; }

    // Queues a frame. False when the helper is gone or the frame is larger than a frame may be.
    // Never blocks on the helper and never raises SIGPIPE.
    bool send (const webhost::Frame& frame);

    // The helper executable: PELKO_HUB_WEBHOST, else "pelko-hub-webhost" beside this executable.
    static std::string helperPath();

private:
    void readLoop();
    void writeLoop();

    FrameHandler onFrame;
    std::function<void()> onGone;
    int fd = -1;
    pid_t pid = -1;
    std::atomic<bool> closing { false };

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    bool writerStop = false;
    bool broken = false;

    std::thread reader, writer;
};
