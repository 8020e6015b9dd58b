#include "platform/desktop/HubDesktop.h"
#include "platform/InstallLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace HubDesktop
{
    void openInDefaultBrowser (const juce::String& address)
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

    bool isForegroundProcess()
    {
        return juce::Process::isForegroundProcess();
    }

    void setRegularApplication (bool)
    {
    }

    void hideWindow (juce::Component& window)
    {
        window.setVisible (false);

        // JUCE 7.0.5 queues the unmap in Xlib's buffer without sending it
        // (XWindowSystem::setVisible does not flush). When the hide does not come from an X event
        // (Ctrl+W is caught in the page's process) and nothing else of ours talks to X, as with
        // the pointer away from the window, the window stayed on screen. Asking for the input
        // focus is a round trip, which sends what is queued first. Can go once JUCE flushes after
        // a change of visibility.
        if (auto* peer = window.getPeer())
            peer->isFocused();
    }
}

juce::File HubDesktop::iconThemeFolder()
{
    // Installed: <prefix>/libexec/pelko-hub/<version>/pelko-hub; a build: <build>/bin/pelko-hub.
    const auto layout = InstallLayout::locate();
    const auto prefix = layout.has_value() ? layout->trees.getParentDirectory().getParentDirectory()
                                           : InstallLayout::runningExecutable().getParentDirectory().getParentDirectory();
    const auto folder = prefix.getChildFile ("share/icons");
    return folder.getChildFile ("hicolor/scalable/apps").getChildFile (juce::String (iconName) + ".svg").existsAsFile()
               ? folder : juce::File();
}
