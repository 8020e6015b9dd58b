// The web host with the real helper process and WebKitGTK: a small test page talks to test
// native functions through window.__JUCE__.backend, exactly as the app's page does.
#include "GuiTestSupport.h"
#include "platform/webhost/WebBrowserHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace
{
    // The page reports back through the native function "report".
    const char* testPage = R"HTML(<!doctype html><html><body style="background:#09090b">
<input id="field">
<script>
const backend = window.__JUCE__ && window.__JUCE__.backend;
let next = 1;
const waiting = new Map();
backend.addEventListener ("__juce__complete", (m) => {
  const resolve = waiting.get (m.promiseId);
  if (resolve) { waiting.delete (m.promiseId); resolve (m.result); }
});
function call (name, ...params) {
  return new Promise ((resolve) => {
    const id = next++;
    waiting.set (id, resolve);
    backend.emitEvent ("__juce__invoke", { name: name, params: params, resultId: id });
  });
}
function report (...values) { return call ("report", ...values); }
backend.addEventListener ("ping", (payload) => report ("ping", payload));
backend.addEventListener ("bulk", (payload) => report ("bulk", payload.n, payload.text.length));
report ("loaded", location.href);
</script></body></html>)HTML";

    // Every character below 0x20 except NUL (which a juce::String cannot hold), the two JS line
    // separators, quotes and a backslash.
    juce::String controlText()
    {
        juce::String text;
        for (juce::juce_wchar c = 1; c < 0x20; ++c)
            text += juce::String::charToString (c);
        return text + juce::String::charToString (0x2028) + juce::String::charToString (0x2029) + "\"'\\</script>";
    }

    // The web process WebKit runs the page in: a descendant of the helper, under bubblewrap's
    // two processes when WebKit's sandbox is on (whose command lines name it too).
    int webProcessOf (int helper)
    {
        juce::Array<int> todo { helper };
        while (! todo.isEmpty())
        {
            const auto parent = todo.removeAndReturn (0);
            juce::ChildProcess ps;
            if (! ps.start ("pgrep -P " + juce::String (parent)))
                return -1;

            for (const auto& line : juce::StringArray::fromLines (ps.readAllProcessOutput().trim()))
            {
                const auto pid = line.getIntValue();
                if (pid <= 0)
                    continue;
                if (juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFileName() == "WebKitWebProcess")
                    return pid;
                todo.add (pid);
            }
        }
        return -1;
    }

    struct TestHost : WebBrowserHost
    {
        using WebBrowserHost::WebBrowserHost;

        bool pageAboutToLoad (const juce::String& url) override
        {
            asked.add (url);
            return url.startsWith (getResourceProviderRoot()) || url.startsWith ("about:")
                || (allowDataFrames && url.startsWith ("data:"));
        }

        void newWindowAttemptingToLoad (const juce::String& url) override   { newWindows.add (url); }

        juce::StringArray asked, newWindows;
        bool allowDataFrames = false;
    };

    struct WebBrowserHostTest : ::testing::Test
    {
        // Short pauses before a helper or page comes back, so that a run of crashes fits a test.
        static constexpr int firstPauseMs = 250, longestPauseMs = 1000;

        juce::Array<juce::var> reports;
        std::vector<WebBrowserHost::NativeFunctionCompletion> held;
        std::unique_ptr<juce::Component> window;
        TestHost* host = nullptr;

        void SetUp() override
        {
            auto options = WebBrowserHost::Options{}
                .withNativeIntegrationEnabled()
                .withRestartPauses (firstPauseMs, longestPauseMs)
                .withResourceProvider ([] (const juce::String& path) -> std::optional<WebBrowserHost::Resource>
                {
                    if (path != "/")
                        return std::nullopt;
                    WebBrowserHost::Resource r;
                    const std::string text (testPage);
                    r.data.resize (text.size());
                    std::memcpy (r.data.data(), text.data(), text.size());
                    r.mimeType = "text/html";
                    return r;
                })
                .withNativeFunction ("report", [this] (const juce::Array<juce::var>& args, auto done)
                {
                    reports.add (juce::var (args));
                    done (true);
                })
                .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto done)
                {
                    done (juce::var (args));
                })
                .withNativeFunction ("controlText", [] (const juce::Array<juce::var>&, auto done)
                {
                    auto* object = new juce::DynamicObject();
                    object->setProperty ("text", controlText());
                    object->setProperty (juce::Identifier ("key" + controlText()), 1);
                    done (juce::var (object));
                })
                .withNativeFunction ("hold", [this] (const juce::Array<juce::var>&, auto done)
                {
                    held.push_back (std::move (done));
                })
                .withNativeFunction ("releaseFromWorkers", [this] (const juce::Array<juce::var>& args, auto done)
                {
                    // Complete the held calls from worker threads, one after another, in the order
                    // given: first the last one held, then backwards.
                    auto order = std::make_shared<std::vector<WebBrowserHost::NativeFunctionCompletion>> (held.rbegin(), held.rend());
                    held.clear();
                    std::thread ([order, done]
                    {
                        int n = 0;
                        for (auto& complete : *order)
                            complete (n++);
                        done (true);
                    }).detach();
                    juce::ignoreUnused (args);
                });

            window = std::make_unique<juce::Component>();
            window->setSize (800, 600);
            auto owned = std::make_unique<TestHost> (options);
            host = owned.get();
            window->addAndMakeVisible (owned.release());
            host->setBounds (0, 0, 800, 600);
            window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            window->setVisible (true);
            host->goToURL (WebBrowserHost::getResourceProviderRoot());
            ASSERT_TRUE (waitForReport ("loaded"));
        }

        void TearDown() override
        {
            window->deleteAllChildren();
            window.reset();
        }

        bool waitForReport (const juce::String& tag, int count = 1)
        {
            return guitest::pumpUntil ([&] { return reportsTagged (tag).size() >= count; });
        }

        juce::Array<juce::var> reportsTagged (const juce::String& tag) const
        {
            juce::Array<juce::var> found;
            for (const auto& r : reports)
                if (r[0].toString() == tag)
                    found.add (r);
            return found;
        }

        void run (const juce::String& script)   { host->evaluateJavascript (script); }
    };
}

