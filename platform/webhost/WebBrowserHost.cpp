#include "platform/webhost/WebBrowserHost.h"
#include "platform/webhost/WebHostProcess.h"
#include "platform/PageJson.h"
#include "platform/webhost/XEmbedActivation.h"
#include "platform/GuardedJson.h"

#include <deque>
#include <iostream>
#include <mutex>

namespace
{
    juce::var failure (const juce::String& message, const juce::String& code)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("ok", false);
        object->setProperty ("code", code);
        object->setProperty ("message", message);
        object->setProperty ("status", 0);
        return juce::var (object);
    }

    std::string eventScript (const juce::Identifier& eventId, const juce::var& payload)
    {
        // Both arguments travel as JSON string literals, so nothing in them can break out.
        return ("window.__JUCE__.backend.emitByBackend("
                + PageJson::quote (eventId.toString())
                + ", " + PageJson::quote (PageJson::toJson (payload)) + ");").toStdString();
    }

    // Room left in a frame for the script around a result.
    constexpr size_t maxScriptBytes = webhost::maxFrameBytes - 1024;
}

// Completions may be called on any thread; results reach the page on the message thread in
// the order the completions were called.
struct WebBrowserHost::CompletionSink
{
    struct Result
    {
        int helperGeneration;
        int64_t pageLoad;
        juce::var resultId, result;
    };

    explicit CompletionSink (WebBrowserHost& h) : host (&h) {}

    void complete (Result r)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            deliver (r);
            return;
        }

        {
            std::lock_guard<std::mutex> guard (lock);
            waiting.push_back (std::move (r));
        }

        juce::MessageManager::callAsync ([self = weakSelf.lock()]
        {
            if (self != nullptr)
                self->drain();
        });
    }

    void drain()
    {
        for (;;)
        {
            Result next;
            {
                std::lock_guard<std::mutex> guard (lock);
                if (waiting.empty())
                    return;
                next = std::move (waiting.front());
                waiting.pop_front();
            }
            deliver (next);
        }
    }

    void deliver (const Result& r)
    {
        if (auto* h = host.get())
            h->deliverCompletion (r.helperGeneration, r.pageLoad, r.resultId, r.result);
    }

    juce::WeakReference<WebBrowserHost> host;   // read on the message thread only
    std::weak_ptr<CompletionSink> weakSelf;
    std::mutex lock;
    std::deque<Result> waiting;
};

// Hears when an ancestor's visibility changes (the window hidden to the tray, shown again), which
// visibilityChanged() alone does not: it follows this component's own flag only.
class WebBrowserHost::ShowingWatcher : public juce::ComponentMovementWatcher
{
public:
    explicit ShowingWatcher (WebBrowserHost& h) : ComponentMovementWatcher (&h), host (h) {}

    using ComponentMovementWatcher::componentMovedOrResized;
    using ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override                 { host.showingMayHaveChanged(); }
    void componentVisibilityChanged() override           { host.showingMayHaveChanged(); }

private:
    WebBrowserHost& host;
};

WebBrowserHost::WebBrowserHost (const Options& o)
    : options (o), restarts (o.firstRestartPauseMs, o.longestRestartPauseMs)
{
    for (const auto& [name, function] : options.functions)
        functionTable[name.toString()] = function;

    completions = std::make_shared<CompletionSink> (*this);
    completions->weakSelf = completions;
    setOpaque (true);
    showingWatcher = std::make_unique<ShowingWatcher> (*this);
    windowFocus.onFocusCameIn = [this]
    {
        if (isShowing())
            foregroundChanged (true);
    };
    windowFocus.onFocusWentOut = [this] { foregroundChanged (false); };
    windowFocus.onPageMapped = [this]
    {
        // Only while the window has X's focus: the page must not take it from another window.
        if (embedded != nullptr && embedded->hasKeyboardFocus (false))
            if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
                focusPage();
    };
    windowFocus.onFocusOnWindowItself = [this]
    {
        if (embedded != nullptr && embedded->hasKeyboardFocus (false))
            focusPage();
    };
    startHelper();
}

WebBrowserHost::~WebBrowserHost()
{
    showingWatcher.reset();
    embedded.reset();   // while the helper's window still exists
    helper.reset();     // joins the reader thread, which may be inside the resource provider
}

int WebBrowserHost::helperProcessId() const
{
    return helper != nullptr ? (int) helper->processId() : -1;
}

