#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

// One run of the inspect helper (pelko-hub-inspect) as a child process: its standard input and
// output are one socket of ours (so a write to a helper that died fails instead of raising
// SIGPIPE), its standard error is the app's, and it holds nothing else of the app's. The helper is
// killed and reaped when this goes, if it has not ended before.
//
// Threads: one thread uses a run; runs are independent.
class HelperProcess
{
public:
    HelperProcess() = default;
    ~HelperProcess();
    HelperProcess (const HelperProcess&) = delete;
    HelperProcess& operator= (const HelperProcess&) = delete;

    // Starts the helper with these arguments after its program's path.
    bool start (const std::vector<std::string>& arguments);

    int socket() const  { return fd; }
    void endInput();     // the helper reads the end of its input
    void kill();
    // Waits for the helper to end (killing it first when asked); true when it exited with 0.
    bool finish (bool killFirst);

    // $PELKO_HUB_INSPECT when set (tests), else pelko-hub-inspect beside the running program.
    static std::string programPath();

    // How many helpers this process has started.
    static int started();

private:
    pid_t pid = -1;
    int fd = -1;
};
