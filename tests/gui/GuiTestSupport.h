#pragma once
// Helpers for tests that run the real web host helper under the test's own X server.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace guitest
{
    // Runs the message loop until done() holds or the time is up; returns done().
    inline bool pumpUntil (std::function<bool()> done, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done();
    }

    inline void pumpFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    // A folder with an "xdg-open" that records each address it is given, one per line, first on
    // PATH for as long as the object lives: what the app hands to the desktop, without a browser.
    struct RecordingOpener
    {
        juce::TemporaryFile folder;
        juce::File log;
        juce::String oldPath;

        RecordingOpener()
        {
            folder.getFile().createDirectory();
            log = folder.getFile().getChildFile ("opened.txt");
            auto script = folder.getFile().getChildFile ("xdg-open");
            script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.getFullPathName() + "'\n",
                                   false, false, "\n");
            script.setExecutePermission (true);
            oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
            setenv ("PATH", (folder.getFile().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        }

        ~RecordingOpener()
        {
            setenv ("PATH", oldPath.toRawUTF8(), 1);
            folder.getFile().deleteRecursively();
        }

        juce::StringArray opened() const
        {
            juce::StringArray lines;
            lines.addLines (log.loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

        // The opener runs as a child process: wait a little for its line to appear.
        juce::StringArray waitForOpened (int count)
        {
            pumpUntil ([&] { return opened().size() >= count; }, 5000);
            return opened();
        }
    };
}