void WebBrowserHost::startHelper()
{
    restartPending = false;
    helperStartedAt = juce::Time::getMillisecondCounter();
    const int gen = ++generation;
    juce::WeakReference<WebBrowserHost> weak (this);

    helper = std::make_unique<WebHostProcess> (
        [this, weak, gen] (WebHostProcess& connection, webhost::Frame frame)
        {
            // Resources are answered right here: the provider only reads constant data, and the
            // page must not wait for a busy message thread to get its fonts.
            if (frame.type == "resource")
            {
                answerResource (connection, frame);
                return;
            }

            juce::MessageManager::callAsync ([weak, gen, f = std::move (frame)]() mutable
            {
                if (auto* host = weak.get())
                    host->handleFrame (gen, std::move (f));
            });
        },
        [weak, gen]
        {
            juce::MessageManager::callAsync ([weak, gen]
            {
                if (auto* host = weak.get())
                    host->handleHelperGone (gen);
            });
        },
        std::vector<std::string> { "--reload-pauses", std::to_string (options.firstRestartPauseMs),
                                   std::to_string (options.longestRestartPauseMs) });

    if (! helper->isRunning())
    {
        helper.reset();
        scheduleRestart();
    }
}

void WebBrowserHost::scheduleRestart()
{
    if (restartPending)
        return;

    // Never give up: a window left blank for the rest of the session is worse than a helper
    // that is tried again now and then.
    const auto ran = (int64_t) (juce::Time::getMillisecondCounter() - helperStartedAt);
    const int pause = restarts.pauseAfter (ran);
    restartPending = true;

    juce::Timer::callAfterDelay (juce::jmax (1, pause), [weak = juce::WeakReference<WebBrowserHost> (this)]
    {
        if (auto* host = weak.get())
            if (host->restartPending)
                host->startHelper();
    });
}

void WebBrowserHost::answerResource (WebHostProcess& connection, const webhost::Frame& request)
{
    std::optional<Resource> resource;

    if (options.provider)
        resource = options.provider (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));

    webhost::Frame reply { "resource", request.id, resource.has_value() ? 1 : 0, {} };

    if (resource)
    {
        reply.body = resource->mimeType.toStdString();
        reply.body.push_back ('\0');
        for (const auto& [name, value] : resource->headers)
            reply.body += (name + ": " + value.removeCharacters ("\r\n") + "\n").toStdString();
        reply.body.push_back ('\0');
        reply.body.append (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
    }

    connection.send (reply);
}

void WebBrowserHost::handleFrame (int gen, webhost::Frame frame)
{
    if (gen != generation || helper == nullptr)
        return;

    const auto body = juce::String::fromUTF8 (frame.body.data(), (int) frame.body.size());

    if (frame.type == "ready")
    {
        helper->send ({ "root", 0, 0, getResourceProviderRoot().toStdString() });
        // Screen readers announce the page's window by this name.
        if (auto* window = getTopLevelComponent(); window != this)
            helper->send ({ "title", 0, 0, window->getName().toStdString() });
        embed ((unsigned long) frame.id);

        if (currentUrl.isNotEmpty())
            helper->send ({ "load", 0, 0, currentUrl.toStdString() });

        shown = isShowing();
        tellHelperWhetherShown();
    }
    else if (frame.type == "policy")
    {
        decide (frame.id, body);
    }
    else if (frame.type == "newWindow")
    {
        newWindowAttemptingToLoad (body);
    }
    else if (frame.type == "message")
    {
        if (options.nativeIntegration)
            receivePageMessage (frame.id, body);
    }
    else if (frame.type == "key")
    {
        if (onWindowKey && (body == "close" || body == "quit"))
            onWindowKey (body == "close" ? WindowKey::close : WindowKey::quit);
    }
    else if (frame.type == "loaded")
    {
        // For start-up measurements: PELKO_HUB_TRACE_LOAD=1 reports each finished page load.
        if (std::getenv ("PELKO_HUB_TRACE_LOAD") != nullptr)
            std::cerr << "pelko-hub: page loaded " << juce::Time::getMillisecondCounterHiRes() << std::endl;

        pageLoaded = true;

        if (onPageLoaded)
            onPageLoaded (body);
    }
}

void WebBrowserHost::handleHelperGone (int gen)
{
    if (gen != generation)
        return;

    // The helper died (or was killed): drop its window and start a fresh one with the page.
    windowFocus.watchPage (0);
    embedded.reset();
    helper.reset();
    scheduleRestart();
}

void WebBrowserHost::embed (unsigned long plugWindow)
{
    embeddedWindow = plugWindow;
    embedded = std::make_unique<juce::XEmbedComponent> (plugWindow, true, false);
    addAndMakeVisible (*embedded);
    embedded->setBounds (getLocalBounds());

    // Without this, typing into the page works only after a click when no window manager
    // hands the focus over.
    if (isShowing())
        embedded->grabKeyboardFocus();

    helper->send ({ "focus", 0, 0, {} });
    windowFocus.watchPage (plugWindow);
}

void WebBrowserHost::decide (int64_t id, const juce::String& url)
{
    const bool allow = pageAboutToLoad (url);

    if (helper != nullptr)
        helper->send ({ "policy", id, allow ? 1 : 0, {} });
}

