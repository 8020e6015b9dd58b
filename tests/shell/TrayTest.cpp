// The tray icon: the crown's pixels, the menu's entries, and the item as a panel sees it over
// D-Bus (registration, GetLayout, clicks, a panel restart), on the test's private session bus.
// Where neither a watcher nor an XEmbed tray runs, no icon and no window; with trayer, it docks.
#include "app/CrownIcon.h"
#include "app/TrayMenu.h"
#include "platform/desktop/HubDesktop.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/TrayIconTheme.h"
#include "platform/desktop/WindowActivation.h"
#include "SessionBusWatcher.h"

#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <X11/Xlib.h>

#include <algorithm>
#include <future>
#include <glib.h>
#include <thread>
#include <ctime>
#include <cmath>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    bool pumpUntil (std::function<bool()> done, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done();
    }

    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    juce::StringArray textsOf (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().isSeparator ? "---" : it.getItem().text);
        return texts;
    }

    // Runs this test program again for one test, with some variables of the environment set,
    // and gives its exit status; -1 when it was still running at the deadline (it is killed).
    int runSelf (const std::string& filter, const std::vector<std::pair<std::string, std::string>>& vars, int deadlineMs)
    {
        std::vector<std::string> env;
        for (const auto& v : vars)
            env.push_back (v.first + "=" + v.second);
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            bool replaced = false;
            for (const auto& v : vars)
                replaced = replaced || entry.rfind (v.first + "=", 0) == 0;
            if (! replaced)
                env.push_back (entry);
        }

        std::vector<char*> envp, argv;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        std::string program = "/proc/self/exe", filterArg = "--gtest_filter=" + filter;
        argv = { program.data(), filterArg.data(), nullptr };

        pid_t pid = 0;
        if (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -2;

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
        int status = 0;
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounter() > end)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                return -1;
            }
            juce::Thread::sleep (20);
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    // WCAG's relative luminance and contrast ratio.
    double luminance (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    }

    double contrast (juce::Colour a, juce::Colour b)
    {
        const auto la = luminance (a), lb = luminance (b);
        return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
    }

    // How well an icon's shape stands out on a panel of one colour. The shape is seen where a band
    // of ink all along its edge differs from the panel: the edge itself (an outline) or the ink
    // just inside it. For each of the three outermost rings of ink pixels, the contrast that nine
    // tenths of its pixels reach, drawn over the panel; the best ring counts.
    double shapeContrast (const juce::Image& icon, juce::Colour panel)
    {
        const int w = icon.getWidth(), h = icon.getHeight();
        const auto inked = [&] (int x, int y)
        {
            return x >= 0 && y >= 0 && x < w && y < h && icon.getPixelAt (x, y).getAlpha() >= 128;
        };
        std::vector<int> ring (size_t (w * h), -1);
        const auto ringAt = [&] (int x, int y) { return inked (x, y) ? ring[size_t (y * w + x)] : -2; };

        // Ring 0 touches a pixel without ink; ring n touches ring n - 1.
        for (int n = 0; n < 3; ++n)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    if (! inked (x, y) || ring[size_t (y * w + x)] >= 0)
                        continue;
                    for (const auto& [dx, dy] : { std::pair { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } })
                        if (ringAt (x + dx, y + dy) == (n == 0 ? -2 : n - 1))
                        {
                            ring[size_t (y * w + x)] = n;
                            break;
                        }
                }

        double best = 1.0;
        for (int n = 0; n < 3; ++n)
        {
            std::vector<double> ratios;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (ring[size_t (y * w + x)] == n)
                        ratios.push_back (contrast (panel.overlaidWith (icon.getPixelAt (x, y)), panel));
            if (ratios.empty())
                continue;
            std::sort (ratios.begin(), ratios.end());
            best = std::max (best, ratios[ratios.size() / 10]);
        }
        return best;
    }

    std::vector<std::string> labelsOf (const std::vector<SessionBusWatcher::Entry>& entries)
    {
        std::vector<std::string> labels;
        for (const auto& e : entries)
            labels.push_back (e.separator ? "---" : e.label);
        return labels;
    }
}

