#include "platform/DefaultHandler.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

void DefaultHandler::open (const juce::String& address)
{
    // juce::URL::launchInDefaultBrowser builds a /bin/sh command line from the address and
    // never reaps the child, so a crafted address could run commands; spawn xdg-open directly.
    const auto text = address.toStdString();
    char* argv[] = { const_cast<char*> ("xdg-open"), const_cast<char*> (text.c_str()), nullptr };

    // Only the standard streams go along: the browser xdg-open starts would otherwise keep
    // whatever the app holds open (JUCE's own socket pair among them) for its lifetime.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    pid_t pid = -1;
    if (posix_spawnp (&pid, "xdg-open", &actions, nullptr, argv, environ) == 0)
        std::thread ([pid] { waitpid (pid, nullptr, 0); }).detach();

    posix_spawn_file_actions_destroy (&actions);
}
