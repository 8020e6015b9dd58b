#include "app/PelkoHubApplication.h"
#include "app/TrayMenu.h"
#include "platform/desktop/HubDesktop.h"
#include "platform/BridgeResults.h"
#include "platform/desktop/HubLoginItem.h"
#include "platform/HubPaths.h"
#include "platform/desktop/InstanceLink.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/desktop/WindowIdentity.h"
#include "platform/desktop/XEventQueueWake.h"
#include "platform/update/PelkoUpdater.h"
#include "web/MainComponent.h"

#include <iostream>

namespace
{
    constexpr const char* appId = "com.pelkoaudio.hub";
    constexpr juce::uint32 backgroundStartQuietMs = 5000;
    constexpr juce::uint32 afterCloseQuietMs = 1500;
    constexpr const char* slugCharacters = "abcdefghijklmnopqrstuvwxyz0123456789_-";

    MainComponent* mainComponentOf (juce::DocumentWindow* window)
    {
        return window != nullptr ? dynamic_cast<MainComponent*> (window->getContentComponent()) : nullptr;
    }
}

PelkoHubApplication::MainWindow::MainWindow (const juce::String& name, std::function<void()> onCloseFn)
    : DocumentWindow (name, juce::Colour (0xff09090b), DocumentWindow::allButtons, false),
      onClose (std::move (onCloseFn))
{
}

void PelkoHubApplication::MainWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();

    if (auto* content = mainComponentOf (this))
        content->webView.setWindowActive (isActiveWindow());
}

void PelkoHubApplication::MainWindow::focusGained (FocusChangeType cause)
{
    DocumentWindow::focusGained (cause);

    // When JUCE reads X's FocusIn for a window that it had marked unfocused, it hands the
    // keyboard to the window itself (ComponentPeer::handleFocusGain). That event can be read
    // after the page already took the keyboard on activation, and would leave the keys in
    // JUCE's key proxy, out of the page's reach. The window keeps no typing of its own.
    // JUCE 7.0.5 behaves so; this can go once ComponentPeer::handleFocusGain gives the keyboard
    // back to the child that last had it even when a FocusIn comes late, or once the page is no
    // longer embedded through XEmbedComponent.
    if (auto* content = mainComponentOf (this))
        content->webView.focusPage();
}

void PelkoHubApplication::MainWindow::applyIdentity()
{
    WindowIdentity::Identity identity;
    identity.title = getName();
    // The class is the desktop entry's name (and its StartupWMClass), so docks tie the window
    // to its launcher.
    identity.instanceName = "pelko-hub";
    identity.className = appId;

    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        identity.icons.push_back (CrownIcon::drawCrown (size));

    WindowIdentity::apply (getWindowHandle(), identity);
}

bool PelkoHubApplication::MainWindow::keyPressed (const juce::KeyPress& key)
{
    // The same keys when the window itself, not the page, has the keyboard.
    const auto ctrlOnly = juce::ModifierKeys::ctrlModifier;

    if (key == juce::KeyPress ('w', ctrlOnly, 0))
    {
        closeButtonPressed();
        return true;
    }

    if (key == juce::KeyPress ('q', ctrlOnly, 0))
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
        return true;
    }

    return DocumentWindow::keyPressed (key);
}

void PelkoHubApplication::MainWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

PelkoHubApplication::PelkoHubApplication() = default;
PelkoHubApplication::~PelkoHubApplication() = default;

