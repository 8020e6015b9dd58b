#include "platform/desktop/TrayIconTheme.h"
#include "platform/desktop/HubDesktop.h"

namespace
{
    // GNOME Shell (its AppIndicator extension) and Plasma draw a "-symbolic" icon in the
    // panel's own foreground colour. Xfce's, MATE's and waybar's trays draw it as it is, grey.
    bool recoloursSymbolicIcons (const juce::String& desktop)
    {
        for (const auto& name : juce::StringArray::fromTokens (desktop, ":", {}))
            if (name.equalsIgnoreCase ("GNOME") || name.equalsIgnoreCase ("KDE"))
                return true;

        return false;
    }

    juce::StringArray dataDirs()
    {
        juce::StringArray dirs;
        const auto home = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        dirs.add (home.isNotEmpty() ? home : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                 .getChildFile (".local/share").getFullPathName());

        auto system = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {});
        if (system.isEmpty())
            system = "/usr/local/share:/usr/share";

        dirs.addTokens (system, ":", {});
        dirs.removeEmptyStrings();
        return dirs;
    }
}

juce::String TrayIconTheme::choose (const juce::String& desktop, bool inSessionTheme)
{
    // A theme path of our own helps no host enough to be worth it: Cinnamon's status bridge
    // (xapp-sn-watcher) looks a name up there asking for symbolic variants first and hands its
    // applet the path of the "-symbolic" file, which the applet takes for a theme name and draws
    // nothing. Without a name every host draws the pixmaps, which carry their own backing.
    if (! inSessionTheme)
        return {};

    if (recoloursSymbolicIcons (desktop))
        return juce::String (HubDesktop::iconName) + "-symbolic";

    return HubDesktop::iconName;
}

bool TrayIconTheme::sessionThemeHolds (const juce::String& iconName)
{
    for (const auto& dir : dataDirs())
    {
        const auto apps = juce::File (dir).getChildFile ("icons/hicolor/scalable/apps");
        if (apps.getChildFile (iconName + ".svg").existsAsFile() && apps.getChildFile (iconName + "-symbolic.svg").existsAsFile())
            return true;
    }

    return false;
}

juce::String TrayIconTheme::forThisSession()
{
    return choose (juce::SystemStats::getEnvironmentVariable ("XDG_CURRENT_DESKTOP", {}), sessionThemeHolds (HubDesktop::iconName));
}