TEST (Crown, PixelsAtTheBarEdges)
{
    const auto image = CrownIcon::drawCrown();
    ASSERT_EQ (image.getWidth(), 40);
    ASSERT_EQ (image.getHeight(), 40);
    EXPECT_TRUE (image.hasAlphaChannel());

    // The crown's bars in gold on a dark tile with a gold edge, at 40 × 40: the bars' middles
    // stand at x = 8, 14, 20, 25 and 31, their bottoms end at y = 28.
    constexpr juce::uint32 gold = 0xffe9b45f, tile = 0xff1a1612;
    struct Probe { int x, y; juce::uint32 colour; const char* where; };
    const Probe probes[] = {
        { 8, 21, gold, "bar 1" },               { 14, 21, gold, "bar 2" },      { 20, 21, gold, "bar 3" },
        { 25, 21, gold, "bar 4" },              { 31, 21, gold, "bar 5" },
        { 11, 21, tile, "gap after bar 1" },    { 17, 21, tile, "gap before bar 3" },
        { 22, 21, tile, "gap after bar 3" },    { 28, 21, tile, "gap before bar 5" },
        { 20, 10, tile, "above bar 3" },        { 20, 13, gold, "bar 3 below its top" },
        { 14, 17, tile, "above bar 2" },        { 14, 20, gold, "bar 2 below its top" },
        { 20, 29, tile, "below the crown" },    { 4, 21, tile, "left of the crown" },
        { 20, 0, gold, "the edge at the top" }, { 0, 20, gold, "the edge on the left" },
        { 39, 20, gold, "the edge on the right" }, { 20, 39, gold, "the edge at the bottom" },
    };

    // Within a step of the colour: the tile's edges fall on the pixel grid only nearly.
    const auto near = [] (juce::Colour c, juce::uint32 argb)
    {
        const juce::Colour want (argb);
        return std::abs (c.getAlpha() - want.getAlpha()) <= 3 && std::abs (c.getRed() - want.getRed()) <= 3
            && std::abs (c.getGreen() - want.getGreen()) <= 3 && std::abs (c.getBlue() - want.getBlue()) <= 3;
    };

    for (const auto& p : probes)
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), p.colour))
            << p.where << " at " << p.x << "," << p.y << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true);

    // The tile's corners are rounded.
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 39, 0 }, { 0, 39 }, { 39, 39 } })
        EXPECT_LT (image.getPixelAt (x, y).getAlpha(), 128) << x << "," << y;

    // The badge: a red dot in the top right corner, the crown as it was.
    const auto badged = CrownIcon::drawCrown (40, true);
    EXPECT_EQ (badged.getPixelAt (32, 8).getARGB(), 0xffe5372cu);
    EXPECT_EQ (image.getPixelAt (32, 8).getARGB(), tile);
    for (const auto& p : probes)
        if (p.x < 24 || p.y > 16)
            EXPECT_TRUE (near (badged.getPixelAt (p.x, p.y), p.colour)) << p.where;
}

// The pixmap a panel draws when it shows the colour icon as it is, the XEmbed icon and the
// installed icons: the crown's shape stands out at 3:1 or more on a bar of any colour, at the
// sizes trays draw it. The measures are printed as a table.
TEST (Crown, StandsOutOnDarkAndLightPanels)
{
    struct Panel { const char* name; juce::uint32 colour; };
    const Panel panels[] = {
        { "black", 0xff000000 },         { "white", 0xffffffff },          { "mid grey #808080", 0xff808080 },
        { "waybar's blue #2980b9", 0xff2980b9 }, { "Xfce's dark #343434", 0xff343434 }, { "Breeze Dark #31363b", 0xff31363b },
        { "MATE's light #f6f5f4", 0xfff6f5f4 },
    };

    const auto theme = HubDesktop::iconThemeFolder();
    ASSERT_TRUE (theme.isDirectory()) << "no icon theme beside the build";

    struct Icon { juce::String what; juce::Image image; };
    std::vector<Icon> icons;
    for (int size : { 16, 22, 24, 40 })
        icons.push_back ({ "drawn " + juce::String (size), CrownIcon::drawCrown (size) });
    for (int size : { 16, 22, 24 })
    {
        const auto file = theme.getChildFile ("hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/com.pelkoaudio.hub.png");
        icons.push_back ({ "installed " + juce::String (size), juce::ImageFileFormat::loadFrom (file) });
        ASSERT_TRUE (icons.back().image.isValid()) << file.getFullPathName();
        ASSERT_EQ (icons.back().image.getWidth(), size);
    }

    std::cout << "crown contrast" << std::string (14, ' ');
    for (const auto& p : panels)
        std::cout << " | " << p.name;
    std::cout << std::endl;

    for (const auto& icon : icons)
    {
        std::cout << (icon.what + "                    ").substring (0, 28);
        for (const auto& p : panels)
        {
            const auto ratio = shapeContrast (icon.image, juce::Colour (p.colour));
            std::cout << " | " << juce::String (ratio, 2) << ":1";
            EXPECT_GE (ratio, 3.0) << icon.what << " on " << p.name;
        }
        std::cout << std::endl;
    }
}

