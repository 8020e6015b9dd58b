#pragma once
#include <juce_core/juce_core.h>

// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/com.pelkoaudio.hub.desktop,
// starting this executable with --background at the graphical login. It is on exactly when that
// path exists and is a file; switching writes or removes the entry and starts or stops nothing.
// Threads: message thread (start-up and the page's switch); nothing else writes the entry.
namespace HubLoginItem
{
    // The entry's path ($XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute).
    juce::File agentFile();

    // The entry of an earlier release, moved to agentFile() at start.
    juce::File oldAgentFile();

    // The entry text for the running executable; empty when its path cannot be written as an
    // Exec line (see execLine).
    juce::String agentText();

    // The entry text for a given program; empty when programPath cannot be written as an Exec line.
    juce::String agentTextFor (const juce::String& programPath);

    // The Exec value starting programPath with --background, quoted and escaped as the Desktop
    // Entry specification requires; empty for a path that is not absolute or holds control
    // characters, which no Exec line can carry faithfully.
    juce::String execLine (const juce::String& programPath);

    bool isEnabled();

    // true: create the autostart folder and replace the entry as a whole; false: remove it.
    // Reports nothing: callers read the state back with isEnabled().
    void setEnabled (bool shouldBeEnabled);

    // Start-up: the first-run default (once, remembered by a marker in dataFolder), the move from
    // the old entry, and bringing the program path of an existing entry up to date.
    void applyAtStartUp (const juce::File& dataFolder);
}
