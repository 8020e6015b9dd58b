/*
 * Runs a child program over a socket pair: start spawns it with one end as its input and output
 * and keeps the other, and finish closes our end and reaps it. A pid or fd of -1 means there is
 * none, so finish, and with it the destructor, may run after a failed start or a second time.
 */
#include "platform/inspect/HelperProcess.h"
#include "platform/ArgumentVector.h"
#include "platform/InstallLayout.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    std::atomic<int> startedCount { 0 };
}

HelperProcess::~HelperProcess()
{
    finish (true);
}

bool HelperProcess::start (const std::vector<std::string>& arguments)
{
    int fds[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;

    std::vector<std::string> words { programPath() };
    words.insert (words.end(), arguments.begin(), arguments.end());
    ArgumentVector argv (words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    // Must follow both dup2 steps: it closes the child's descriptors from 3 up, which would take
    // fds[1] with them.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    const int rc = posix_spawn (&pid, argv.program(), &actions, nullptr, argv.get(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    // Kept even when the spawn failed; finish closes it.
    fd = fds[0];
    if (rc != 0)
    {
        // After a failed posix_spawn the value of pid is unspecified, and finish would wait for
        // whatever it held.
        pid = -1;
        return false;
    }
    ++startedCount;
    return true;
}

void HelperProcess::endInput()
{
    if (fd >= 0)
        ::shutdown (fd, SHUT_WR);
}

void HelperProcess::kill()
{
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

bool HelperProcess::finish (bool killFirst)
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (pid <= 0)
        return false;
    if (killFirst)
        kill();
    int status = 0;
    const bool ended = ::waitpid (pid, &status, 0) == pid;
    // Once reaped, the number can go to another process, which a later kill would hit.
    pid = -1;
    return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

std::string HelperProcess::programPath()
{
    if (const char* overridden = std::getenv ("PELKO_HUB_INSPECT"); overridden != nullptr && *overridden != 0)
        return overridden;

    // Beside the program file as the kernel names it, links resolved: in the build folder, and
    // in an installed version tree reached through bin/pelko-hub. pelko is installed in bin/
    // itself, outside the trees: it takes the helper of the version in use,
    // <prefix>/libexec/pelko-hub/current.
    const auto program = InstallLayout::runningExecutable();
    if (const auto beside = program.getSiblingFile ("pelko-hub-inspect"); beside.existsAsFile())
        return beside.getFullPathName().toStdString();
    // For example, /usr/bin/pelko gives /usr/libexec/pelko-hub/current/pelko-hub-inspect.
    return program.getParentDirectory().getSiblingFile ("libexec/pelko-hub/current/pelko-hub-inspect").getFullPathName().toStdString();
}

int HelperProcess::started()
{
    return startedCount.load();
}