TEST (TrayMenu, EntriesForCountsAndAWaitingUpdate)
{
    struct Case { int count; const char* version; juce::StringArray texts; };
    const auto check = "Check for Updates" + ellipsis;
    const Case cases[] = {
        { 0,  "", { "Open Pelko Hub", "---", check, "---", "Quit Pelko Hub" } },
        { -3, "", { "Open Pelko Hub", "---", check, "---", "Quit Pelko Hub" } },
        { 1,  "", { "Open Pelko Hub", "1 update available", "---", check, "---", "Quit Pelko Hub" } },
        { 2,  "", { "Open Pelko Hub", "2 updates available", "---", check, "---", "Quit Pelko Hub" } },
        { 0,  "1.3.0", { "Open Pelko Hub", "---", "Update Pelko Hub to 1.3.0" + ellipsis, check, "---", "Quit Pelko Hub" } },
        { 12, "1.3.0", { "Open Pelko Hub", "12 updates available", "---", "Update Pelko Hub to 1.3.0" + ellipsis, check, "---", "Quit Pelko Hub" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.count) + " " + c.version);
        juce::PopupMenu menu;
        fillTrayMenu (menu, c.count, c.version, {});
        EXPECT_EQ (textsOf (menu).joinIntoString ("|"), c.texts.joinIntoString ("|"));
    }
}

TEST (TrayMenu, EachEntryRunsItsAction)
{
    juce::StringArray ran;
    TrayMenuActions actions;
    actions.openWindow = [&] { ran.add ("open"); };
    actions.showUpdates = [&] { ran.add ("updates"); };
    actions.checkForUpdates = [&] { ran.add ("check"); };
    actions.quit = [&] { ran.add ("quit"); };

    juce::PopupMenu menu;
    fillTrayMenu (menu, 2, "1.3.0", actions);

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
        {
            EXPECT_NE (it.getItem().itemID, 0);   // JUCE drops the action of an item without an id
            it.getItem().action();
        }

    EXPECT_EQ (ran.joinIntoString (","), "open,updates,check,check,quit");
}

class TrayOnTheBus : public ::testing::Test
{
protected:
    SessionBusWatcher watcher;
};

