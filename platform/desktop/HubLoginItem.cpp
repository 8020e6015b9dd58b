#include "platform/desktop/HubLoginItem.h"
#include "platform/InstallLayout.h"

#include <cstdlib>

namespace
{
    constexpr const char* entryName = "com.pelkoaudio.hub.desktop";
    constexpr const char* oldEntryName = "com.brindlework.pelkohub.desktop";
    constexpr const char* firstRunMarker = "hub-login-default-set";

    juce::File configHome()
    {
        if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
            return juce::File (juce::String::fromUTF8 (xdg));

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    }

    bool writeEntry (const juce::String& text)
    {
        // replaceWithText writes a temporary file beside the entry and renames it over, so a
        // session manager never reads half an entry.
        // A folder at the entry's path is the user's, not ours to replace.
        const auto file = HubLoginItem::agentFile();
        return text.isNotEmpty() && ! file.isDirectory() && file.replaceWithText (text, false, false, "\n");
    }
}

namespace HubLoginItem
{
    juce::File agentFile()    { return configHome().getChildFile ("autostart").getChildFile (entryName); }
    juce::File oldAgentFile() { return configHome().getChildFile ("autostart").getChildFile (oldEntryName); }

    juce::String execLine (const juce::String& programPath)
    {
        if (! programPath.startsWithChar ('/'))
            return {};

        // Inside double quotes the Exec rules want ", `, $ and \ escaped by a backslash; the
        // key file's own string escaping then doubles every backslash; a literal % is %%.
        juce::String quoted;

        for (auto p = programPath.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c < 0x20 || c == 0x7f)
                return {};

            if (c == '"' || c == '`' || c == '$')
                quoted << "\\\\" << juce::String::charToString (c);
            else if (c == '\\')
                quoted << "\\\\\\\\";
            else if (c == '%')
                quoted << "%%";
            else
                quoted << juce::String::charToString (c);
        }

        return "\"" + quoted + "\" --background";
    }

    juce::String agentTextFor (const juce::String& programPath)
    {
        const auto exec = execLine (programPath);

        if (exec.isEmpty())
            return {};

        return "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Pelko Hub\n"
               "Exec=" + exec + "\n"
               "X-GNOME-Autostart-enabled=true\n"
               "NoDisplay=true\n";
    }

    juce::String agentText()
    {
        // Installed, the launcher in <prefix>/bin: the version folder the program runs from is
        // replaced by the next update. A path that does not name the program (one whose bytes
        // are not UTF-8 comes back altered) gives no entry.
        const auto program = InstallLayout::programPath();
        return program.existsAsFile() ? agentTextFor (program.getFullPathName()) : juce::String();
    }

    bool isEnabled()          { return agentFile().existsAsFile(); }

    void setEnabled (bool shouldBeEnabled)
    {
        const auto file = agentFile();

        if (shouldBeEnabled)
        {
            if (file.getParentDirectory().createDirectory().wasOk())
                writeEntry (agentText());
        }
        else if (file.existsAsFile())
        {
            file.deleteFile();
        }
    }

    void applyAtStartUp (const juce::File& dataFolder)
    {
        // Switched on by the app itself only once; a user who turns it off keeps it off.
        const auto marker = dataFolder.getChildFile (firstRunMarker);

        if (! marker.exists())
        {
            setEnabled (true);

            if (dataFolder.createDirectory().wasOk())
                marker.create();
        }

        if (const auto old = oldAgentFile(); old.existsAsFile())
        {
            setEnabled (true);
            old.deleteFile();
        }

        // After the app has been moved, the entry would start a program that is not there.
        const auto file = agentFile();

        if (file.existsAsFile())
        {
            const auto text = agentText();

            if (text.isNotEmpty() && file.loadFileAsString() != text)
                writeEntry (text);
        }
    }
}
