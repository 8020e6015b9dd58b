/*
 * Fills the caller's menu with items numbered from 1 in the order they are added, leaving out the
 * update entries that have nothing to report.
 */
#include "app/TrayMenu.h"

juce::String updateCountText (int updateCount)
{
    return juce::String (updateCount) + (updateCount == 1 ? " update available" : " updates available");
}

void fillTrayMenu (juce::PopupMenu& menu, int updateCount, const juce::String& selfUpdateVersion,
                   const TrayMenuActions& actions)
{
    int nextId = 1;   // JUCE runs an item's action only when the item has an id

    const auto add = [&] (const juce::String& text, const std::function<void()>& action)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = nextId++;
        // A copy, so the item can still run once the caller's actions are gone.
        item.action = action;
        menu.addItem (std::move (item));
    };

    add ("Open Pelko Hub", actions.openWindow);

    if (updateCount > 0)
        add (updateCountText (updateCount), actions.showUpdates);

    menu.addSeparator();

    // For "2.1" the item reads "Update Pelko Hub to 2.1…"; it runs the same action as the one
    // below.
    if (selfUpdateVersion.isNotEmpty())
        add ("Update Pelko Hub to " + selfUpdateVersion + juce::String::fromUTF8 ("\xe2\x80\xa6"), actions.checkForUpdates);

    add (juce::String::fromUTF8 ("Check for Updates\xe2\x80\xa6"), actions.checkForUpdates);
    menu.addSeparator();
    add ("Quit Pelko Hub", actions.quit);
}