TEST_F (WebBrowserHostTest, PageIsServedThroughTheProviderAndCallsComeBack)
{
    EXPECT_EQ (reportsTagged ("loaded")[0][1].toString(), WebBrowserHost::getResourceProviderRoot());

    run ("call('echo', 1, 'two', {three: [3]}, null).then((r) => report('echo', JSON.stringify(r)));");
    ASSERT_TRUE (waitForReport ("echo"));
    EXPECT_EQ (reportsTagged ("echo")[0][1].toString(), "[1,\"two\",{\"three\":[3]},null]");
}

TEST_F (WebBrowserHostTest, UnknownFunctionCompletesWithAFailure)
{
    run ("call('noSuchFunction').then((r) => report('unknown', r.ok, r.code, r.message));");
    ASSERT_TRUE (waitForReport ("unknown"));
    const auto r = reportsTagged ("unknown")[0];
    EXPECT_FALSE ((bool) r[1]);
    EXPECT_EQ (r[2].toString(), "unknown_function");
    EXPECT_TRUE (r[3].toString().isNotEmpty());
}

TEST_F (WebBrowserHostTest, WorkerCompletionsArriveInTheOrderTheyWereCalled)
{
    // Ten calls wait; workers complete them last-first. The page must see them resolve in the
    // order the completions ran, each with its own result.
    run ("window.order = [];"
         "for (let i = 0; i < 10; ++i) call('hold').then((n) => window.order.push([i, n]));"
         "setTimeout(() => call('releaseFromWorkers').then(() => setTimeout(() => report('order', JSON.stringify(window.order)), 50)), 100);");
    ASSERT_TRUE (waitForReport ("order"));

    const auto order = juce::JSON::parse (reportsTagged ("order")[0][1].toString());
    ASSERT_EQ (order.size(), 10);
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_EQ ((int) order[k][0], 9 - k) << "call resolved out of order";
        EXPECT_EQ ((int) order[k][1], k) << "result went to the wrong call";
    }
}

TEST_F (WebBrowserHostTest, EventsReachThePageWithTheirPayload)
{
    host->emitEventIfBrowserIsVisible ("ping", juce::JSON::parse ("{\"text\": \"</script><b>\\\"quoted\\\"\", \"n\": 3}"));
    host->emitEventIfBrowserIsVisible ("ping", juce::var());
    ASSERT_TRUE (waitForReport ("ping", 2));
    EXPECT_EQ (reportsTagged ("ping")[0][1].getProperty ("text", {}).toString(), "</script><b>\"quoted\"");
    EXPECT_EQ ((int) reportsTagged ("ping")[0][1].getProperty ("n", {}), 3);
    EXPECT_TRUE (reportsTagged ("ping")[1][1].isVoid() || reportsTagged ("ping")[1][1].isUndefined());

    // Nothing is sent while the component itself is hidden.
    host->setVisible (false);
    host->emitEventIfBrowserIsVisible ("ping", 1);
    host->setVisible (true);
    host->emitEventIfBrowserIsVisible ("ping", 2);
    ASSERT_TRUE (waitForReport ("ping", 3));
    guitest::pumpFor (200);
    ASSERT_EQ (reportsTagged ("ping").size(), 3);
    EXPECT_EQ ((int) reportsTagged ("ping")[2][1], 2);
}

