#include "platform/update/PelkoUpdater.h"
#include "platform/desktop/DesktopNotification.h"
#include "platform/desktop/DialogWindow.h"
#include "platform/desktop/HubDesktop.h"
#include "platform/HubPaths.h"
#include "platform/HubSettings.h"
#include "platform/HubVersion.h"
#include "platform/update/SelfInstall.h"
#include "platform/update/UpdateSignature.h"
#include "platform/update/UpdateSteps.h"
#include "platform/update/UpdateWindow.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
    constexpr int firstCheckMs = 60 * 1000;
    constexpr int checkIntervalMs = 24 * 60 * 60 * 1000;
    // Only a backstop: the app it replaces closes its instance link as it begins to quit, so
    // this start can take over even from one that never ends.
    constexpr int previousRunWaitMs = 120000;
    constexpr const char* skippedFileName = "hub-update-skipped";

    bool tracing()
    {
        return std::getenv ("PELKO_HUB_TRACE_UPDATES") != nullptr;
    }

    void traceLine (const juce::String& line)
    {
        if (! tracing())
            return;
        std::fprintf (stderr, "pelko-hub: %s\n", line.toRawUTF8());
        std::fflush (stderr);
    }

    int milliseconds (const char* variable, int fallback)
    {
        if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
            if (const auto ms = juce::String (value).getIntValue(); ms > 0)
                return ms;
        return fallback;
    }

    juce::File skippedFile()   { return HubPaths::dataFolder().getChildFile (skippedFileName); }
    juce::File workFolder()    { return HubPaths::dataFolder().getChildFile ("Updates"); }

    std::function<void (std::string)> updateWaiting;
    std::function<void()> quittingForUpdate;

    void publish (const juce::String& version)
    {
        traceLine ("update waiting \"" + version + "\"");
        if (updateWaiting)
            updateWaiting (version.toStdString());
    }

    // What the feed offers beyond both this version and the installed one (newer when this app
    // was started before an update was installed).
    UpdateSteps::Found checkFeed (const juce::String& feedUrl, const std::atomic<bool>& stop)
    {
        const auto layout = SelfInstall::locate();
        return UpdateSteps::check (feedUrl, HubVersion::current(), layout ? SelfInstall::installedVersion (*layout) : juce::String(),
                                   stop);
    }

    // An install the user cannot write, which its package manager updates.
    bool installIsSystemManaged()
    {
        const auto layout = SelfInstall::locate();
        return layout && SelfInstall::access (*layout) != SelfInstall::Access::replaceable;
    }

    // Lives while updates are on: the schedule, the worker and the window of a user's session.
    //
    // Jobs on the worker never touch the controller: they hold their own copies of what they
    // need and the shared `stop` flag, and reach the controller only through the message thread
    // while `alive` says it still exists. Every step of a job ends within about a second once
    // `stop` is set (transfers ask libcurl to stop, the unpack stops at its next block), so the
    // destructor waits for the running job without a time limit and never has a thread killed.
    class Controller : public juce::Timer,
                       public juce::DeletedAtShutdown
    {
    public:
        Controller (juce::String key, juce::String feed)
            : publicKey (std::move (key)), feedUrl (std::move (feed))
        {
            startTimer (milliseconds ("PELKO_HUB_UPDATE_FIRST_CHECK_MS", firstCheckMs));
            // This version has started: what an earlier update left behind, the tree it replaced
            // included, can go.
            worker.addJob ([]
            {
                workFolder().deleteRecursively (false);
                if (const auto layout = SelfInstall::locate())
                    if (SelfInstall::access (*layout) == SelfInstall::Access::replaceable)
                        SelfInstall::removeLeftovers (*layout);
            });
        }

        ~Controller() override;

        void timerCallback() override
        {
            startTimer (milliseconds ("PELKO_HUB_UPDATE_INTERVAL_MS", checkIntervalMs));
            if (checking || window != nullptr)
                return;

            checking = true;
            run ([feed = feedUrl, stop = stop] { return checkFeed (feed, *stop); },
                 [this] (UpdateSteps::Found result)
                 {
                     checking = false;
                     if (result.kind == UpdateSteps::Found::Kind::newerInstalled)
                         // Waiting like an update: the user's check offers the relaunch.
                         publish (result.installed);
                     else if (result.kind != UpdateSteps::Found::Kind::newer)
                         traceLine ("scheduled check: " + (result.kind == UpdateSteps::Found::Kind::upToDate
                                                               ? juce::String ("up to date") : result.message));
                     else if (result.item.version == skippedVersion())
                         traceLine ("scheduled check: " + result.item.version + " was skipped");
                     else if (installIsSystemManaged())
                         // Nothing the user could act on here: only "Check for Updates…" says
                         // where the update comes from.
                         traceLine ("scheduled check: " + result.item.version + " comes through the package manager");
                     else
                         publish (result.item.shortVersion);
                 });
        }

        void checkNow()
        {
            if (window != nullptr)
            {
                window->toFront (true);
                return;
            }

            window = std::make_unique<UpdateWindow>();
            window->onDismiss = window->onRemindLater = [this] { endSession(); };
            window->onSkip = [this]
            {
                if (found)
                    skippedFile().replaceWithText (found->version);
                endSession();
            };
            window->onInstall = [this] { install(); };
            window->onRelaunch = [this]
            {
                if (const auto layout = SelfInstall::locate(); layout && ! installing)
                    relaunch (*layout);
            };
            window->showChecking();
            window->setVisible (true);
            window->toFront (true);
            juce::Process::makeForegroundProcess();

            checking = true;
            run ([feed = feedUrl, stop = stop] { return checkFeed (feed, *stop); },
                 [this] (UpdateSteps::Found result) { checking = false; showFound (result); });
        }

    private:
        // Runs `work` on the worker and `then` with its result on the message thread, unless the
        // controller has gone by then. An exception from the work is a failure like any other:
        // the worker lives on, and `then` still runs (so `installing` is always cleared).
        template <typename Work, typename Then>
        void run (Work work, Then then)
        {
            worker.addJob ([work, then, self = alive]
            {
                decltype (work()) result;
                try
                {
                    result = work();
                }
                catch (const std::exception& e)
                {
                    traceLine (juce::String ("update work failed: ") + e.what());
                    result = {};
                    result.message = "Something went wrong on this computer during the update. Try again.";
                }
                juce::MessageManager::callAsync ([result, then, self]
                {
                    if (*self)
                        then (result);
                });
            });
        }

        void showFound (const UpdateSteps::Found& result)
        {
            if (window == nullptr)
                return;

            if (result.kind == UpdateSteps::Found::Kind::failed)
            {
                window->showMessage ("Update Error!", result.message);
                return;
            }

            if (result.kind == UpdateSteps::Found::Kind::upToDate)
            {
                window->showMessage ("You're up to date!", juce::String ("Pelko Hub ") + HubVersion::current()
                                                               + " is currently the newest version available.");
                return;
            }

            if (result.kind == UpdateSteps::Found::Kind::newerInstalled)
            {
                window->showInstalled (result.installed, HubVersion::current());
                publish ({});
                return;
            }

            found = result.item;
            const auto layout = SelfInstall::locate();
            if (! layout)
                window->showAvailableElsewhere (found->shortVersion, HubVersion::current(), found->notes,
                                                "This copy runs from its build folder, so it can't update itself.");
            else if (SelfInstall::access (*layout) != SelfInstall::Access::replaceable)
                window->showAvailableElsewhere (found->shortVersion, HubVersion::current(), found->notes,
                                                "This copy was installed by your system, so the update comes through "
                                                "your system's package manager.");
            else
                window->showAvailable (found->shortVersion, HubVersion::current(), found->notes);

            // The user has seen the update: the menu line and the page's notice go.
            publish ({});
        }

        void install()
        {
            const auto layout = SelfInstall::locate();
            if (window == nullptr || ! found || ! layout || installing)
                return;

            installing = true;
            window->showProgress (juce::String::fromUTF8 ("Downloading update…"), 0.0);
            run ([layout = *layout, item = *found, key = publicKey, stop = stop,
                  progress = [this, self = alive] (double fraction) { reportProgress (self, fraction); }]
                 {
                     return UpdateSteps::install (layout, item, HubVersion::current(), key, workFolder(), progress, *stop);
                 },
                 [this, layout = *layout] (UpdateSteps::Installed result)
                 {
                     installing = false;
                     if (window == nullptr)
                         return;
                     if (! result.ok)
                     {
                         window->showMessage ("Update Error!", result.message);
                         return;
                     }
                     relaunch (layout);
                 });
        }

        // Called on the worker: `this` is used only on the message thread, and only while alive.
        void reportProgress (std::shared_ptr<bool> self, double fraction)
        {
            juce::MessageManager::callAsync ([this, fraction, self]
            {
                if (*self && window != nullptr && installing)
                    window->showProgress (juce::String::fromUTF8 ("Downloading update…"), fraction);
            });
        }

        void relaunch (const SelfInstall::Layout& layout)
        {
            window->showProgress (juce::String::fromUTF8 ("Relaunching Pelko Hub…"), -1.0);
            // The new version waits for this process to end, then takes over.
            if (! SelfInstall::launchCurrent (layout, { "--updated-from=" + juce::String ((int) getpid()) }))
            {
                window->showMessage ("Update Error!", "The update is installed. Quit and open Pelko Hub again to use it.");
                return;
            }
            traceLine ("update installed, relaunching");
            // First thing, before the slow parts of quitting: a launch from now on is the new
            // version's business, not this instance's.
            if (quittingForUpdate)
                quittingForUpdate();
            juce::JUCEApplicationBase::quit();
        }

        void endSession()
        {
            if (installing)
                return;   // the download goes on; its window stays until it ends
            window = nullptr;
            found.reset();
            publish ({});
        }

        static juce::String skippedVersion()
        {
            return skippedFile().loadFileAsString().trim();
        }

        const juce::String publicKey, feedUrl;
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);            // message thread only
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>> (false);
        bool checking = false, installing = false;
        std::optional<UpdateFeed::Item> found;
        std::unique_ptr<UpdateWindow> window;
        juce::ThreadPool worker { 1, 0, juce::Thread::Priority::normal };
    };

    Controller* controller = nullptr;

    // The notice that updates are off, while the notification server may still call back about
    // it; ended with JUCE, before its message loop goes.
    struct OffNotice : juce::DeletedAtShutdown
    {
        std::unique_ptr<DesktopNotification> notification;
        ~OffNotice() override;
    };

    OffNotice* offNotice = nullptr;

    OffNotice::~OffNotice()
    {
        offNotice = nullptr;
    }

    Controller::~Controller()
    {
        *alive = false;
        *stop = true;
        stopTimer();
        worker.removeAllJobs (true, -1);
        controller = nullptr;
    }
}

