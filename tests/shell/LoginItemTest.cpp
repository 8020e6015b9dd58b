// Launch at login: the autostart entry a session manager reads. Entries are written for real
// program paths with hard characters and started through GIO, the way a desktop starts them.
#include "platform/desktop/HubLoginItem.h"

#include <gtest/gtest.h>
#include <gio/gdesktopappinfo.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
    // A temporary XDG_CONFIG_HOME and data folder for each test.
    class LoginItemTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = juce::File::createTempFile ("login-item");
            ASSERT_TRUE (root.createDirectory().wasOk());
            config = root.getChildFile ("config");
            data = root.getChildFile ("data").getChildFile ("Pelko");
            if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
                savedConfig = old;
            setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            if (savedConfig.isNotEmpty())
                setenv ("XDG_CONFIG_HOME", savedConfig.toRawUTF8(), 1);
            else
                unsetenv ("XDG_CONFIG_HOME");
            root.deleteRecursively();
        }

        juce::File root, config, data;
        juce::String savedConfig;
    };

    juce::String validatorComplaints (const juce::File& entry)
    {
        juce::ChildProcess validator;
        if (! validator.start (juce::StringArray { "desktop-file-validate", entry.getFullPathName() }))
            return "desktop-file-validate did not start";
        auto output = validator.readAllProcessOutput();
        validator.waitForProcessToFinish (10000);
        return validator.getExitCode() == 0 ? output.trim() : "exit " + juce::String (validator.getExitCode()) + ": " + output;
    }

    // Starts an entry as a session manager does (GIO parses Exec, expands %%, unquotes).
    bool launch (const juce::File& entry)
    {
        auto* info = g_desktop_app_info_new_from_filename (entry.getFullPathName().toRawUTF8());
        if (info == nullptr)
            return false;
        GError* error = nullptr;
        const bool ok = g_app_info_launch (G_APP_INFO (info), nullptr, nullptr, &error);
        if (error != nullptr)
        {
            ADD_FAILURE() << error->message;
            g_error_free (error);
        }
        g_object_unref (info);
        return ok;
    }
}