void WebBrowserHost::receivePageMessage (int64_t pageLoad, const juce::String& json)
{
    // The page runs in another process: what it sends is read with the guards of a reply.
    const auto message = GuardedJson::parse (json);
    const auto eventId = message.getProperty ("eventId", {}).toString();

    if (eventId == "__juce__invoke")
        invoke (pageLoad, message.getProperty ("payload", {}));
}

void WebBrowserHost::invoke (int64_t pageLoad, const juce::var& payload)
{
    const auto name = payload.getProperty ("name", {}).toString();
    const auto resultId = payload.getProperty ("resultId", {});
    juce::Array<juce::var> params;

    if (const auto* list = payload.getProperty ("params", {}).getArray())
        params = *list;

    auto once = std::make_shared<std::atomic<bool>> (false);
    NativeFunctionCompletion completion = [sink = completions, gen = generation, pageLoad, resultId, once] (juce::var result)
    {
        // A body must complete once; a second call is a bug in the body and is ignored.
        if (! once->exchange (true))
            sink->complete ({ gen, pageLoad, resultId, result });
    };

    auto it = functionTable.find (name);

    if (it == functionTable.end())
    {
        // An unknown name must not leave the page waiting for ever.
        completion (failure ("This isn't available in this version of Pelko Hub.", "unknown_function"));
        return;
    }

    it->second (params, std::move (completion));
}

void WebBrowserHost::deliverCompletion (int helperGeneration, int64_t pageLoad,
                                        const juce::var& resultId, const juce::var& result)
{
    // The page that asked lived in an earlier helper: its calls died with it.
    if (helperGeneration != generation || helper == nullptr || ! isVisible())
        return;

    auto script = [&resultId] (const juce::var& value)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("promiseId", resultId);
        object->setProperty ("result", value);
        return eventScript ("__juce__complete", juce::var (object));
    };

    auto text = script (result);

    // A result too large for one frame still settles the call.
    if (text.size() > maxScriptBytes)
        text = script (failure ("This reply is too large.", "too_large"));

    // The helper runs it only while the page of this load is the one shown.
    helper->send ({ "eval", pageLoad, 0, std::move (text) });
}

void WebBrowserHost::evaluateJavascript (const juce::String& script)
{
    if (helper != nullptr)
        helper->send ({ "eval", 0, 0, script.toStdString() });
}

void WebBrowserHost::goToURL (const juce::String& url)
{
    currentUrl = url;

    if (helper != nullptr && embedded != nullptr)
        helper->send ({ "load", 0, 0, url.toStdString() });
}

void WebBrowserHost::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isVisible() && helper != nullptr)
        helper->send ({ "eval", 0, 0, eventScript (eventId, payload) });
}

bool WebBrowserHost::pageAboutToLoad (const juce::String&)
{
    return true;
}

void WebBrowserHost::newWindowAttemptingToLoad (const juce::String&)
{
}

void WebBrowserHost::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void WebBrowserHost::focusPage()
{
    if (embedded == nullptr || ! isShowing())
        return;

    // JUCE hands X's focus to the embedded window only when the component gains the keyboard
    // focus; one that kept it while its window was hidden has to gain it afresh.
    if (embedded->hasKeyboardFocus (false))
        embedded->giveAwayKeyboardFocus();

    embedded->grabKeyboardFocus();
    helper->send ({ "focus", 0, 0, {} });
}

void WebBrowserHost::setWindowActive (bool active)
{
    if (embedded == nullptr)
        return;

    sendXEmbedActivation (embeddedWindow, active);
    if (active)
        focusPage();
}

void WebBrowserHost::visibilityChanged()
{
    if (embedded != nullptr && isShowing())
        embedded->grabKeyboardFocus();

    showingMayHaveChanged();
}

void WebBrowserHost::showingMayHaveChanged()
{
    auto* peer = getPeer();
    windowFocus.watch (peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0);

    const bool nowShown = isShowing();
    if (nowShown != wasShowing)
    {
        wasShowing = nowShown;
        foregroundChanged (nowShown);
    }

    if (nowShown == shown)
        return;

    shown = nowShown;
    tellHelperWhetherShown();
}

void WebBrowserHost::windowBroughtForward()
{
    if (isShowing())
        foregroundChanged (true);
}

void WebBrowserHost::foregroundChanged (bool nowInForeground)
{
    const bool cameBack = nowInForeground && ! inForeground;
    inForeground = nowInForeground;

    if (cameBack && pageLoaded && onCameToForeground != nullptr)
        onCameToForeground();
}

void WebBrowserHost::tellHelperWhetherShown()
{
    // "hidden" carries the delay before the helper releases memory (negative: it never does).
    if (helper != nullptr && embedded != nullptr)
        helper->send ({ shown ? "shown" : "hidden", shown ? 0 : options.hiddenReleaseDelayMs, 0, {} });
}
