#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// What a command-line program needs of its terminal. Main thread only.
namespace Terminal
{
    // Whether the descriptor is a terminal (standard output is 1, standard error 2).
    bool isTerminal (int fd);

    // The terminal's width in columns; 80 when it cannot be told.
    int columns (int fd);

    // One line from the terminal with echo off, after writing the prompt to it; the terminal's
    // settings are put back before returning, and by restoreAfterInterrupt. Nothing when standard
    // input is not a terminal or is at its end.
    std::optional<juce::String> readHidden (const juce::String& prompt);

    // One line from standard input (the newline dropped; a last line without one counts).
    // Nothing at the end of input.
    std::optional<juce::String> readLine();

    // Puts back the settings readHidden changed, if it is reading now. Async-signal-safe.
    void restoreAfterInterrupt();
}
