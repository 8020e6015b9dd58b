#pragma once
#include <juce_gui_extra/juce_gui_extra.h>

class StatusNotifierItem;

// The tray icon: the crown and its menu. Shown as a StatusNotifierItem wherever a watcher runs
// (it follows the watcher: registered again when a panel restarts); otherwise, when an XEmbed tray
// manager is there, as an icon window docked in it (again in a restarted tray); with neither, not
// at all (no stray window). The XEmbed icon counts as placed only once the tray has taken it in.
// Threads: message thread only; the menu's hooks and actions run there too.
class CrownIcon : public juce::SystemTrayIconComponent,
                  private juce::Timer
{
public:
    CrownIcon();
    ~CrownIcon() override;

    // A click on the docked XEmbed icon opens the menu.
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (juce::PopupMenu&)> buildMenu;
    std::function<void()> onMenuOpening;
    std::function<void()> onMenuClosed;
    // The panel asked for the window (a click the host does not spend on the menu), with the
    // activation token it handed over, or empty.
    std::function<void (const juce::String& activationToken)> onActivate;

    // The values the menu shows changed: hand the panel the new menu.
    void menuContentChanged();

    // With updates waiting the crown wears a badge (the item's NeedsAttention status with its
    // attention icon; the XEmbed icon's image); without, it is plain again.
    void setUpdateCount (int count);

    enum class Place { nowhere, statusNotifier, xembed };
    Place getPlace() const noexcept  { return place; }

    // The crown: five rounded bars in gold on a dark tile edged in gold, size × size pixels.
    // withBadge adds a red dot in a corner: something waits for the user (updates).
    static juce::Image drawCrown (int size = 40, bool withBadge = false);

private:
    void timerCallback() override;
    void placeIcon (bool watcherHasItem);
    void lookAtXEmbedTray();
    void leaveXEmbedTray();
    void exportMenu();
    void entryChosen (int index);

    juce::Image crown, badgedCrown;
    bool showsBadge = false;
    std::unique_ptr<StatusNotifierItem> item;
    juce::PopupMenu exportedMenu;
    bool watcherHasItem = false;
    unsigned long dockedIn = 0;   // the XEmbed tray manager the icon's window was handed to
    bool menuOpen = false;
    Place place = Place::nowhere;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrownIcon)
};
