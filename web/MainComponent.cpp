#include "web/MainComponent.h"
#include "web/PagePolicy.h"
#include "platform/HubSettings.h"
#include "account/AccountFunctions.h"
#include "library/BundlePlacement.h"
#include "library/ProductLock.h"

#include <BinaryData.h>

#include <cstdio>

namespace
{
    constexpr int ticksPerCheck = 43200;   // one background check every 12 hours of 1 s ticks
    constexpr int firstCheckDelayMs = 5000;
    // Length of one wait, not an upper limit: the destructor logs and waits again until the pool
    // is empty.
    constexpr int poolStopWaitMs = 20000;

    // Copies the bytes into the resource, so the reply owns its data and doesn't point into the
    // binary's arrays.
    WebBrowserHost::Resource makeResource (const char* data, int size, const char* mimeType)
    {
        WebBrowserHost::Resource resource;
        resource.data.resize ((size_t) size);
        std::memcpy (resource.data.data(), data, (size_t) size);
        resource.mimeType = mimeType;
        return resource;
    }
}

MainComponent::MainComponent()
    : webView (makeOptions())
{
    addAndMakeVisible (webView);
    // The page refreshes what may have changed while the user was elsewhere.
    webView.onCameToForeground = [this] { webView.emitEventIfBrowserIsVisible ("hubFocus", juce::var()); };
    webView.goToURL (WebBrowserHost::getResourceProviderRoot());

    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;

    const auto size = initialSizeFor (userArea);
    setSize (size.getWidth(), size.getHeight());
    startTimer (1000);

    // A crash during an earlier install may have left a bundle only as its backup, or work
    // folders behind. Put that right before any install can run: same thread, queued first.
    // Not while pelko installs: its staging files and work folder are not leftovers.
    installPool.addJob ([context = installContext()]
    {
        ProductLock::recoverWhenIdle (context.dataFolder, [&context]
        {
            BundlePlacement::recoverInterruptedInstalls (context.userFolder, Installer::downloadsFolder (context.dataFolder));
        });
    });

    juce::Timer::callAfterDelay (firstCheckDelayMs, [safe = juce::Component::SafePointer<MainComponent> (this)]
    {
        if (safe != nullptr)
            safe->backgroundCheck();
    });
}

// The order matters. Stopping the timer ends the periodic checks, the flag tells running jobs to
// finish, and stopping requests frees workers blocked on the network; only then can the wait for
// the pools be short.
MainComponent::~MainComponent()
{
    stopTimer();
    shuttingDown.exchange (true);
    auth.stopRequests();   // a reply that trickles in must not hold a worker past the pools' wait
    // Every step of a job reads shuttingDown and ends within a few seconds, so the pools are
    // waited for as long as that takes: a thread JUCE kills after a time-out takes the whole
    // app down with it (its catch-all swallows the cancellation and aborts).
    for (auto* pool : { &installPool, &generalPool })
        while (! pool->removeAllJobs (true, poolStopWaitMs))
            std::fprintf (stderr, "Pelko Hub: still waiting for a job to stop\n");
}

