#pragma once
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <vector>

// A tray icon with a menu for the desktops that show StatusNotifierItems (KDE Plasma, GNOME with
// the AppIndicator extension, Xfce, Cinnamon, MATE, Budgie, waybar): the item is exported on the
// session bus and registered with org.kde.StatusNotifierWatcher whenever one runs (again after a
// panel restart); its menu is served over com.canonical.dbusmenu by libdbusmenu-glib.
//
// Threads: construct, destroy and call setMenu on the message thread. The D-Bus work runs on a
// thread of its own, on a GLib main context made for it and queued to from the start, so a
// quit or a menu sent while it still connects waits for it. That thread also owns and runs
// GLib's global default main context (libdbusmenu-glib queues menu events there, so nothing
// else in the process may run that context). Destruction ends within a second even while the
// bus is slow to answer. Every callback is delivered on the message thread, and none after
// destruction.
class StatusNotifierItem
{
public:
    struct MenuEntry
    {
        juce::String text;          // ignored for a separator
        bool isSeparator = false;

        bool operator== (const MenuEntry& other) const  { return text == other.text && isSeparator == other.isSeparator; }
    };

    struct Icons
    {
        // The picture at several sizes, for hosts that find no themed icon; each picks a size.
        std::vector<juce::Image> pixmaps;
        // Shown instead while the item needs attention (setNeedsAttention).
        std::vector<juce::Image> attentionPixmaps;
        // A themed icon's name, or empty; themePath is a folder holding an icon theme with it
        // when the session's themes do not, or empty.
        juce::String name, themePath;
    };

    StatusNotifierItem (const juce::String& id, const juce::String& title, Icons icons);
    StatusNotifierItem (const juce::String& id, const juce::String& title, const juce::Image& icon,
                        const juce::String& iconName = {}, const juce::String& iconThemePath = {});
    ~StatusNotifierItem();

    // Replaces the menu the panel shows.
    void setMenu (const std::vector<MenuEntry>& entries);

    // Status NeedsAttention, with the attention pixmaps, or back to Active; hosts are told with
    // NewStatus and NewAttentionIcon.
    void setNeedsAttention (bool needsAttention);

    // Whether a watcher has accepted the item: true after registering, false when no watcher
    // runs, it refused, or it went away. Called on every change, and once at start.
    std::function<void (bool)> onRegistrationChanged;
    // The panel opened or closed the menu.
    std::function<void()> onMenuOpened, onMenuClosed;
    // An entry was chosen, by its index in the last setMenu list.
    std::function<void (int)> onEntryChosen;
    // The panel asked for the app's window (Activate, SecondaryActivate), with the XDG
    // activation token it handed over just before (ProvideXdgActivationToken), or empty.
    std::function<void (const juce::String& activationToken)> onActivated;

    // The bus name the item is exported under.
    juce::String getServiceName() const;

private:
    struct Loop;
    std::shared_ptr<Loop> loop;

    JUCE_DECLARE_NON_COPYABLE (StatusNotifierItem)
};
