#pragma once
#include <juce_gui_extra/juce_gui_extra.h>
#include "platform/webhost/RestartBackoff.h"
#include "platform/webhost/XFocusWatch.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

class WebHostProcess;
namespace webhost { struct Frame; }

// A web view with native integration: the page is served by a resource provider, every
// navigation is decided here, and the page calls registered native functions through
// window.__JUCE__.backend. On Linux the view is WebKitGTK in a helper process
// (pelko-hub-webhost), embedded in this component through XEmbed.
//
// Threads: everything here is for the message thread, except that a native function's
// completion may be called from any thread, and the resource provider is called on the helper
// connection's reader thread (so it must not touch state that changes). Nothing here waits for
// the helper: frames to it are queued (see WebHostProcess).
//
// A completion belongs to the page that made the call: the page numbers its calls afresh after
// every load, so each call is tagged with the helper's generation and the page load it came
// from, and a result for a page that has gone (reloaded, its web process or helper dead) is
// dropped rather than resolving the new page's call of the same number.
class WebBrowserHost : public juce::Component
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
        // Response headers sent with it (a Content-Security-Policy, for example).
        std::vector<std::pair<juce::String, juce::String>> headers;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

    class Options
    {
    public:
        Options withNativeIntegrationEnabled (bool enabled = true) const      { auto o = *this; o.nativeIntegration = enabled; return o; }
        Options withKeepPageLoadedWhenBrowserIsHidden() const                 { auto o = *this; o.keepLoaded = true; return o; }
        Options withResourceProvider (ResourceProvider p) const               { auto o = *this; o.provider = std::move (p); return o; }
        // Pauses before starting a helper (or, in the helper, reloading a page whose web process
        // died) again: the first, doubled after each quick death up to the longest.
        Options withRestartPauses (int firstMs, int longestMs) const
        {
            auto o = *this;
            o.firstRestartPauseMs = firstMs;
            o.longestRestartPauseMs = longestMs;
            return o;
        }
        // Once the view has been out of sight (its window hidden, as when closed to the tray) for
        // this long, the helper gives back the memory the page can do without; the page stays
        // loaded and running. Negative: never.
        Options withMemoryReleasedAfterHiddenFor (int delayMs) const          { auto o = *this; o.hiddenReleaseDelayMs = delayMs; return o; }
        Options withNativeFunction (const juce::Identifier& name, NativeFunction f) const
        {
            auto o = *this;
            o.functions.emplace_back (name, std::move (f));
            return o;
        }

        bool nativeIntegration = false;
        bool keepLoaded = false;   // the helper never unloads its page; kept for the caller's intent
        ResourceProvider provider;
        std::vector<std::pair<juce::Identifier, NativeFunction>> functions;
        int firstRestartPauseMs = 1000;
        int longestRestartPauseMs = 60000;
        int hiddenReleaseDelayMs = -1;
    };

    explicit WebBrowserHost (const Options& options);
    ~WebBrowserHost() override;

    // The address under which the resource provider's pages are served.
    static juce::String getResourceProviderRoot()   { return "juce://juce.backend/"; }

    void goToURL (const juce::String& url);

    // Sends an event to the page; only while this component's own visible flag is set.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    // Runs a script in the page (results are not returned; the page answers through the bridge).
    void evaluateJavascript (const juce::String& script);

    // true lets the navigation happen.
    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);

    // Called on the message thread whenever the page finished loading (also after a reload).
    std::function<void (const juce::String& url)> onPageLoaded;

    // The window's keys pressed while the page has the keyboard (it never sees them): Ctrl+W,
    // close the window, and Ctrl+Q, quit. Message thread.
    enum class WindowKey { close, quit };
    std::function<void (WindowKey)> onWindowKey;

    // The window holding the view came back to the foreground after the page had loaded: shown
    // again after being hidden, or X's focus came into it again after going to another window,
    // or brought forward by the app itself (windowBroughtForward). Once for each return, however
    // many of these say so. Message thread.
    std::function<void()> onCameToForeground;

    // The app brought the window forward (a link, the tray, a second launch): that counts as
    // coming to the foreground even where the window manager says nothing of the focus (it need
    // not hand it over, and under Xwayland JUCE never hears of it).
    void windowBroughtForward();

    // Hands the keyboard to the page: its window becomes X's focus and the page's own focus
    // comes back. For when the window has become active again (hidden windows lose the focus).
    void focusPage();

    // The window holding the page became active or inactive: the page hears it as a browser
    // window's page does (focus and blur), and screen readers hear the window activated.
    void setWindowActive (bool active);

    // For diagnostics and tests: the helper's process id, or -1 while none runs.
    int helperProcessId() const;

    void resized() override;
    void visibilityChanged() override;

private:
    struct CompletionSink;
    class ShowingWatcher;

    void startHelper();
    void scheduleRestart();
    void handleFrame (int generation, webhost::Frame frame);
    void handleHelperGone (int generation);
    void embed (unsigned long plugWindow);
    void decide (int64_t id, const juce::String& url);
    void receivePageMessage (int64_t pageLoad, const juce::String& json);
    void invoke (int64_t pageLoad, const juce::var& payload);
    void answerResource (WebHostProcess& connection, const webhost::Frame& request);
    void deliverCompletion (int helperGeneration, int64_t pageLoad, const juce::var& resultId, const juce::var& result);
    void showingMayHaveChanged();
    void foregroundChanged (bool nowInForeground);
    void tellHelperWhetherShown();

    const Options options;
    std::map<juce::String, NativeFunction> functionTable;
    std::shared_ptr<CompletionSink> completions;
    juce::String currentUrl;
    // Which helper is current: a frame or a completion of an earlier one is dropped.
    int generation = 0;
    webhost::RestartBackoff restarts;
    juce::uint32 helperStartedAt = 0;
    bool restartPending = false;
    // Whether the view is on screen, as last told to the helper.
    bool shown = false;
    std::unique_ptr<ShowingWatcher> showingWatcher;
    // Whether the window is in the foreground (showing, and X's focus not gone elsewhere since),
    // as far as onCameToForeground is concerned; and whether the view was showing, for the same.
    bool inForeground = false, wasShowing = false;
    bool pageLoaded = false;   // a return before the first load is not news: the page starts afresh
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long embeddedWindow = 0;
    XFocusWatch windowFocus;   // hands the keys back to the page when X's focus lands beside it
    std::unique_ptr<WebHostProcess> helper;   // last: its reader thread ends before the rest goes

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebBrowserHost)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserHost)
};