// Called from the initialiser list to construct webView, so the lambdas may only capture this
// here; members are read later, when the page calls. The names are the contract with the page's
// script, so a rename must be made on both sides.
WebBrowserHost::Options MainComponent::makeOptions()
{
    using Args = const juce::Array<juce::var>&;
    using Done = WebBrowserHost::NativeFunctionCompletion;

    // The account functions' pieces, read when a function is called (the pools do not exist
    // yet while the options are being built).
    auto account = [this]
    {
        return AccountFunctions::Context { auth, generalPool,
                                           [this] (const juce::var& reply) { rememberProducts (reply); } };
    };

    return WebBrowserHost::Options{}
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withMemoryReleasedAfterHiddenFor (HubSettings::hiddenReleaseDelayMs())
        .withResourceProvider ([] (const juce::String& path) { return provideResource (path); })
        .withNativeFunction ("restore",        [account] (Args a, Done d) { AccountFunctions::restore (account(), a, std::move (d)); })
        .withNativeFunction ("signIn",         [account] (Args a, Done d) { AccountFunctions::signIn (account(), a, std::move (d)); })
        .withNativeFunction ("signOut",        [account] (Args a, Done d) { AccountFunctions::signOut (account(), a, std::move (d)); })
        .withNativeFunction ("api",            [account] (Args a, Done d) { AccountFunctions::api (account(), a, std::move (d)); })
        .withNativeFunction ("hubUpdate",      [this] (Args a, Done d) { hubUpdate (a, std::move (d)); })
        .withNativeFunction ("checkForHubUpdates", [this] (Args a, Done d) { checkForHubUpdates (a, std::move (d)); })
        .withNativeFunction ("openSite",       [this] (Args a, Done d) { openSite (a, std::move (d)); })
        .withNativeFunction ("installedPlugins", [this] (Args a, Done d) { installedPlugins (a, std::move (d)); })
        .withNativeFunction ("install",        [this] (Args a, Done d) { install (a, std::move (d)); })
        .withNativeFunction ("uninstall",      [this] (Args a, Done d) { uninstall (a, std::move (d)); })
        .withNativeFunction ("loginItem",      [this] (Args a, Done d) { loginItem (a, std::move (d)); })
        .withNativeFunction ("setLoginItem",   [this] (Args a, Done d) { setLoginItem (a, std::move (d)); })
        .withNativeFunction ("desktopHasTray", [this] (Args a, Done d) { desktopHasTray (a, std::move (d)); })
        .withNativeFunction ("pendingPage",    [this] (Args a, Done d) { pendingPage (a, std::move (d)); })
        .withNativeFunction ("setUpdateCount", [this] (Args a, Done d) { setUpdateCount (a, std::move (d)); })
        .withNativeFunction ("reveal",         [this] (Args a, Done d) { reveal (a, std::move (d)); })
        .withNativeFunction ("appInfo",        [this] (Args a, Done d) { appInfo (a, std::move (d)); });
}

// Serves the page from memory by exact path. Any path not listed gives nullopt, so a new asset
// needs a branch of its own here. It uses no component state.
std::optional<WebBrowserHost::Resource> MainComponent::provideResource (const juce::String& path)
{
    if (path == "/" || path == "/index.html")
    {
        auto page = makeResource (BinaryData::index_html, BinaryData::index_htmlSize, "text/html");
        // The policy is computed from the same HTML that is served, together with the site's
        // address, so the two stay in step when the page changes.
        page.headers.push_back ({ "Content-Security-Policy", PagePolicy::contentSecurityPolicy (
            juce::String::fromUTF8 (BinaryData::index_html, BinaryData::index_htmlSize), HubSettings::siteUrl()) });
        return page;
    }

    if (path == "/fonts/Inter.woff2")
        return makeResource (BinaryData::Inter_woff2, BinaryData::Inter_woff2Size, "font/woff2");

    if (path == "/fonts/InterExt.woff2")
        return makeResource (BinaryData::InterExt_woff2, BinaryData::InterExt_woff2Size, "font/woff2");

    return std::nullopt;
}

// Caps the usable area at 1480 by 940, then takes 40 off each side length. An area of 1920 by 1040
// gives 1440 by 900, the same as the fallback; 1366 by 728 gives 1326 by 688.
juce::Rectangle<int> MainComponent::initialSizeFor (std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea)
        return { 1440, 900 };

    return { juce::jmin (userArea->getWidth(), 1480) - 40,
             juce::jmin (userArea->getHeight(), 940) - 40 };
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff09090b));
}

void MainComponent::resized()
{
    webView.setBounds (getLocalBounds());
}

void MainComponent::timerCallback()
{
    if (ticksSinceCheck++ >= ticksPerCheck - 1)
    {
        ticksSinceCheck = 0;
        generalPool.addJob ([this] { runBackgroundCheck ({}); });
    }
}

// Starts a check now and restarts the 12-hour count, so a periodic check doesn't follow right
// behind. Call it on the message thread, since timerCallback changes ticksSinceCheck there without
// a lock. done is passed on to runBackgroundCheck and may be empty.
void MainComponent::backgroundCheck (std::function<void (std::optional<int>)> done)
{
    ticksSinceCheck = 0;
    generalPool.addJob ([this, done = std::move (done)] { runBackgroundCheck (done); });
}