void PelkoHubApplication::initialise (const juce::String& commandLine)
{
    // After a self-update the new version is started by the old one, which must be gone before
    // this one can be the single instance.
    PelkoUpdater::waitForPreviousRun (getCommandLineParameterArray());

    // One instance per user: a second launch hands its command line over and leaves. When the
    // link cannot be set up, running alone beats never starting.
    auto start = InstanceLink::claimOrHandOver (appId, commandLine,
                                                [this] (const juce::String& line) { anotherInstanceStarted (line); });

    if (start.handedOver)
    {
        quit();
        return;
    }

    if (start.problem.isNotEmpty())
        std::cerr << "pelko-hub: cannot make sure this is the single instance (" << start.problem
                  << "); starting anyway" << std::endl;

    instanceLink = std::move (start.link);

    // Before the first window: clicks and keys must never wait in Xlib's queue.
    XEventQueueWake::install();

    // The desktop starts the app with the link as its argument when it is not running yet;
    // it is kept like a link that arrives before the window exists.
    if (commandLine.trim().unquoted().startsWithIgnoreCase ("pelkohub://"))
        anotherInstanceStarted (commandLine);

    const bool backgroundStart = commandLine.contains ("--background");

    // Launch at login: on by default once, moved from the old entry, kept pointing at this program.
    HubLoginItem::applyAtStartUp (HubPaths::dataFolder());

    mainWindow = std::make_unique<MainWindow> (getApplicationName(), [this] { closeWindow(); });
    mainWindow->setUsingNativeTitleBar (true);
    mainWindow->setContentOwned (new MainComponent(), true);
    mainWindow->setResizable (true, true);
    mainWindow->setResizeLimits (900, 600, 2400, 1600);
    mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());

    // The X window is made once, with all the settings above: JUCE remakes a window that is
    // already on the desktop when they change, and under a window manager each remade one was
    // shown for a moment, nameless and without its icon. Named before it is shown.
    mainWindow->addToDesktop();
    mainWindow->applyIdentity();
    mainWindow->setVisible (! backgroundStart);

    if (backgroundStart)
    {
        if (inDock)
        {
            setInDock (false);
        }
        suppressShowUntil = juce::Time::getMillisecondCounter() + backgroundStartQuietMs;
    }

    // Linux desktops have no application-wide menu bar to install menuBar into, and the window
    // shows none of its own, as on the other systems.

    createTrayIcon();

    if (auto* content = mainComponentOf (mainWindow.get()))
        content->trayShown = [this] { return trayShown(); };

    if (backgroundStart)
        startTrayless();

    if (auto* content = mainComponentOf (mainWindow.get()))
        content->webView.onWindowKey = [this] (WebBrowserHost::WindowKey key)
        {
            if (key == WebBrowserHost::WindowKey::close)
                closeWindow();
            else
                quit();
        };

    if (auto* content = mainComponentOf (mainWindow.get()))
        content->onUpdateCount = [this] (int count)
        {
            updateCount = count;
            if (trayIcon != nullptr)
            {
                trayIcon->setUpdateCount (count);
                trayIcon->menuContentChanged();
            }
        };

    PelkoUpdater::start ([this] (std::string text)
    {
        selfUpdateVersion = juce::String::fromUTF8 (text.c_str());
        if (auto* content = mainComponentOf (mainWindow.get()))
        {
            content->hubUpdateVersion = selfUpdateVersion;
            content->webView.emitEventIfBrowserIsVisible ("hubSelfUpdate",
                                                          HubBridge::makeObject ({ { "version", selfUpdateVersion } }));
        }
        if (trayIcon != nullptr)
            trayIcon->menuContentChanged();
    },
    [this]
    {
        // The new version waits for this process to end; launches meanwhile must not reach an
        // instance that is going.
        instanceLink = nullptr;
        PelkoUpdater::trace ("instance link closed for the update");
    });

    startTimer (500);

    if (hasPendingLink)
        showWindow (pendingLinkPage);
}

void PelkoHubApplication::shutdown()
{
    stopTimer();
    traylessStart = nullptr;
    trayIcon = nullptr;
    mainWindow = nullptr;
    instanceLink = nullptr;
}

void PelkoHubApplication::closeWindow()
{
    if (mainWindow == nullptr)
        return;

    // Hidden with no tray to bring it back, the app would run on where nobody can end it.
    if (! trayShown())
    {
        quit();
        return;
    }

    HubDesktop::hideWindow (*mainWindow);

    if (inDock)
        setInDock (false);

    suppressShowUntil = juce::Time::getMillisecondCounter() + afterCloseQuietMs;
}

void PelkoHubApplication::setInDock (bool regular)
{
    HubDesktop::setRegularApplication (regular);
    inDock = regular;
}

void PelkoHubApplication::createTrayIcon()
{
    trayIcon = std::make_unique<CrownIcon>();

    // The menu makes the app active only to show itself: the activation watcher keeps quiet
    // while it is open and for a moment after.
    trayIcon->onMenuOpening = [this] { suppressShowUntil = juce::Time::getMillisecondCounter() + afterCloseQuietMs; };
    trayIcon->onMenuClosed = [this]
    {
        wasActive = HubDesktop::isForegroundProcess();
        suppressShowUntil = juce::Time::getMillisecondCounter() + afterCloseQuietMs;
    };
    trayIcon->buildMenu = [this] (juce::PopupMenu& menu) { buildTrayMenu (menu); };
    trayIcon->onActivate = [this] (const juce::String& token) { showWindow ({}, token); };
    trayIcon->menuContentChanged();
}

bool PelkoHubApplication::trayShown() const
{
    return trayIcon != nullptr && trayIcon->getPlace() != CrownIcon::Place::nowhere;
}

