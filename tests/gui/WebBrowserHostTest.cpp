// The web host with the real helper process and WebKitGTK: a small test page talks to test
// native functions through window.__JUCE__.backend, exactly as the app's page does.
#include "GuiTestSupport.h"
#include "platform/WebBrowserHost.h"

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
report ("loaded", location.href);
</script></body></html>)HTML";

    struct TestHost : WebBrowserHost
    {
        using WebBrowserHost::WebBrowserHost;

        bool pageAboutToLoad (const juce::String& url) override
        {
            asked.add (url);
            return url.startsWith (getResourceProviderRoot()) || url.startsWith ("about:");
        }

        void newWindowAttemptingToLoad (const juce::String& url) override   { newWindows.add (url); }

        juce::StringArray asked, newWindows;
    };

    struct WebBrowserHostTest : ::testing::Test
    {
        juce::Array<juce::var> reports;
        std::vector<WebBrowserHost::NativeFunctionCompletion> held;
        std::unique_ptr<juce::Component> window;
        TestHost* host = nullptr;

        void SetUp() override
        {
            auto options = WebBrowserHost::Options{}
                .withNativeIntegrationEnabled()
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
    // The helper's children are WebKit's network and web processes; end the web process.
    juce::ChildProcess ps;
    ASSERT_TRUE (ps.start ("pgrep -P " + juce::String (host->helperProcessId()) + " -f WebKitWebProcess"));
    const auto pids = juce::StringArray::fromLines (ps.readAllProcessOutput().trim());
    ASSERT_FALSE (pids.isEmpty() || pids[0].isEmpty());
    const int helperBefore = host->helperProcessId();

    ASSERT_EQ (kill (pids[0].getIntValue(), SIGKILL), 0);
    ASSERT_TRUE (waitForReport ("loaded", 2));
    EXPECT_EQ (host->helperProcessId(), helperBefore);
}
