/*
 * Answers questions about a terminal descriptor and reads lines from standard input. readHidden
 * saves the settings, turns echo off around readLine and puts them back. It shares savedSettings
 * and echoOff with restoreAfterInterrupt, and whichever of the two first exchanges echoOff to
 * false does the restoring.
 */
#include "platform/Terminal.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
    struct termios savedSettings {};
    std::atomic<bool> echoOff { false };
}

namespace Terminal
{
    bool isTerminal (int fd)
    {
        return ::isatty (fd) == 1;
    }

    int columns (int fd)
    {
        struct winsize size {};
        if (::ioctl (fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
        return 80;
    }

    std::optional<juce::String> readLine()
    {
        std::string line;
        if (! std::getline (std::cin, line) && line.empty())
            return std::nullopt;
        // getline drops only the line feed, so input with CRLF endings still carries the carriage
        // return here.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        return juce::String::fromUTF8 (line.data(), (int) line.size());
    }

    std::optional<juce::String> readHidden (const juce::String& prompt)
    {
        if (! isTerminal (STDIN_FILENO))
            return std::nullopt;

        std::fputs (prompt.toRawUTF8(), stderr);
        std::fflush (stderr);

        struct termios quiet {};
        const bool changed = ::tcgetattr (STDIN_FILENO, &savedSettings) == 0;
        if (changed)
        {
            quiet = savedSettings;
            quiet.c_lflag &= (tcflag_t) ~ECHO;
            // ECHONL still shows the newline when Enter is pressed, so later output starts on a
            // fresh line.
            quiet.c_lflag |= ECHONL;
            echoOff = ::tcsetattr (STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }

        auto line = readLine();

        // False when echo was never turned off or has already been restored; savedSettings is then
        // left alone.
        if (echoOff.exchange (false))
            ::tcsetattr (STDIN_FILENO, TCSAFLUSH, &savedSettings);
        return line;
    }

    void restoreAfterInterrupt()
    {
        if (echoOff.exchange (false))
        {
            ::tcsetattr (STDIN_FILENO, TCSAFLUSH, &savedSettings);
            const char newline = '\n';
            [[maybe_unused]] auto written = ::write (STDERR_FILENO, &newline, 1);
        }
    }
}
