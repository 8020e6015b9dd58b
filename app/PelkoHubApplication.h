#pragma once
#include <juce_gui_extra/juce_gui_extra.h>
#include "app/CrownIcon.h"
#include "app/TraylessStart.h"
#include "platform/HubVersion.h"

class InstanceLink;

// The application menu bar model: no menus of our own.
class EmptyMenuBar : public juce::MenuBarModel
{
public:
    juce::StringArray getMenuBarNames() override                    { return {}; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
    void menuItemSelected (int, int) override                       {}
};

// The process: start-up, the one main window, background mode, second launches and links.
// Threads: message thread only.
class PelkoHubApplication : public juce::JUCEApplication,
                            private juce::Timer
{
public:
    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, std::function<void()> onCloseFn);
        void closeButtonPressed() override;
        // Ctrl+W closes the window, Ctrl+Q quits (the page's copies come from the web host).
        bool keyPressed (const juce::KeyPress&) override;
        // A window shown again has lost its keyboard focus with the hiding: give it back to the
        // page, so typing reaches it without a click.
        void activeWindowStatusChanged() override;
        // The keyboard given to the window itself goes on to the page.
        void focusGained (FocusChangeType) override;
        // The title, class, machine and icons a desktop reads (see WindowIdentity). The window
        // starts off the desktop; call once it is added, after its title-bar and resize settings.
        void applyIdentity();

        std::function<void()> onClose;
    };

    PelkoHubApplication();
    ~PelkoHubApplication() override;

    const juce::String getApplicationName() override       { return "Pelko Hub"; }
    const juce::String getApplicationVersion() override    { return HubVersion::current(); }
    // JUCE 7.0.5's own single-instance check ends a second launch on Linux without handing its
    // command line over (MessageManager::broadcastMessage is empty there, and the check cannot
    // be switched off). InstanceLink keeps the app to one instance and forwards instead; this can
    // return false again once the framework forwards the command line on Linux.
    bool moreThanOneInstanceAllowed() override             { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override                    { quit(); }

    // activationToken: what the desktop handed over for this raise (a tray click), or empty.
    void showWindow (const juce::String& page, const juce::String& activationToken = {});

    // The page name a pelkohub:// link asks for ("" when it names none).
    static juce::String pageFromLink (const juce::String& link);

    // Exposed for tests of the window behaviour.
    MainWindow* getMainWindow() const noexcept  { return mainWindow.get(); }
    bool isInDock() const noexcept              { return inDock; }
    int getUpdateCount() const noexcept         { return updateCount; }
    CrownIcon* getTrayIcon() const noexcept     { return trayIcon.get(); }
    // The display version of a waiting update of the app itself; empty when none.
    const juce::String& getSelfUpdateVersion() const noexcept { return selfUpdateVersion; }

private:
    void timerCallback() override;
    void closeWindow();
    void setInDock (bool regular);
    void createTrayIcon();
    // Whether a tray shows the crown now; without one, closing the window quits.
    bool trayShown() const;
    void startTrayless();
    void buildTrayMenu (juce::PopupMenu& menu);
    // The menu's "Check for Updates…": the app itself and the plug-ins.
    void checkForUpdates();

    EmptyMenuBar menuBar;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<CrownIcon> trayIcon;
    std::unique_ptr<TraylessStart> traylessStart;
    juce::String pendingLinkPage;
    bool hasPendingLink = false;
    int updateCount = 0;
    juce::String selfUpdateVersion;
    bool wasActive = false;
    bool inDock = true;
    juce::uint32 suppressShowUntil = 0;
    std::unique_ptr<InstanceLink> instanceLink;
};
