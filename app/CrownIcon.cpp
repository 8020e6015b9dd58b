#include "app/CrownIcon.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/TrayIconTheme.h"
#include "platform/desktop/XEmbedTray.h"

namespace
{
    // x, y, width, height of the five bars: the brand crown's 420×258 grid scaled by 34/420 and
    // centred in 40×40; the bottoms all end at 6393/210.
    constexpr float barWidth = 34.0f / 7.0f;
    constexpr float bars[5][3] = {
        { 3.0f,           413.0f / 30.0f,  1751.0f / 105.0f },
        { 72.0f / 7.0f,   2032.0f / 105.0f, 2329.0f / 210.0f },
        { 123.0f / 7.0f,  669.0f / 70.0f,  731.0f / 35.0f },
        { 174.0f / 7.0f,  2032.0f / 105.0f, 2329.0f / 210.0f },
        { 225.0f / 7.0f,  413.0f / 30.0f,  1751.0f / 105.0f },
    };

    constexpr float barRadius = 17.0f / 7.0f;

    // The crown is drawn at this share of its size, centred on the tile, inside its edge.
    constexpr float crownScale = 0.8f;
    constexpr float tileCorner = 6.0f;
    constexpr float badgeX = 32.0f, badgeY = 8.0f, badgeRadius = 6.0f;
    const juce::Colour gold (0xffe9b45f), tile (0xff1a1612), badgeRed (0xffe5372c);

    juce::Rectangle<float> crownRect (float x, float y, float w, float h)
    {
        const auto at = [] (float v) { return 20.0f + (v - 20.0f) * crownScale; };
        return { at (x), at (y), w * crownScale, h * crownScale };
    }

    // Without a StatusNotifierWatcher, the XEmbed tray's owner is looked at this often: a tray
    // started after the app, gone or replaced by a restarted panel. Between the dock request and
    // the tray taking the window in, the window is looked at more often.
    constexpr int trayLookMs = 1000, dockLookMs = 100;

    // The sizes trays draw at, and twice 16 and 24 for a scale of 2.
    constexpr int pixmapSizes[] = { 16, 22, 24, 32, 48 };

    std::vector<StatusNotifierItem::MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<StatusNotifierItem::MenuEntry> entries;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            entries.push_back ({ it.getItem().text, it.getItem().isSeparator });

        return entries;
    }
}

juce::Image CrownIcon::drawCrown (int size, bool withBadge)
{
    // Panels come in every colour (black, white, grey, waybar's blue), and no one colour stands
    // out on all of them: the gold crown sits on a dark tile edged in gold. On a light or
    // coloured bar the tile's dark shows the shape, on a dark one its gold edge and the crown.
    // The edge stays a whole pixel wide at tray sizes, where a thinner one blends into the bar.
    const float unit = (float) size / 40.0f;
    const float edge = std::max (1.0f, (float) size / 24.0f) / unit;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (unit));

    g.setColour (gold);
    g.fillRoundedRectangle (0.0f, 0.0f, 40.0f, 40.0f, tileCorner);
    g.setColour (tile);
    g.fillRoundedRectangle (edge, edge, 40.0f - 2 * edge, 40.0f - 2 * edge, std::max (0.0f, tileCorner - edge));

    g.setColour (gold);
    for (const auto& bar : bars)
        g.fillRoundedRectangle (crownRect (bar[0], bar[1], barWidth, bar[2]), crownScale * barRadius);

    if (withBadge)
    {
        // A red dot in the top right corner, ringed in the tile's dark so it stays apart from
        // the gold edge.
        g.setColour (tile);
        g.fillEllipse (badgeX - badgeRadius - edge, badgeY - badgeRadius - edge,
                       2 * (badgeRadius + edge), 2 * (badgeRadius + edge));
        g.setColour (badgeRed);
        g.fillEllipse (badgeX - badgeRadius, badgeY - badgeRadius, 2 * badgeRadius, 2 * badgeRadius);
    }

    return image;
}

CrownIcon::CrownIcon()
    : crown (drawCrown()), badgedCrown (drawCrown (40, true))
{
    setIconTooltip ("Pelko Hub");

    // JUCE puts the component on the desktop at once; it gets a window only to dock in a tray.
    removeFromDesktop();

    StatusNotifierItem::Icons icons;
    for (int size : pixmapSizes)
    {
        icons.pixmaps.push_back (drawCrown (size));
        icons.attentionPixmaps.push_back (drawCrown (size, true));
    }
    icons.name = TrayIconTheme::forThisSession();

    item = std::make_unique<StatusNotifierItem> ("pelko-hub", "Pelko Hub", std::move (icons));
    item->onRegistrationChanged = [this] (bool registered) { placeIcon (registered); };
    item->onMenuOpened = [this]
    {
        menuOpen = true;
        if (onMenuOpening)
            onMenuOpening();
        exportMenu();
    };
    item->onMenuClosed = [this]
    {
        menuOpen = false;
        if (onMenuClosed)
            onMenuClosed();
    };
    item->onEntryChosen = [this] (int index) { entryChosen (index); };
    item->onActivated = [this] (const juce::String& token)
    {
        if (onActivate)
            onActivate (token);
    };
}