void PelkoHubApplication::startTrayless()
{
    traylessStart = std::make_unique<TraylessStart>();
    traylessStart->trayShown = [this] { return trayShown(); };
    traylessStart->windowShown = [this] { return mainWindow != nullptr && mainWindow->isVisible(); };
    traylessStart->checkForUpdates = [this] (std::function<void (std::optional<int>)> done)
    {
        if (auto* content = mainComponentOf (mainWindow.get()))
            content->backgroundCheck (std::move (done));
        else
            done (std::nullopt);
    };
    traylessStart->showUpdates = [this] { showWindow ("updates"); };
    traylessStart->end = [this] { quit(); };
    traylessStart->notificationFor = [] (int count)
    {
        DesktopNotification::Content content;
        content.appName = "Pelko Hub";
        content.iconName = HubDesktop::iconName;
        content.desktopEntry = HubDesktop::iconName;
        content.summary = updateCountText (count);
        content.body = "Open Pelko Hub to update your plug-ins.";
        content.actions = { { "default", "Show Updates" }, { "updates", "Show Updates" } };
        return content;
    };
    traylessStart->start();
}

void PelkoHubApplication::buildTrayMenu (juce::PopupMenu& menu)
{
    TrayMenuActions actions;
    actions.openWindow = [this] { showWindow ({}); };
    actions.showUpdates = [this] { showWindow ("updates"); };
    actions.checkForUpdates = [this] { checkForUpdates(); };
    actions.quit = [this] { quit(); };
    fillTrayMenu (menu, updateCount, selfUpdateVersion, actions);
}

void PelkoHubApplication::checkForUpdates()
{
    // Users expect the menu's check to cover their plug-ins too: the background check runs now,
    // and its count reaches the menu as the scheduled one's does.
    if (auto* content = mainComponentOf (mainWindow.get()))
        content->backgroundCheck();

    PelkoUpdater::checkNow (mainWindow.get());
}

void PelkoHubApplication::showWindow (const juce::String& page, const juce::String& activationToken)
{
    if (mainWindow == nullptr)
        return;

    WindowActivation::setStartupId (mainWindow->getWindowHandle(), activationToken);

    if (! inDock)
        setInDock (true);

    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    juce::Process::makeForegroundProcess();

    if (auto* content = mainComponentOf (mainWindow.get()))
        content->webView.windowBroughtForward();

    if (page.isNotEmpty())
    {
        if (auto* content = mainComponentOf (mainWindow.get()))
        {
            content->requestedPage = page;
            content->webView.emitEventIfBrowserIsVisible ("hubShow", juce::var());
        }
    }
}

void PelkoHubApplication::timerCallback()
{
    const bool active = HubDesktop::isForegroundProcess();

    if (active && ! wasActive && mainWindow != nullptr && ! mainWindow->isVisible()
         && juce::Time::getMillisecondCounter() > suppressShowUntil)
        showWindow ({});

    wasActive = active;
}

void PelkoHubApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    const auto link = commandLine.trim().unquoted();

    if (link.startsWithIgnoreCase ("pelkohub://"))
    {
        const auto page = pageFromLink (link);

        if (mainWindow != nullptr)
        {
            showWindow (page);
        }
        else
        {
            pendingLinkPage = page;
            hasPendingLink = true;
        }
        return;
    }

    // pelko changed the plug-in folders: the cards are drawn again from a new scan, and the
    // window stays as it is.
    if (commandLine.trim() == "--plugins-changed")
    {
        if (auto* content = mainComponentOf (mainWindow.get()))
            content->webView.emitEventIfBrowserIsVisible ("pluginsChanged", juce::var());
        return;
    }

    // A plain second launch brings the window forward; a login-time start changes nothing.
    if (! commandLine.contains ("--background"))
        showWindow ({});
}

juce::String PelkoHubApplication::pageFromLink (const juce::String& link)
{
    const int schemeEnd = link.indexOf ("://");
    auto path = schemeEnd >= 0 ? link.substring (schemeEnd + 3) : juce::String();

    path = path.upToFirstOccurrenceOf ("?", false, false)
               .upToFirstOccurrenceOf ("#", false, false);

    while (path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);

    path = path.toLowerCase();

    // "plugin" alone is a plug-in link whose slug was lost with the trailing slash: like any
    // malformed plug-in link it falls back to the list of the account's plug-ins.
    if (path == "plugin")
        return "mine";

    if (path.startsWith ("plugin/"))
    {
        const auto slug = path.fromFirstOccurrenceOf ("plugin/", false, false);

        if (slug.isNotEmpty() && slug.length() <= 64 && slug.containsOnly (slugCharacters))
            return "plugin:" + slug;

        return "mine";
    }

    if (path == "plugins")
        return "mine";

    if (path == "updates" || path == "store" || path == "settings")
        return path;

    return {};
}
