#include "platform/desktop/HubDesktop.h"
#include "platform/DefaultHandler.h"
#include "platform/InstallLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace HubDesktop
{
    void openInDefaultBrowser (const juce::String& address)
    {
        DefaultHandler::open (address);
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