CrownIcon::~CrownIcon()
{
    item = nullptr;   // its thread ends before the component goes
}

void CrownIcon::setUpdateCount (int count)
{
    const bool badged = count > 0;

    if (badged == showsBadge)
        return;

    showsBadge = badged;
    item->setNeedsAttention (badged);

    repaint();
}

void CrownIcon::menuContentChanged()
{
    exportMenu();
}

void CrownIcon::exportMenu()
{
    exportedMenu = {};

    if (buildMenu)
        buildMenu (exportedMenu);

    item->setMenu (entriesOf (exportedMenu));
}

void CrownIcon::entryChosen (int index)
{
    if (menuOpen)
    {
        menuOpen = false;
        if (onMenuClosed)
            onMenuClosed();
    }

    int i = 0;

    for (juce::PopupMenu::MenuItemIterator it (exportedMenu); it.next(); ++i)
        if (i == index && it.getItem().action != nullptr)
            juce::MessageManager::callAsync (it.getItem().action);
}

void CrownIcon::placeIcon (bool registered)
{
    watcherHasItem = registered;

    if (registered)
    {
        stopTimer();
        leaveXEmbedTray();
        place = Place::statusNotifier;
        exportMenu();
        return;
    }

    if (place == Place::statusNotifier)
        place = Place::nowhere;

    lookAtXEmbedTray();
}

void CrownIcon::timerCallback()
{
    if (! watcherHasItem)
        lookAtXEmbedTray();
}

void CrownIcon::lookAtXEmbedTray()
{
    // The tray is watched all along: one that goes takes the icon with it (a tray that dies
    // hands its icon windows back to the root), and a new one (a restarted panel) knows nothing
    // of the icon docked in the old one. Until the icon is docked again the app does not count
    // itself in the tray.
    const auto tray = XEmbedTray::managerWindow();

    if (isOnDesktop() && (tray != dockedIn || (place == Place::xembed && ! XEmbedTray::isEmbedded (getWindowHandle()))))
        leaveXEmbedTray();

    if (tray != 0 && ! isOnDesktop())
    {
        // JUCE 7.0.5's SystemTrayIconComponent::setIconImage sends the dock request and then
        // maps and raises the window itself (setVisible, toFront): a window manager that sees the
        // map before the tray has reparented the window manages it as a normal one (WM_STATE
        // Normal, _NET_WM_DESKTOP), and Cinnamon's tray then draws an empty slot. So the window
        // goes on the desktop unmapped, the request is ours, the tray maps it, and the component
        // turns visible only once it is inside the tray. Can go, with paint below, once JUCE's
        // X11 tray icon leaves the mapping to the tray as GTK's status icon does.
        setSize (XEmbedTray::iconSize, XEmbedTray::iconSize);
        addToDesktop (0);
        XEmbedTray::requestDock (getWindowHandle(), tray);
        dockedIn = tray;
    }

    if (isOnDesktop() && place != Place::xembed && XEmbedTray::isEmbedded (getWindowHandle()))
    {
        setVisible (true);
        place = Place::xembed;
    }

    startTimer (isOnDesktop() && place != Place::xembed ? dockLookMs : trayLookMs);
}

void CrownIcon::leaveXEmbedTray()
{
    // The window goes with the tray it was docked in; a new one is made, and docked, next time.
    setVisible (false);
    removeFromDesktop();
    dockedIn = 0;

    if (place == Place::xembed)
        place = Place::nowhere;
}

void CrownIcon::paint (juce::Graphics& g)
{
    // JUCE may just have set the window's bounds again, and with them its size hints.
    if (isOnDesktop())
        XEmbedTray::keepIconSize (getWindowHandle());

    // JUCE paints the window once the tray maps it, before the component is visible. The crown
    // shows only once the app counts itself in the tray, so a close the user makes with the crown
    // in sight hides the window instead of quitting.
    if (place == Place::xembed)
        g.drawImage (showsBadge ? badgedCrown : crown, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}

void CrownIcon::mouseDown (const juce::MouseEvent&)
{
    if (onMenuOpening)
        onMenuOpening();

    juce::PopupMenu menu;

    if (buildMenu)
        buildMenu (menu);

    // JUCE 7 shows a tray icon's drop-down menu only on macOS; elsewhere it is an ordinary
    // pop-up menu at the icon. Its actions are posted after this callback, so they run after
    // onMenuClosed.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe = juce::Component::SafePointer<CrownIcon> (this)] (int)
                        {
                            if (safe != nullptr && safe->onMenuClosed)
                                safe->onMenuClosed();
                        });
}