TEST_F (WebBrowserHostTest, EveryNavigationIsDecidedByTheHost)
{
    run ("location.href = 'https://elsewhere.test/page';"
         "setTimeout(() => report('stayed', location.href), 300);");
    ASSERT_TRUE (waitForReport ("stayed"));
    EXPECT_EQ (reportsTagged ("stayed")[0][1].toString(), WebBrowserHost::getResourceProviderRoot());
    EXPECT_TRUE (host->asked.contains ("https://elsewhere.test/page"));

    run ("window.open('https://elsewhere.test/popup'); setTimeout(() => report('popup'), 300);");
    ASSERT_TRUE (waitForReport ("popup"));
    EXPECT_TRUE (host->newWindows.contains ("https://elsewhere.test/popup"));
}

TEST_F (WebBrowserHostTest, ADeadHelperIsReplacedAndThePageComesBack)
{
    const int first = host->helperProcessId();
    ASSERT_GT (first, 0);
    ASSERT_EQ (kill (first, SIGKILL), 0);

    ASSERT_TRUE (waitForReport ("loaded", 2));
    EXPECT_NE (host->helperProcessId(), first);

    // The new page talks to the same native side.
    run ("call('echo', 'again').then((r) => report('echo', r[0]));");
    ASSERT_TRUE (waitForReport ("echo"));
    EXPECT_EQ (reportsTagged ("echo")[0][1].toString(), "again");

    // Calls made before the crash that complete afterwards go nowhere, without harm.
    run ("call('hold');");
    guitest::pumpFor (200);
    ASSERT_EQ (held.size(), 1u);
    kill (host->helperProcessId(), SIGKILL);
    ASSERT_TRUE (waitForReport ("loaded", 3));
    held.front() (42);
    held.clear();
    run ("report('alive');");
    EXPECT_TRUE (waitForReport ("alive"));
}

TEST_F (WebBrowserHostTest, ADeadWebProcessReloadsThePage)
{
    // The helper's descendants are WebKit's network and web processes; end the web process.
    const int webProcess = webProcessOf (host->helperProcessId());
    ASSERT_GT (webProcess, 0);
    const int helperBefore = host->helperProcessId();

    ASSERT_EQ (kill (webProcess, SIGKILL), 0);
    ASSERT_TRUE (waitForReport ("loaded", 2));
    EXPECT_EQ (host->helperProcessId(), helperBefore);
}

TEST_F (WebBrowserHostTest, AResultOfAPageThatIsGoneNeverReachesTheNextPage)
{
    // The page numbers its calls afresh after every load. A slow call of the page that went
    // away must not resolve the new page's call that happens to have the same number.
    const std::pair<const char*, std::function<int()>> ways[] = {
        { "web process killed", [this] { return webProcessOf (host->helperProcessId()); } },
        { "helper killed",      [this] { return host->helperProcessId(); } },
    };

    for (const auto& [what, victim] : ways)
    {
        held.clear();
        const int loads = reportsTagged ("loaded").size();
        const int answers = reportsTagged ("new").size();

        run ("next = 50; call('hold').then((r) => report('old', r));");
        ASSERT_TRUE (guitest::pumpUntil ([&] { return held.size() == 1; })) << what;
        const int pid = victim();
        ASSERT_GT (pid, 0) << what;
        ASSERT_EQ (kill (pid, SIGKILL), 0) << what;
        ASSERT_TRUE (waitForReport ("loaded", loads + 1)) << what;

        run ("next = 50; call('hold').then((r) => report('new', r));");
        ASSERT_TRUE (guitest::pumpUntil ([&] { return held.size() == 2; })) << what;
        held[0] ("stale");
        guitest::pumpFor (300);
        held[1] ("fresh");

        ASSERT_TRUE (waitForReport ("new", answers + 1)) << what;
        EXPECT_EQ (reportsTagged ("new")[answers][1].toString(), "fresh") << what;
        EXPECT_TRUE (reportsTagged ("old").isEmpty()) << what;
    }
}