TEST_F (LoginItemTest, ExecLinesForHardProgramPaths)
{
    struct Case { const char* path; const char* exec; };
    const Case cases[] = {
        { "/usr/bin/pelko-hub",                     "\"/usr/bin/pelko-hub\" --background" },
        { "/home/a b/Pelko Hub/pelko-hub",          "\"/home/a b/Pelko Hub/pelko-hub\" --background" },
        { "/opt/say \"hi\"/pelko-hub",              "\"/opt/say \\\\\"hi\\\\\"/pelko-hub\" --background" },
        { "/opt/`tick`/pelko-hub",                  "\"/opt/\\\\`tick\\\\`/pelko-hub\" --background" },
        { "/opt/$HOME/pelko-hub",                   "\"/opt/\\\\$HOME/pelko-hub\" --background" },
        { "/opt/back\\slash/pelko-hub",             "\"/opt/back\\\\\\\\slash/pelko-hub\" --background" },
        { "/opt/100%u/pelko-hub",                   "\"/opt/100%%u/pelko-hub\" --background" },
        { "/opt/it's&<x>;|*?#()~/pelko-hub",        "\"/opt/it's&<x>;|*?#()~/pelko-hub\" --background" },
        { "/home/zoë/Müsik/pelko-hub",              "\"/home/zoë/Müsik/pelko-hub\" --background" },
        // Nothing an Exec line could carry faithfully: refused, never written half-right.
        { "relative/pelko-hub",                     "" },
        { "",                                       "" },
        { "/opt/new\nline/pelko-hub",               "" },
        { "/opt/tab\there/pelko-hub",               "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (HubLoginItem::execLine (juce::String::fromUTF8 (c.path)), juce::String::fromUTF8 (c.exec));
        EXPECT_EQ (HubLoginItem::agentTextFor (juce::String::fromUTF8 (c.path)).isEmpty(), c.exec[0] == 0);
    }
}

// For every path that can be written, the entry passes desktop-file-validate and GIO starts
// exactly that program with --background. (A path with "%" is left to the table above: GLib 2.74
// looks the program up before it turns "%%" into "%", so GIO refuses such an entry although the
// Desktop Entry rules write it so.)
TEST_F (LoginItemTest, EntriesAreValidAndStartTheProgram)
{
    const char* folders[] = { "plain", "a b", "say \"hi\"", "`tick`", "$HOME", "back\\slash", "it's&<x>;|*?#()~", "zoë Müsik" };
    const auto output = root.getChildFile ("ran.txt");

    for (const auto* name : folders)
    {
        SCOPED_TRACE (name);
        const auto program = root.getChildFile ("apps").getChildFile (juce::String::fromUTF8 (name)).getChildFile ("pelko-hub");
        ASSERT_TRUE (program.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (program.replaceWithText ("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"" + output.getFullPathName() + "\"\n", false, false, "\n"));
        ASSERT_EQ (chmod (program.getFullPathName().toRawUTF8(), 0755), 0);
        output.deleteFile();

        const auto entry = root.getChildFile ("entry.desktop");
        ASSERT_TRUE (entry.replaceWithText (HubLoginItem::agentTextFor (program.getFullPathName()), false, false, "\n"));
        EXPECT_EQ (validatorComplaints (entry), "");
        ASSERT_TRUE (launch (entry));

        for (int i = 0; i < 200 && ! output.existsAsFile(); ++i)
            juce::Thread::sleep (25);
        juce::Thread::sleep (50);
        EXPECT_EQ (output.loadFileAsString(), program.getFullPathName() + "|--background|");
    }

    const auto percent = root.getChildFile ("percent.desktop");
    ASSERT_TRUE (percent.replaceWithText (HubLoginItem::agentTextFor ("/opt/100%u/pelko-hub"), false, false, "\n"));
    EXPECT_EQ (validatorComplaints (percent), "");
}

TEST_F (LoginItemTest, OnExactlyWhenTheEntryIsAFile)
{
    const auto entry = HubLoginItem::agentFile();
    EXPECT_EQ (entry, config.getChildFile ("autostart/com.pelkoaudio.hub.desktop"));
    EXPECT_FALSE (HubLoginItem::isEnabled());

    // Switching on creates the missing folder and the entry, for the running program.
    HubLoginItem::setEnabled (true);
    EXPECT_TRUE (HubLoginItem::isEnabled());
    EXPECT_EQ (entry.loadFileAsString(), HubLoginItem::agentText());
    EXPECT_TRUE (entry.loadFileAsString().contains (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName()));

    HubLoginItem::setEnabled (false);
    EXPECT_FALSE (entry.exists());
    HubLoginItem::setEnabled (false);   // off when already off changes nothing
    EXPECT_FALSE (entry.exists());

    // A folder where the entry should be is not an entry, and switching on cannot replace it.
    ASSERT_TRUE (entry.createDirectory().wasOk());
    EXPECT_FALSE (HubLoginItem::isEnabled());
    HubLoginItem::setEnabled (true);
    EXPECT_FALSE (HubLoginItem::isEnabled());
    EXPECT_TRUE (entry.isDirectory());
}

TEST_F (LoginItemTest, NothingIsWrittenWhenTheAutostartFolderCannotBeMade)
{
    // A file where the config folder should be: no folder can be made below it, even as root.
    ASSERT_TRUE (config.replaceWithText ("not a folder"));
    HubLoginItem::setEnabled (true);
    EXPECT_FALSE (HubLoginItem::isEnabled());
    EXPECT_EQ (config.loadFileAsString(), "not a folder");
}

TEST_F (LoginItemTest, StartUpRules)
{
    const auto entry = HubLoginItem::agentFile();
    const auto marker = data.getChildFile ("hub-login-default-set");

    // First run: on, and remembered.
    HubLoginItem::applyAtStartUp (data);
    EXPECT_TRUE (HubLoginItem::isEnabled());
    EXPECT_TRUE (marker.existsAsFile());

    // The user switches it off; later starts leave it off.
    HubLoginItem::setEnabled (false);
    HubLoginItem::applyAtStartUp (data);
    EXPECT_FALSE (HubLoginItem::isEnabled());

    // The old entry is moved, whatever the marker says.
    ASSERT_TRUE (HubLoginItem::oldAgentFile().replaceWithText ("[Desktop Entry]\nType=Application\nName=Old\nExec=/old/pelkohub\n"));
    HubLoginItem::applyAtStartUp (data);
    EXPECT_TRUE (HubLoginItem::isEnabled());
    EXPECT_FALSE (HubLoginItem::oldAgentFile().exists());

    // An old path that is a folder is not an entry to move.
    HubLoginItem::setEnabled (false);
    ASSERT_TRUE (HubLoginItem::oldAgentFile().createDirectory().wasOk());
    HubLoginItem::applyAtStartUp (data);
    EXPECT_FALSE (HubLoginItem::isEnabled());
    HubLoginItem::oldAgentFile().deleteRecursively();

    // An entry that starts a program from where the app used to be is brought up to date...
    ASSERT_TRUE (entry.replaceWithText (HubLoginItem::agentTextFor ("/moved/away/pelko-hub"), false, false, "\n"));
    HubLoginItem::applyAtStartUp (data);
    EXPECT_EQ (entry.loadFileAsString(), HubLoginItem::agentText());

    // ...and a current one is left alone, file and time stamp.
    const auto written = entry.getLastModificationTime();
    juce::Thread::sleep (1100);
    HubLoginItem::applyAtStartUp (data);
    EXPECT_EQ (entry.getLastModificationTime(), written);

    // A missing entry is not created by the refresh.
    HubLoginItem::setEnabled (false);
    HubLoginItem::applyAtStartUp (data);
    EXPECT_FALSE (entry.exists());
}

TEST_F (LoginItemTest, AMarkerThatCannotBeMadeMeansTheDefaultAppliesAgain)
{
    ASSERT_TRUE (data.getParentDirectory().replaceWithText ("in the way"));
    HubLoginItem::applyAtStartUp (data);
    EXPECT_TRUE (HubLoginItem::isEnabled());
    HubLoginItem::setEnabled (false);
    HubLoginItem::applyAtStartUp (data);
    EXPECT_TRUE (HubLoginItem::isEnabled());
}