void PelkoUpdater::trace (const juce::String& line)
{
    traceLine (line);
}

bool PelkoUpdater::keyTurnsUpdatesOn (const juce::String& key)
{
    return UpdateSignature::keyTurnsUpdatesOn (key);
}

void PelkoUpdater::start (std::function<void (std::string)> callback, std::function<void()> beforeQuitForUpdate)
{
    if (controller != nullptr)
        return;

    updateWaiting = std::move (callback);
    quittingForUpdate = std::move (beforeQuitForUpdate);
    traceLine (juce::String ("running version ") + HubVersion::current() + " from "
               + InstallLayout::runningExecutable().getFullPathName());

    const auto key = HubSettings::updatePublicKey();
    if (! keyTurnsUpdatesOn (key))
    {
        std::fprintf (stderr, "Pelko Hub: PELKO_UPDATE_PUBLIC_KEY isn't set in this build, so Hub updates are off.\n");
        std::fflush (stderr);
        return;
    }

    controller = new Controller (key, HubSettings::updateFeedUrl());
}

void PelkoUpdater::checkNow (juce::Component* appWindow)
{
    if (controller != nullptr)
    {
        controller->checkNow();
        return;
    }

    const juce::String title = "Updates aren't set up in this build";
    const juce::String text = "Download the latest Pelko Hub from " + HubSettings::siteHost() + "/hub.html.";
    traceLine ("update alert: " + title + " | " + text);

    // Asked from the tray with the window hidden, an alert would be a window of its own with
    // nothing to belong to: the desktop's notification says it instead.
    if (appWindow == nullptr || ! appWindow->isShowing())
    {
        DesktopNotification::Content content;
        content.appName = "Pelko Hub";
        content.iconName = HubDesktop::iconName;
        content.desktopEntry = HubDesktop::iconName;
        content.summary = title;
        content.body = text;
        if (offNotice == nullptr)
            offNotice = new OffNotice();
        offNotice->notification = std::make_unique<DesktopNotification> (content);
        return;
    }

    juce::Process::makeForegroundProcess();
    auto& lookAndFeel = appWindow->getLookAndFeel();
    auto* alert = lookAndFeel.createAlertWindow (title, text, "OK", {}, {}, juce::MessageBoxIconType::InfoIcon, 1, appWindow);
    DialogWindow::tieToOwner (alert->getWindowHandle(), appWindow->getWindowHandle());
    alert->enterModalState (true, nullptr, true);
}

void PelkoUpdater::waitForPreviousRun (const juce::StringArray& arguments)
{
    // Only an argument of its own: the same text inside a pelkohub:// link is not this.
    int pid = 0;
    for (const auto& argument : arguments)
        if (argument.startsWith ("--updated-from="))
            if (const auto digits = argument.fromFirstOccurrenceOf ("=", false, false);
                digits.isNotEmpty() && digits.length() <= 9 && digits.containsOnly ("0123456789"))
                pid = digits.getIntValue();

    if (pid <= 1 || pid == (int) getpid())
        return;

    // Only the app itself is waited for, never a process that happens to have that number.
    const auto program = juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFileName();
    if (program != "pelko-hub" && program != "pelko-hub (deleted)")
        return;

    const auto gone = [pid]
    {
        if (kill (pid, 0) != 0)
            return true;
        // A process that has ended but not been reaped by its parent still answers kill().
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
    };

    for (int waited = 0; waited < previousRunWaitMs && ! gone(); waited += 20)
        juce::Thread::sleep (20);
}
