// Every child the app starts gets its standard streams (and the web host helper its socket)
// and nothing else of the app's: no sockets, pipes or files it happens to hold open.
#include "platform/desktop/HubDesktop.h"
#include "platform/webhost/WebHostProcess.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // A descriptor the app holds open without close-on-exec, at a number no child opens itself.
    constexpr int strayFd = 77;

    struct ChildDescriptors : ::testing::Test
    {
        juce::TemporaryFile folder;
        juce::File listing;
        juce::String oldPath;

        void SetUp() override
        {
            folder.getFile().createDirectory();
            listing = folder.getFile().getChildFile ("fds.txt");

            int pipeFds[2];
            ASSERT_EQ (pipe (pipeFds), 0);
            ASSERT_EQ (dup2 (pipeFds[0], strayFd), strayFd);
            close (pipeFds[0]);
            close (pipeFds[1]);

            oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        }

        void TearDown() override
        {
            close (strayFd);
            setenv ("PATH", oldPath.toRawUTF8(), 1);
            unsetenv ("PELKO_HUB_WEBHOST");
            folder.getFile().deleteRecursively();
        }

        // A program that writes the numbers of the descriptors it was started with, one a line.
        juce::File lister (const juce::String& name)
        {
            auto script = folder.getFile().getChildFile (name);
            script.replaceWithText ("#!/bin/sh\nls /proc/$$/fd > '" + listing.getFullPathName() + ".part'\n"
                                    "mv '" + listing.getFullPathName() + ".part' '" + listing.getFullPathName() + "'\n",
                                    false, false, "\n");
            script.setExecutePermission (true);
            return script;
        }

        juce::StringArray inherited()
        {
            for (int i = 0; i < 500 && ! listing.existsAsFile(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            juce::StringArray fds;
            fds.addLines (listing.loadFileAsString());
            fds.removeEmptyStrings();
            return fds;
        }
    };
}

TEST_F (ChildDescriptors, NoChildInheritsTheAppsDescriptors)
{
    ASSERT_NE (fcntl (strayFd, F_GETFD), -1);

    const std::pair<const char*, std::function<void()>> children[] = {
        { "web host helper", [this]
          {
              setenv ("PELKO_HUB_WEBHOST", lister ("pelko-hub-webhost").getFullPathName().toRawUTF8(), 1);
              WebHostProcess helper ([] (WebHostProcess&, webhost::Frame) {}, [] {});
              ASSERT_TRUE (helper.isRunning());
              inherited();
          } },
        { "xdg-open", [this]
          {
              lister ("xdg-open");
              setenv ("PATH", (folder.getFile().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
              HubDesktop::openInDefaultBrowser ("https://pelko.example/");
          } },
    };

    for (const auto& [name, start] : children)
    {
        SCOPED_TRACE (name);
        listing.deleteFile();
        start();
        const auto fds = inherited();
        ASSERT_FALSE (fds.isEmpty()) << "the child never ran";
        EXPECT_FALSE (fds.contains (juce::String (strayFd))) << fds.joinIntoString (" ");
    }
}