TEST_F (WebBrowserHostTest, ControlCharactersReachThePageAsValidJson)
{
    // A result and an event payload holding every control character: the page's JSON parser
    // must accept both, or the call never settles.
    run ("call('controlText').then((r) => report('control', r.text, Object.keys(r)[1]));");
    host->emitEventIfBrowserIsVisible ("ping", controlText());

    ASSERT_TRUE (waitForReport ("control"));
    EXPECT_EQ (reportsTagged ("control")[0][1].toString(), controlText());
    EXPECT_EQ (reportsTagged ("control")[0][2].toString(), "key" + controlText());
    ASSERT_TRUE (waitForReport ("ping"));
    EXPECT_EQ (reportsTagged ("ping")[0][1].toString(), controlText());
}

TEST_F (WebBrowserHostTest, AStoppedHelperNeverHoldsUpTheMessageThread)
{
    const int pid = host->helperProcessId();
    ASSERT_GT (pid, 0);
    ASSERT_EQ (kill (pid, SIGSTOP), 0);

    // Should sending block, this resumes the helper after a while, so that the test ends and
    // says so rather than hanging.
    std::atomic<bool> sent { false }, rescued { false };
    std::thread watchdog ([&]
    {
        for (int i = 0; i < 150 && ! sent; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! sent)
        {
            rescued = true;
            kill (pid, SIGCONT);
        }
    });

    // Far more than the socket's buffers hold.
    constexpr int events = 80;
    const auto text = juce::String::repeatedString ("x", 100000);
    for (int n = 0; n < events; ++n)
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("n", n);
        payload->setProperty ("text", text);
        host->emitEventIfBrowserIsVisible ("bulk", juce::var (payload));
    }

    // The message loop keeps going while the frames wait for the helper.
    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    guitest::pumpUntil ([&] { return ran; }, 2000);
    sent = true;
    watchdog.join();
    EXPECT_FALSE (rescued) << "sending blocked until the helper was resumed";
    EXPECT_TRUE (ran);

    // Once resumed, the helper gets every frame, in order.
    kill (pid, SIGCONT);
    ASSERT_TRUE (waitForReport ("bulk", events));
    const auto bulk = reportsTagged ("bulk");
    for (int n = 0; n < events; ++n)
    {
        EXPECT_EQ ((int) bulk[n][1], n);
        EXPECT_EQ ((int) bulk[n][2], text.length());
    }
    EXPECT_EQ (host->helperProcessId(), pid);
}

TEST_F (WebBrowserHostTest, AFrameInsideThePageCannotReachTheBridge)
{
    // A frame of another origin inside the provider's page finds no way to post to the app.
    host->allowDataFrames = true;
    run ("const f = document.createElement('iframe');"
         "f.src = 'data:text/html,<script>try { window.webkit.messageHandlers.__JUCE__.postMessage(JSON.stringify("
         "{eventId: \"__juce__invoke\", payload: {name: \"report\", params: [\"fromFrame\"], resultId: 7}})); } catch (e) {}"
         "</script>';"
         "f.onload = () => setTimeout(() => report('frameLoaded'), 300);"
         "document.body.appendChild(f);");
    ASSERT_TRUE (waitForReport ("frameLoaded"));
    guitest::pumpFor (300);
    EXPECT_TRUE (reportsTagged ("fromFrame").isEmpty());
    EXPECT_TRUE (host->asked.joinIntoString (" ").contains ("data:text/html")) << "the frame never loaded";
}

TEST_F (WebBrowserHostTest, WhatKeepsDyingComesBackAfterGrowingPausesForEver)
{
    // Six quick deaths in a row, of the helper and of the web process: each comes back, the
    // pause before it doubling from the first up to the longest.
    const std::pair<const char*, std::function<int()>> victims[] = {
        { "helper",      [this] { return host->helperProcessId(); } },
        { "web process", [this] { return webProcessOf (host->helperProcessId()); } },
    };
    const int pauses[] = { firstPauseMs, 2 * firstPauseMs, longestPauseMs, longestPauseMs, longestPauseMs, longestPauseMs };

    for (const auto& [what, victim] : victims)
    {
        for (int pause : pauses)
        {
            const int loads = reportsTagged ("loaded").size();
            const int pid = victim();
            ASSERT_GT (pid, 0) << what;
            ASSERT_EQ (kill (pid, SIGKILL), 0) << what;
            const auto killedAt = juce::Time::getMillisecondCounter();

            ASSERT_TRUE (waitForReport ("loaded", loads + 1)) << what << " did not come back";
            EXPECT_GE (juce::Time::getMillisecondCounter() - killedAt, (juce::uint32) pause) << what;
        }
    }

    run ("call('echo', 'still here').then((r) => report('echo', r[0]));");
    ASSERT_TRUE (waitForReport ("echo"));
}
