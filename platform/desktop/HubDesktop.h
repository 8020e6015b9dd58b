#pragma once
#include <juce_core/juce_core.h>
#include <functional>

namespace juce { class Component; }

// Small desktop services the logic files use, kept apart so they stay free of Linux details.
// Threads: message thread, unless a function says otherwise.
namespace HubDesktop
{
    // Hands an address to the desktop's default handler (xdg-open), with no shell between:
    // the address is one argument, whatever characters it holds. Any thread. The outcome is
    // not reported; the child is reaped in the background.
    void openInDefaultBrowser (const juce::String& address);

    // Whether this application holds the keyboard focus (the "frontmost" application).
    bool isForegroundProcess();

    // The app's themed icon, as the desktop entry and the tray name it.
    constexpr const char* iconName = "com.pelkoaudio.hub";

    // The icon theme folder that holds the app's icons (hicolor/…/com.pelkoaudio.hub.*):
    // <prefix>/share/icons of an install, <build>/share/icons of a build; none when it is missing.
    // Any thread.
    juce::File iconThemeFolder();

    // The two presentation modes: with a task-bar entry (a normal window) or tray-only.
    // X11 shows a task-bar entry exactly while the window is mapped, and the window is hidden
    // whenever the app goes tray-only, so the switch itself has nothing left to do here.
    void setRegularApplication (bool regular);

    // Hides a window on the desktop, at once: the request reaches the display server now, not
    // whenever the app next talks to it.
    void hideWindow (juce::Component& window);
}
