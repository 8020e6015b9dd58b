#pragma once
#include <juce_core/juce_core.h>

// Which themed icon the tray item names, if any. Threads: any.
namespace TrayIconTheme
{
    // The name for the item's IconName, or empty, where hosts draw the item's pixmaps. The name
    // is given only where the session's own themes hold the icons (no IconThemePath). desktop
    // is XDG_CURRENT_DESKTOP; inSessionTheme comes from sessionThemeHolds.
    juce::String choose (const juce::String& desktop, bool inSessionTheme);

    // Whether hicolor in $XDG_DATA_HOME/icons or $XDG_DATA_DIRS/*/icons holds iconName's
    // scalable icon and its -symbolic variant.
    bool sessionThemeHolds (const juce::String& iconName);

    // choose for this session.
    juce::String forThisSession();
}