TEST_F (TrayOnTheBus, APanelSeesTheItemItsMenuAndItsClicks)
{
    watcher.start();

    std::vector<bool> registrations;
    juce::StringArray events;
    StatusNotifierItem item ("pelko-hub", "Pelko Hub", CrownIcon::drawCrown());
    item.onRegistrationChanged = [&] (bool on) { registrations.push_back (on); };
    item.onMenuOpened = [&] { events.add ("opened"); };
    item.onMenuClosed = [&] { events.add ("closed"); };
    item.onEntryChosen = [&] (int index) { events.add ("chose " + juce::String (index)); };

    ASSERT_TRUE (pumpUntil ([&] { return ! registrations.empty(); }));
    EXPECT_TRUE (registrations.back());
    const std::string service = item.getServiceName().toStdString();
    ASSERT_EQ (watcher.registrations(), std::vector<std::string> { service });

    // What a panel reads to draw the item.
    GVariant* title = watcher.property (service, "Title");
    ASSERT_NE (title, nullptr);
    EXPECT_STREQ (g_variant_get_string (title, nullptr), "Pelko Hub");
    g_variant_unref (title);
    GVariant* isMenu = watcher.property (service, "ItemIsMenu");
    ASSERT_NE (isMenu, nullptr);
    EXPECT_TRUE (g_variant_get_boolean (isMenu));
    g_variant_unref (isMenu);

    GVariant* pixmaps = watcher.property (service, "IconPixmap");
    ASSERT_NE (pixmaps, nullptr);
    ASSERT_EQ (g_variant_n_children (pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child (pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ (w, 40);
    EXPECT_EQ (h, 40);
    gsize size = 0;
    const auto* argb = static_cast<const guint8*> (g_variant_get_fixed_array (bytes, &size, 1));
    ASSERT_EQ (size, 40u * 40u * 4u);
    const auto* bar = argb + (21 * 40 + 8) * 4;   // alpha first, then red, green, blue: the gold
    EXPECT_EQ (std::vector<int> (bar, bar + 4), (std::vector<int> { 255, 0xe9, 0xb4, 0x5f }));
    const auto* gap = argb + (21 * 40 + 11) * 4;  // the tile
    EXPECT_EQ (std::vector<int> (gap, gap + 4), (std::vector<int> { 255, 0x1a, 0x16, 0x12 }));
    g_variant_unref (bytes);
    g_variant_unref (pixmaps);

    // The menu as the app hands it over, read back with GetLayout.
    item.setMenu ({ { "Open Pelko Hub" }, { "2 updates available" }, { {}, true }, { "Quit_Pelko Hub" } });
    std::vector<SessionBusWatcher::Entry> entries;
    ASSERT_TRUE (pumpUntil ([&] { entries = watcher.menuOf (service); return entries.size() == 4; }));
    EXPECT_EQ (labelsOf (entries), (std::vector<std::string> { "Open Pelko Hub", "2 updates available", "---", "Quit__Pelko Hub" }));

    // A panel opens the menu, the user clicks the count line.
    ASSERT_TRUE (watcher.sendEvent (service, 0, "opened"));
    ASSERT_TRUE (watcher.sendEvent (service, entries[1].id, "clicked"));
    ASSERT_TRUE (watcher.sendEvent (service, 0, "closed"));
    ASSERT_TRUE (pumpUntil ([&] { return events.size() >= 3; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (events.joinIntoString (","), "opened,closed,chose 1");

    // A new menu replaces the old one, whatever the panel had.
    item.setMenu ({ { "Open Pelko Hub" }, { {}, true }, { "Quit Pelko Hub" } });
    ASSERT_TRUE (pumpUntil ([&] { return watcher.menuOf (service).size() == 3; }));
    entries = watcher.menuOf (service);
    ASSERT_TRUE (watcher.sendEvent (service, entries[2].id, "clicked"));
    ASSERT_TRUE (pumpUntil ([&] { return events.contains ("chose 2"); }));

    // The panel restarts: the item goes, and registers again with the new watcher.
    watcher.stop();
    ASSERT_TRUE (pumpUntil ([&] { return registrations.size() >= 2; }));
    EXPECT_FALSE (registrations[1]);
    watcher.start();
    ASSERT_TRUE (pumpUntil ([&] { return registrations.size() >= 3; }));
    EXPECT_TRUE (registrations[2]);
    EXPECT_EQ (watcher.registrations(), std::vector<std::string> { service });
}

// The clicks a panel does not spend on the menu: Activate (Plasma's and MATE's left click, GNOME's
// double click) and SecondaryActivate (waybar's middle click) ask for the window, with the token
// Plasma hands over just before; ContextMenu and Scroll fail, so hosts show the dbusmenu
// themselves instead of taking a success that did nothing.
TEST_F (TrayOnTheBus, ActivationAsksForTheWindowAndTheRestFails)
{
    watcher.start();
    StatusNotifierItem item ("pelko-hub", "Pelko Hub", CrownIcon::drawCrown());
    std::vector<bool> registrations;
    juce::StringArray activations;
    item.onRegistrationChanged = [&] (bool on) { registrations.push_back (on); };
    item.onActivated = [&] (const juce::String& token)
    {
        // Delivered on the message thread, where the window may be shown.
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        activations.add ("[" + token + "]");
    };
    ASSERT_TRUE (pumpUntil ([&] { return ! registrations.empty(); }));
    const std::string service = item.getServiceName().toStdString();

    struct Call { const char* method; GVariant* (*arguments)(); const char* error; };
    const Call calls[] = {
        { "Activate",                  [] { return g_variant_new ("(ii)", 0, 0); },            "" },
        { "ProvideXdgActivationToken", [] { return g_variant_new ("(s)", "kde-token-1"); },   "" },
        { "Activate",                  [] { return g_variant_new ("(ii)", 640, 12); },         "" },
        // The token was for one activation only.
        { "SecondaryActivate",         [] { return g_variant_new ("(ii)", 640, 12); },         "" },
        { "ProvideXdgActivationToken", [] { return g_variant_new ("(s)", "kde-token-2"); },   "" },
        { "SecondaryActivate",         [] { return g_variant_new ("(ii)", 0, 0); },            "" },
        { "ContextMenu",               [] { return g_variant_new ("(ii)", 640, 12); },         "org.freedesktop.DBus.Error.NotSupported" },
        { "Scroll",                    [] { return g_variant_new ("(is)", 120, "vertical"); }, "org.freedesktop.DBus.Error.NotSupported" },
    };

    for (const auto& c : calls)
        EXPECT_EQ (watcher.callItem (service, c.method, c.arguments()), c.error) << c.method;

    ASSERT_TRUE (pumpUntil ([&] { return activations.size() >= 4; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (activations.joinIntoString (","), "[],[kde-token-1],[],[kde-token-2]");
}

// The token reaches the window as X11's _NET_STARTUP_ID, which window managers read when it is
// mapped or raised; no token leaves the window's own as it was.
TEST (WindowActivation, TheTokenIsTheWindowsStartupId)
{
    juce::Component window;
    window.setBounds (0, 0, 200, 100);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    auto* handle = window.getWindowHandle();
    ASSERT_NE (handle, nullptr);

    EXPECT_EQ (WindowActivation::startupIdOf (handle), "");
    WindowActivation::setStartupId (handle, juce::String::fromUTF8 ("kde-token_TIME12345 \xc3\xa9"));
    EXPECT_EQ (WindowActivation::startupIdOf (handle), juce::String::fromUTF8 ("kde-token_TIME12345 \xc3\xa9"));
    WindowActivation::setStartupId (handle, {});
    EXPECT_EQ (WindowActivation::startupIdOf (handle), juce::String::fromUTF8 ("kde-token_TIME12345 \xc3\xa9"));
    WindowActivation::setStartupId (handle, "next");
    EXPECT_EQ (WindowActivation::startupIdOf (handle), "next");
}

namespace
{
    // Sets environment variables for a scope, and puts them back.
    struct ScopedEnvironment
    {
        explicit ScopedEnvironment (std::vector<std::pair<std::string, std::string>> vars)
        {
            for (auto& [name, value] : vars)
            {
                const char* old = std::getenv (name.c_str());
                saved.push_back ({ name, old != nullptr ? std::optional<std::string> (old) : std::nullopt });
                setenv (name.c_str(), value.c_str(), 1);
            }
        }

        ~ScopedEnvironment()
        {
            for (const auto& [name, value] : saved)
                if (value.has_value())
                    setenv (name.c_str(), value->c_str(), 1);
                else
                    unsetenv (name.c_str());
        }

        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };

    std::string stringProperty (SessionBusWatcher& watcher, const std::string& service, const char* name)
    {
        GVariant* value = watcher.property (service, name);
        if (value == nullptr)
            return "(unreadable)";
        std::string text = g_variant_get_string (value, nullptr);
        g_variant_unref (value);
        return text;
    }

    // The (width, height) of each pixmap of a property, and the ARGB of one pixel of the 24 px one.
    std::vector<std::pair<int, int>> pixmapSizes (SessionBusWatcher& watcher, const std::string& service, const char* name,
                                                  int x = -1, int y = -1, juce::uint32* pixelOf24 = nullptr)
    {
        std::vector<std::pair<int, int>> sizes;
        GVariant* pixmaps = watcher.property (service, name);
        if (pixmaps == nullptr)
            return sizes;
        for (gsize i = 0; i < g_variant_n_children (pixmaps); ++i)
        {
            gint32 w = 0, h = 0;
            GVariant* bytes = nullptr;
            g_variant_get_child (pixmaps, i, "(ii@ay)", &w, &h, &bytes);
            sizes.push_back ({ w, h });
            gsize size = 0;
            const auto* argb = static_cast<const guint8*> (g_variant_get_fixed_array (bytes, &size, 1));
            if (w == 24 && pixelOf24 != nullptr && size == 24u * 24u * 4u)
            {
                const auto* p = argb + (y * 24 + x) * 4;
                *pixelOf24 = (juce::uint32 (p[0]) << 24) | (juce::uint32 (p[1]) << 16) | (juce::uint32 (p[2]) << 8) | p[3];
            }
            g_variant_unref (bytes);
        }
        g_variant_unref (pixmaps);
        return sizes;
    }
}

// The themed icon the item names: the symbolic one where the panel recolours it, the colour one
// where it draws icons as they are, and none where the session's themes do not hold the icons
// (a build run from its folder), so hosts draw the pixmaps: Cinnamon's bridge would otherwise
// look the name up in our own folder, find the -symbolic file and draw nothing.
TEST (TrayIconTheme, TheNameFitsTheHostAndTheTheme)
{
    struct Case { const char* desktop; bool inTheme; const char* name; };
    const Case cases[] = {
        { "GNOME", true, "com.pelkoaudio.hub-symbolic" },      { "ubuntu:GNOME", true, "com.pelkoaudio.hub-symbolic" },
        { "KDE", true, "com.pelkoaudio.hub-symbolic" },        { "XFCE", true, "com.pelkoaudio.hub" },
        { "X-Cinnamon", true, "com.pelkoaudio.hub" },          { "MATE", true, "com.pelkoaudio.hub" },
        { "sway", true, "com.pelkoaudio.hub" },                { "", true, "com.pelkoaudio.hub" },
        { "GNOME", false, "" },  { "KDE", false, "" },  { "X-Cinnamon", false, "" },  { "", false, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TrayIconTheme::choose (c.desktop, c.inTheme).toStdString(), std::string (c.name)) << c.desktop << (c.inTheme ? " in the theme" : "");

    // The session's themes: the data folders of XDG_DATA_HOME and XDG_DATA_DIRS, as desktops read them.
    const juce::TemporaryFile home, system;
    const auto apps = system.getFile().getChildFile ("icons/hicolor/scalable/apps");
    ASSERT_TRUE (apps.createDirectory());
    ASSERT_TRUE (home.getFile().createDirectory());
    const ScopedEnvironment env ({ { "XDG_DATA_HOME", home.getFile().getFullPathName().toStdString() },
                                   { "XDG_DATA_DIRS", "/nonexistent:" + system.getFile().getFullPathName().toStdString() } });
    EXPECT_FALSE (TrayIconTheme::sessionThemeHolds ("com.pelkoaudio.hub"));
    ASSERT_TRUE (apps.getChildFile ("com.pelkoaudio.hub.svg").replaceWithText ("<svg/>"));
    EXPECT_FALSE (TrayIconTheme::sessionThemeHolds ("com.pelkoaudio.hub")) << "no symbolic variant yet";
    ASSERT_TRUE (apps.getChildFile ("com.pelkoaudio.hub-symbolic.svg").replaceWithText ("<svg/>"));
    EXPECT_TRUE (TrayIconTheme::sessionThemeHolds ("com.pelkoaudio.hub"));
}

// The item as hosts read it: a build run from its folder names no icon and no theme path, and
// hands over the crown at each tray size; installed where the session looks, on GNOME, it names
// the symbolic icon.
TEST_F (TrayOnTheBus, TheCrownNamesItsThemedIconOnlyWhereTheSessionHasIt)
{
    watcher.start();
    const auto built = HubDesktop::iconThemeFolder().getParentDirectory();   // <build>/share
    ASSERT_TRUE (built.isDirectory());

    struct Case { const char* what; std::string dataDirs; const char* name; };
    const Case cases[] = {
        { "run from its build folder", "/usr/local/share:/usr/share", "" },
        { "installed in the session's data folders", "/usr/share:" + built.getFullPathName().toStdString(), "com.pelkoaudio.hub-symbolic" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedEnvironment env ({ { "XDG_DATA_DIRS", c.dataDirs }, { "XDG_CURRENT_DESKTOP", "GNOME" } });
        CrownIcon icon;
        ASSERT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::statusNotifier; }));
        ASSERT_FALSE (watcher.registrations().empty());
        const auto service = watcher.registrations().back();

        EXPECT_EQ (stringProperty (watcher, service, "IconName"), c.name);
        EXPECT_EQ (stringProperty (watcher, service, "IconThemePath"), "");
        EXPECT_EQ (pixmapSizes (watcher, service, "IconPixmap"),
                   (std::vector<std::pair<int, int>> { { 16, 16 }, { 22, 22 }, { 24, 24 }, { 32, 32 }, { 48, 48 } }));
    }
}

// Updates waiting: the item needs attention and shows the crown with a badge; none, it is Active
// again. Hosts hear of each change.
TEST_F (TrayOnTheBus, UpdatesWaitingBadgeTheCrown)
{
    watcher.start();
    CrownIcon icon;
    ASSERT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::statusNotifier; }));
    const auto service = watcher.registrations().back();

    EXPECT_EQ (stringProperty (watcher, service, "Status"), "Active");
    juce::uint32 badge = 0;
    // The badge's red, at the 24 px pixmap's top right.
    EXPECT_EQ (pixmapSizes (watcher, service, "AttentionIconPixmap", 19, 4, &badge).size(), 5u);
    EXPECT_EQ (badge, 0xffe5372cu);
    juce::uint32 plain = 0;
    pixmapSizes (watcher, service, "IconPixmap", 19, 4, &plain);
    EXPECT_NE (plain, 0xffe5372cu);

    const auto statusChanges = [&]
    {
        std::vector<std::string> changes;
        for (const auto& s : watcher.itemSignals())
            if (s.rfind ("NewStatus", 0) == 0 || s == "NewAttentionIcon")
                changes.push_back (s);
        return changes;
    };

    icon.setUpdateCount (3);
    icon.setUpdateCount (2);   // still waiting: nothing new to tell
    ASSERT_TRUE (pumpUntil ([&] { return stringProperty (watcher, service, "Status") == "NeedsAttention"; }));
    ASSERT_TRUE (pumpUntil ([&] { return statusChanges().size() >= 2; }));

    icon.setUpdateCount (0);
    ASSERT_TRUE (pumpUntil ([&] { return stringProperty (watcher, service, "Status") == "Active"; }));
    ASSERT_TRUE (pumpUntil ([&] { return statusChanges().size() >= 4; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (statusChanges(), (std::vector<std::string> { "NewAttentionIcon", "NewStatus NeedsAttention",
                                                            "NewAttentionIcon", "NewStatus Active" }));
}

// The app hands over its menu at once, while the item is still connecting.
TEST_F (TrayOnTheBus, AMenuSentAtOnceIsShown)
{
    watcher.start();
    StatusNotifierItem item ("pelko-hub", "Pelko Hub", CrownIcon::drawCrown());
    item.setMenu ({ { "Open Pelko Hub" }, { {}, true }, { "Quit Pelko Hub" } });
    const std::string service = item.getServiceName().toStdString();

    std::vector<SessionBusWatcher::Entry> entries;
    pumpUntil ([&] { entries = watcher.menuOf (service); return entries.size() == 3; });
    EXPECT_EQ (labelsOf (entries), (std::vector<std::string> { "Open Pelko Hub", "---", "Quit Pelko Hub" }));
}

TEST_F (TrayOnTheBus, WithoutAWatcherTheItemSaysSo)
{
    std::vector<bool> registrations;
    StatusNotifierItem item ("pelko-hub", "Pelko Hub", CrownIcon::drawCrown());
    item.onRegistrationChanged = [&] (bool on) { registrations.push_back (on); };
    ASSERT_TRUE (pumpUntil ([&] { return ! registrations.empty(); }));
    EXPECT_FALSE (registrations.front());
    EXPECT_TRUE (watcher.registrations().empty());
}

// A tray item with nothing to do costs nothing: its thread sleeps in poll until the bus or the
// app has work for it, with a watcher and without one. (Its loop once woke itself up for ever.)
TEST_F (TrayOnTheBus, AnIdleItemDoesNotSpin)
{
    for (const bool withWatcher : { false, true })
    {
        SCOPED_TRACE (withWatcher ? "with a watcher" : "without a watcher");
        if (withWatcher)
            watcher.start();

        StatusNotifierItem item ("pelko-hub", "Pelko Hub", CrownIcon::drawCrown());
        item.setMenu ({ { "Open Pelko Hub" }, { {}, true }, { "Quit Pelko Hub" } });
        std::vector<bool> registrations;
        item.onRegistrationChanged = [&] (bool on) { registrations.push_back (on); };
        ASSERT_TRUE (pumpUntil ([&] { return ! registrations.empty(); }));

        timespec before {}, after {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &before);
        ::sleep (2);
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &after);
        const double cpuSeconds = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
        // A spinning loop burns close to the whole two seconds; an idle one a few milliseconds.
        EXPECT_LT (cpuSeconds, 0.5);
    }
}

// The icon's place: a StatusNotifierItem with a watcher; the XEmbed tray without one; nothing,
// and no window, with neither.
TEST_F (TrayOnTheBus, TheIconGoesWhereItWillBeSeen)
{
    {
        CrownIcon icon;
        // Time for the bus to answer that no watcher runs.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        EXPECT_EQ (icon.getPlace(), CrownIcon::Place::nowhere);
        EXPECT_FALSE (icon.isOnDesktop());
    }

    // An XEmbed tray manager on the test's X server.
    juce::ChildProcess tray;
    ASSERT_TRUE (tray.start (juce::StringArray { "trayer", "--edge", "top", "--align", "right" }, 0));
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Atom selection = XInternAtom (display, "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE (pumpUntil ([&] { return XGetSelectionOwner (display, selection) != None; }));

    {
        CrownIcon icon;
        ASSERT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::xembed; }));
        ASSERT_TRUE (icon.isOnDesktop());

        // Docked: the tray has taken the icon's window in as a child of its own.
        const auto window = (Window) (juce::pointer_sized_int) icon.getWindowHandle();
        ASSERT_TRUE (pumpUntil ([&]
        {
            Window rootWindow = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, window, &rootWindow, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            return parent != rootWindow;
        }));

        // A panel with a watcher comes up: the icon moves there and leaves the XEmbed tray.
        watcher.start();
        ASSERT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::statusNotifier; }));
        EXPECT_FALSE (icon.isOnDesktop());
    }

    XCloseDisplay (display);
    tray.kill();
}

// A restarted XEmbed tray (a panel that crashed or was restarted) owns the selection anew and
// knows nothing of the old icon: the crown docks in the new one. In between, with no tray, the
// icon counts as nowhere, so closing the window would not leave the app invisible.
TEST_F (TrayOnTheBus, ARestartedXEmbedTrayGetsTheCrownAgain)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Atom selection = XInternAtom (display, "_NET_SYSTEM_TRAY_S0", False);
    const auto parentOf = [display] (Window window) -> Window
    {
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &rootWindow, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        return parent != rootWindow ? parent : 0;
    };
    const auto startTray = [&] (juce::ChildProcess& tray)
    {
        EXPECT_TRUE (tray.start (juce::StringArray { "trayer", "--edge", "top", "--align", "right" }, 0));
        return pumpUntil ([&] { return XGetSelectionOwner (display, selection) != None; });
    };

    juce::ChildProcess first;
    ASSERT_TRUE (startTray (first));
    CrownIcon icon;
    ASSERT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::xembed; }));
    ASSERT_TRUE (pumpUntil ([&] { return parentOf ((Window) (juce::pointer_sized_int) icon.getWindowHandle()) != 0; }));

    first.kill();
    first.waitForProcessToFinish (5000);
    ASSERT_TRUE (pumpUntil ([&] { return XGetSelectionOwner (display, selection) == None; }));
    EXPECT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::nowhere; }))
        << "with its tray gone the icon still counts as docked";

    juce::ChildProcess second;
    ASSERT_TRUE (startTray (second));
    EXPECT_TRUE (pumpUntil ([&] { return icon.getPlace() == CrownIcon::Place::xembed; }));
    EXPECT_TRUE (pumpUntil ([&] { return icon.isOnDesktop() && parentOf ((Window) (juce::pointer_sized_int) icon.getWindowHandle()) != 0; }))
        << "the new tray never took the icon in";

    second.kill();
    XCloseDisplay (display);
}

