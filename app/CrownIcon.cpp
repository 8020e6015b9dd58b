#include "app/CrownIcon.h"
#include "platform/desktop/HubDesktop.h"
#include "platform/desktop/StatusNotifierItem.h"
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

    // While the icon is nowhere, an XEmbed tray started after the app is looked for this often.
    constexpr int trayLookMs = 3000;

    std::vector<StatusNotifierItem::MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<StatusNotifierItem::MenuEntry> entries;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            entries.push_back ({ it.getItem().text, it.getItem().isSeparator });

        return entries;
    }
}

juce::Image CrownIcon::drawCrown (int size)
{
    // The app's gold in a thin dark outline that straddles each bar's edge: the gold stands out
    // on a dark panel, the outline on a light one.
    constexpr float rim = 0.6f, radius = 17.0f / 7.0f;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size / 40.0f));

    g.setColour (juce::Colour (0xff0b0b0e));
    for (const auto& bar : bars)
        g.fillRoundedRectangle (bar[0] - rim, bar[1] - rim, barWidth + 2 * rim, bar[2] + 2 * rim, radius + rim);

    g.setColour (juce::Colour (0xffe9b45f));
    for (const auto& bar : bars)
        g.fillRoundedRectangle (bar[0] + rim, bar[1] + rim, barWidth - 2 * rim, bar[2] - 2 * rim, radius - rim);

    return image;
}

CrownIcon::CrownIcon()
    : crown (drawCrown())
{
    setIconTooltip ("Pelko Hub");

    // JUCE puts the component on the desktop at once; it gets a window only to dock in a tray.
    removeFromDesktop();

    item = std::make_unique<StatusNotifierItem> ("pelko-hub", "Pelko Hub", crown, HubDesktop::iconName,
                                                 HubDesktop::iconThemeFolder().getFullPathName());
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
        dockInXEmbedTray (false);
        place = Place::statusNotifier;
        exportMenu();
        return;
    }

    const bool trayThere = XEmbedTray::managerPresent();
    dockInXEmbedTray (trayThere);
    place = trayThere ? Place::xembed : Place::nowhere;

    if (place == Place::nowhere)
        startTimer (trayLookMs);
    else
        stopTimer();
}

void CrownIcon::timerCallback()
{
    if (! watcherHasItem && XEmbedTray::managerPresent())
        placeIcon (false);
}

void CrownIcon::dockInXEmbedTray (bool shouldDock)
{
    if (shouldDock == (place == Place::xembed))
        return;

    if (shouldDock)
    {
        setIconImage (crown, crown);
        return;
    }

    // JUCE keeps the icon's window on the desktop after the image is cleared.
    setIconImage ({}, {});
    removeFromDesktop();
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
