#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// pelko's command line, read into what it asks for. Options may stand before or after the
// command. Any thread.
struct CommandLine
{
    juce::String command;        // "sign-in", "sign-out", "whoami", "list", "install", "update", "remove", "check", "help", "version"
    juce::StringArray slugs;
    juce::String email;          // sign-in --email
    bool passwordFromStdin = false;
    bool json = false;
    bool installedOnly = false;  // list --installed
    bool updatesOnly = false;    // list --updates
    bool all = false;            // update --all
    juce::String sessionFile;    // --session-file PATH

    // The command line, or nothing with `problem` saying what is wrong.
    static std::optional<CommandLine> parse (const juce::StringArray& args, juce::String& problem);

    static juce::String usage();
};
