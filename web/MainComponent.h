#pragma once
#include "web/HubWebView.h"
#include "account/HubAuth.h"
#include "library/Installer.h"
#include "library/Product.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

// The main window's content: hosts the web view that shows the embedded page, and holds the
// native side's shared state and worker pools.
//
// Threads: construction, destruction, the timer and every native function body run on the
// message thread. Pooled jobs run on generalPool (two threads) or installPool (one thread, in
// order) and report back only through their completions. shuttingDown is the one flag jobs
// read while the message thread may write it.
class MainComponent : public juce::Component,
                      public juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Resets the tick count and queues the background update check on generalPool. `done`, if
    // given, is called on the message thread with the count of updates, or nothing when the
    // check could not count (no session, no reply); not when the component went first.
    void backgroundCheck (std::function<void (std::optional<int>)> done = {});

    // The embedded page and fonts, by exact path; nothing for any other path. Any thread.
    static std::optional<WebBrowserHost::Resource> provideResource (const juce::String& path);

    // The initial size for a primary display whose user area has this size (or none).
    static juce::Rectangle<int> initialSizeFor (std::optional<juce::Rectangle<int>> userArea);

    // The address "openSite" opens for its argument.
    static juce::String siteAddressFor (const juce::String& argument);

    // One product of the account's catalogue, keyed by slug in `products`.
    using Product = ::Product;

    // Replaces the catalogue with the valid entries of a library reply. Any thread.
    void rememberProducts (const juce::var& libraryReply);
    // Copies the entry for this exact slug into `product`; false leaves it untouched. Any thread.
    bool findProduct (const juce::String& slug, Product& product);
    // The session's state object for the page, after the given outcome. Any thread.
    juce::var stateResult (const HubAuth::Result& result) const;

    // The installed products as the page's object keyed by slug, each {"version", "where"}.
    // Blocking; worker threads only.
    juce::var scanInstalled();
    // Installs or updates one product and answers with the page's reply object. Blocking; the
    // install pool only.
    juce::var runInstall (const juce::String& slug);
    // Posts an "installProgress" event to the page. Any thread; nothing waits for delivery.
    void emitProgress (const juce::String& slug, const juce::String& phase, int pct);

    std::function<void (int)> onUpdateCount;
    // Whether a tray shows the app's icon now (message thread); none means it does.
    std::function<bool()> trayShown;
    juce::String requestedPage;
    juce::String hubUpdateVersion;
    int ticksSinceCheck = 0;
    std::mutex productsLock;
    ProductMap products;
    std::atomic<bool> shuttingDown { false };
    HubAuth auth;
    HubWebView webView;

private:
    WebBrowserHost::Options makeOptions();
    void runBackgroundCheck (std::function<void (std::optional<int>)> done);
    Installer::Context installContext();
    ProductMap productsSnapshot();

    // Native function bodies of the plug-in library.
    void installedPlugins (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void install (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void uninstall (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void reveal (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);

    // Native function bodies that answer on the message thread.
    void hubUpdate (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void checkForHubUpdates (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void openSite (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void setUpdateCount (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void loginItem (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void setLoginItem (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void desktopHasTray (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void pendingPage (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);
    void appInfo (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done);

    juce::ThreadPool generalPool { 2, 0, juce::Thread::Priority::normal };
    juce::ThreadPool installPool { 1, 0, juce::Thread::Priority::normal };

    friend struct MainComponentTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