// Quitting must end whatever the item is doing: right after start (before its thread runs its
// loop), and while the session bus accepts the connection but never answers (a busy machine).
// Each case runs in a child process, so a hang is a failure here, not a hung test program.
TEST (TrayQuit, EndsRightAfterStartAndWhileTheBusIsSlow)
{
    // A bus that takes the connection and never says a word.
    const auto silentPath = juce::File::createTempFile ("silent-bus").getFullPathName().toStdString();
    const int silent = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (silent, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", silentPath.c_str());
    ASSERT_EQ (bind (silent, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (listen (silent, 8), 0);

    struct Case { const char* what; const char* rounds; const char* waitMs; bool silentBus; bool defaultContextHeld = false; };
    const Case cases[] = {
        { "quit right after start, again and again", "8", "0",   false },
        { "quit while the bus is slow",              "1", "300", true },
        // A host (GTK, say) owns GLib's default context on a thread of its own and runs it only
        // when it likes: the item's work goes to the item's own context, never to that one.
        { "quit while another thread holds GLib's default context", "3", "300", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::pair<std::string, std::string>> vars { { "PELKO_TRAY_QUIT_ROUNDS", c.rounds },
                                                                { "PELKO_TRAY_QUIT_WAIT_MS", c.waitMs } };
        if (c.silentBus)
            vars.push_back ({ "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silentPath });
        if (c.defaultContextHeld)
            vars.push_back ({ "PELKO_TRAY_DEFAULT_CONTEXT_HELD", "1" });

        // Generous: a quit ends within a second; this only tells a hang from a slow machine.
        EXPECT_EQ (runSelf ("TrayQuitChild.CreateAndDestroy", vars, 20000), 0) << "-1 means the quit hung";
    }

    close (silent);
    unlink (silentPath.c_str());
}

TEST (TrayQuitChild, CreateAndDestroy)
{
    const char* rounds = std::getenv ("PELKO_TRAY_QUIT_ROUNDS");
    if (rounds == nullptr)
        GTEST_SKIP() << "run by TrayQuit in a child process";

    if (std::getenv ("PELKO_TRAY_DEFAULT_CONTEXT_HELD") != nullptr)
    {
        std::promise<void> held;
        std::thread ([&held]
        {
            g_main_context_acquire (g_main_context_default());
            held.set_value();
            for (;;)
                ::pause();
        }).detach();
        held.get_future().wait();
    }

    for (int i = 0; i < std::atoi (rounds); ++i)
    {
        StatusNotifierItem item ("pelko-hub", "Pelko Hub", CrownIcon::drawCrown());
        // The app sends its menu at once; it must wait for the thread, not run here.
        item.setMenu ({ { "Open Pelko Hub" }, { {}, true }, { "Quit Pelko Hub" } });
        juce::Thread::sleep (std::atoi (std::getenv ("PELKO_TRAY_QUIT_WAIT_MS")));
    }
}
