// The main component with the real page: what reaches the page and what the page can make the
// app do. The page reports back through "setUpdateCount", whose count the test receives.
#include "GuiTestSupport.h"
#include "web/MainComponent.h"
#include "platform/HubPaths.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>   // last: its macros (None, Bool) break the headers above

namespace
{
    const char* site = "https://pelko.example";

    struct MainComponentTest : ::testing::Test
    {
        std::unique_ptr<guitest::RecordingOpener> opener;
        std::unique_ptr<MainComponent> main;
        juce::Array<int> counts;
        int loads = 0;

        void SetUp() override
        {
            setenv ("PELKO_HUB_SITE_URL", site, 1);
            opener = std::make_unique<guitest::RecordingOpener>();

            main = std::make_unique<MainComponent>();
            main->onUpdateCount = [this] (int n) { counts.add (n); };
            main->webView.onPageLoaded = [this] (const juce::String&) { ++loads; };
            main->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            main->setVisible (true);
            ASSERT_TRUE (guitest::pumpUntil ([this] { return loads > 0; }));
            guitest::pumpFor (300);   // let the page finish its own start-up calls
        }

        void TearDown() override
        {
            main.reset();
            opener.reset();
            unsetenv ("PELKO_HUB_SITE_URL");
        }

        // Calls a native function from inside the page, as the page's own script does.
        void callFromPage (const juce::String& name, const juce::String& paramsJson, const juce::String& then = "() => {}")
        {
            main->webView.evaluateJavascript (
                "(() => { const b = window.__JUCE__.backend; const id = 1e9 + Math.floor (Math.random() * 1e6);"
                "const token = b.addEventListener('__juce__complete', (m) => { if (m.promiseId === id) {"
                "b.removeEventListener(token); (" + then + ")(m.result); } });"
                "b.emitEvent('__juce__invoke', { name: '" + name + "', params: " + paramsJson + ", resultId: id }); })();");
        }

        void reportCount (const juce::String& expression)
        {
            callFromPage ("setUpdateCount", "[" + expression + "]");
        }

        bool waitForCounts (int n)   { return guitest::pumpUntil ([&] { return counts.size() >= n; }, 10000); }
    };
}

TEST_F (MainComponentTest, SetUpdateCountConvertsLikeAVar)
{
    const std::pair<const char*, int> cases[] = {
        { "[7]", 7 }, { "['12']", 12 }, { "[3.9]", 3 }, { "[true]", 1 }, { "[]", 0 }, { "['abc']", 0 }, { "[null]", 0 },
    };

    for (const auto& [params, expected] : cases)
    {
        counts.clear();
        callFromPage ("setUpdateCount", params);
        ASSERT_TRUE (waitForCounts (1)) << params;
        EXPECT_EQ (counts[0], expected) << params;
    }
}

TEST_F (MainComponentTest, HubFocusIsSentOnlyWhenTheWindowComesBackToTheFront)
{
    main->webView.evaluateJavascript (
        "window.focusEvents = 0;"
        "window.__JUCE__.backend.addEventListener('hubFocus', () => { ++window.focusEvents; });");
    guitest::pumpFor (100);

    // Another application's window, and X's focus moved as a window manager moves it, from a
    // connection of its own.
    juce::Component other;
    other.setSize (200, 200);
    other.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    other.setVisible (true);
    auto* x = XOpenDisplay (nullptr);
    ASSERT_NE (x, nullptr);
    const auto windowOf = [] (juce::Component& c) { return (Window) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle(); };
    const auto focusOn = [&] (Window w)
    {
        XSetInputFocus (x, w, RevertToParent, CurrentTime);
        XSync (x, False);
        guitest::pumpFor (300);
    };
    const auto focusEvents = [this]
    {
        counts.clear();
        reportCount ("window.focusEvents");
        return waitForCounts (1) ? counts[0] : -1;
    };

    focusOn (windowOf (*main));
    main->webView.focusPage();   // the focus moving inside the window, onto the page
    guitest::pumpFor (300);
    EXPECT_EQ (focusEvents(), 0) << "at start, or with the focus moving within the window";

    focusOn (windowOf (other));
    focusOn (windowOf (*main));
    EXPECT_EQ (focusEvents(), 1) << "the focus came back from another window";

    // A keyboard grab (a menu open elsewhere) lends the keys out and gives them back.
    XGrabKeyboard (x, windowOf (other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync (x, False);
    guitest::pumpFor (300);
    XUngrabKeyboard (x, CurrentTime);
    XSync (x, False);
    guitest::pumpFor (300);
    EXPECT_EQ (focusEvents(), 1) << "a keyboard grab counted as leaving and coming back";

    // Hidden (closed to the tray) and shown again, before anything hands over the focus; then
    // a window manager focuses it, which is the same return.
    main->setVisible (false);
    guitest::pumpFor (300);
    main->setVisible (true);
    guitest::pumpFor (300);
    EXPECT_EQ (focusEvents(), 2) << "shown again after being hidden";
    focusOn (windowOf (*main));
    EXPECT_EQ (focusEvents(), 2) << "shown and then focused counted twice";

    main->webView.windowBroughtForward();
    guitest::pumpFor (300);
    EXPECT_EQ (focusEvents(), 2) << "brought forward while already in front";

    // Another window has the focus; the app brings its window forward (a link, the tray), and
    // then the focus follows: one return.
    focusOn (windowOf (other));
    main->webView.windowBroughtForward();
    guitest::pumpFor (300);
    focusOn (windowOf (*main));
    EXPECT_EQ (focusEvents(), 3) << "brought forward from behind another window";

    XCloseDisplay (x);
}

TEST_F (MainComponentTest, OpenSiteAndStrayNavigationOnlyEverOpenTheSite)
{
    callFromPage ("openSite", "['store']", "(r) => window.__JUCE__.backend.emitEvent('__juce__invoke', {name: 'setUpdateCount', params: [r === true ? 1 : 0], resultId: 5e9})");
    ASSERT_TRUE (waitForCounts (1));
    EXPECT_EQ (counts[0], 1);
    callFromPage ("openSite", "['https://elsewhere.test/x']");
    callFromPage ("openSite", "['support']");

    // A link to the site opens outside and the view stays; any other address does nothing.
    main->webView.evaluateJavascript ("location.href = '" + juce::String (site) + "/news.html';");
    guitest::pumpFor (300);
    main->webView.evaluateJavascript ("location.href = 'https://other.test/';");
    main->webView.evaluateJavascript ("window.open('" + juce::String (site) + "');");
    main->webView.evaluateJavascript ("window.open('https://other.test/popup');");
    guitest::pumpFor (500);

    opener->waitForOpened (5);
    guitest::pumpFor (300);
    const juce::String s (site);
    juce::StringArray expected;
    expected.add (s + "/store.html");
    expected.add (s + "/account.html");
    expected.add ("mailto:support@pelko.invalid?subject=Pelko%20Hub");
    expected.add (s + "/news.html");
    expected.add (s + "/");   // WebKit normalises the bare origin with a slash
    // Each address goes to its own opener process, so they may land in any order.
    auto opened = opener->opened();
    opened.sort (false);
    expected.sort (false);
    EXPECT_EQ (opened, expected)
        << opened.joinIntoString (" | ");

    counts.clear();
    reportCount ("location.href === 'juce://juce.backend/' ? 1 : 0");
    ASSERT_TRUE (waitForCounts (1));
    EXPECT_EQ (counts[0], 1) << "the view left the embedded page";
}

TEST_F (MainComponentTest, PendingPageIsHandedOutOnce)
{
    main->requestedPage = "store";
    const auto check = juce::String ("(r) => window.__JUCE__.backend.emitEvent('__juce__invoke', {name: 'setUpdateCount', "
                                     "params: [r.page === 'store' ? 1 : r.page === '' ? 2 : 3], resultId: 7e9 + Math.random()})");
    callFromPage ("pendingPage", "[]", check);
    ASSERT_TRUE (waitForCounts (1));
    callFromPage ("pendingPage", "[]", check);
    ASSERT_TRUE (waitForCounts (2));
    EXPECT_EQ (counts, juce::Array<int> ({ 1, 2 }));
    EXPECT_TRUE (main->requestedPage.isEmpty());
}

TEST_F (MainComponentTest, BackgroundCheckComesRoundEvery43200Ticks)
{
    main->ticksSinceCheck = 43198;
    main->timerCallback();
    EXPECT_EQ (main->ticksSinceCheck, 43199);
    main->timerCallback();
    EXPECT_EQ (main->ticksSinceCheck, 0);

    main->ticksSinceCheck = 100;
    main->backgroundCheck();
    EXPECT_EQ (main->ticksSinceCheck, 0);
}

namespace
{
    juce::File homeFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    void makeBundle (const juce::File& bundle, const juce::String& version)
    {
        bundle.getChildFile ("Contents").createDirectory();
        bundle.getChildFile ("Contents/Info.plist").replaceWithText (
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
            "<string>" + version + "</string></dict></plist>");
    }

    // The page's answer to a check, reported back as a count: 1 when it holds, 0 when not.
    juce::String reportWhether (const juce::String& condition)
    {
        return "(r) => window.__JUCE__.backend.emitEvent('__juce__invoke', {name: 'setUpdateCount', "
               "params: [(" + condition + ") ? 1 : 0], resultId: 8e9 + Math.random()})";
    }
}

TEST_F (MainComponentTest, LibraryFunctionsAnswerThePageInItsShapes)
{
    homeFolder().getChildFile (".lv2").deleteRecursively();
    makeBundle (homeFolder().getChildFile (".lv2/Synth.lv2"), "1.0");
    main->rememberProducts (juce::JSON::parse (R"({"ok": true, "plugins": [{"slug": "synth", "bundle": "Synth", "title": "Synth", "version": "2.0", "installable": true}]})"));

    const std::pair<juce::String, juce::String> calls[] = {
        // A bundle without manifest.ttl: present, and reported as one a host would not load.
        { "installedPlugins", "r.ok === true && JSON.stringify(r.plugins) === '{\"synth\":{\"version\":\"1.0\",\"where\":\"user\",\"visible\":false,"
                              "\"reason\":\"the file that describes its LV2 is missing\"}}'" },
        { "install", "r.ok === false && r.code === 'install_failed' && r.message === 'Refresh the Hub and try again.' && r.status === 0" },
        { "reveal", "r === false" },
    };

    for (const auto& [name, condition] : calls)
    {
        counts.clear();
        callFromPage (name, name == "installedPlugins" ? "[]" : "['nothing']", reportWhether (condition));
        ASSERT_TRUE (waitForCounts (1)) << name;
        EXPECT_EQ (counts[0], 1) << name;
    }

    // Uninstall goes through the install thread to the Trash.
    counts.clear();
    callFromPage ("uninstall", "['synth']", reportWhether ("r.ok === true && Object.keys(r).length === 1"));
    ASSERT_TRUE (waitForCounts (1));
    EXPECT_EQ (counts[0], 1);
    EXPECT_FALSE (homeFolder().getChildFile (".lv2/Synth.lv2").exists());
}

TEST_F (MainComponentTest, InstallProgressReachesThePage)
{
    main->webView.evaluateJavascript (
        "window.__JUCE__.backend.addEventListener('installProgress', (p) => window.__JUCE__.backend.emitEvent('__juce__invoke', "
        "{name: 'setUpdateCount', params: [p.slug === 'synth' && p.phase === 'download' ? p.pct : -1], resultId: 9e9 + Math.random()}));");
    guitest::pumpFor (100);

    counts.clear();
    main->emitProgress ("synth", "download", 42);
    ASSERT_TRUE (waitForCounts (1));
    EXPECT_EQ (counts[0], 42);
}

TEST (MainComponentStart, AnInstallInterruptedByACrashIsPutRightAtStart)
{
    // The bundle was moved aside and the new one never arrived: only the backup is left, and a
    // work folder. Starting the app brings the bundle back and clears the work folder.
    const auto bundle = homeFolder().getChildFile (".lv2/Synth.lv2");
    bundle.deleteRecursively();
    makeBundle (bundle.getSiblingFile ("Synth.lv2.pelko-old"), "1.0");
    const auto work = HubPaths::dataFolder().getChildFile ("Downloads/synth/unpacked");
    work.createDirectory();

    auto main = std::make_unique<MainComponent>();
    EXPECT_TRUE (guitest::pumpUntil ([&] { return bundle.isDirectory() && ! work.getParentDirectory().exists(); }, 10000));
    EXPECT_FALSE (bundle.getSiblingFile ("Synth.lv2.pelko-old").exists());
    main.reset();
}

TEST_F (MainComponentTest, ThePageRunsUnderItsContentSecurityPolicy)
{
    // Each check is one bit of the reported count: the page's own script, style, style
    // attributes and font work; anything added later is refused; the page is a secure context.
    main->webView.evaluateJavascript (R"JS((() => {
  const seen = [];
  document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
  const s = document.createElement('script'); s.textContent = 'window.injected = 1'; document.body.appendChild(s);
  const f = document.createElement('iframe'); f.src = 'juce://juce.backend/'; document.body.appendChild(f);
  const o = document.createElement('embed'); o.src = 'juce://juce.backend/fonts/Inter.woff2'; document.body.appendChild(o);
  const i = new Image(); i.src = 'http://127.0.0.1:9/art.png';
  const fonts = document.fonts.load('16px Inter');
  setTimeout(async () => {
    const svg = document.querySelector('svg[aria-hidden]');
    const bits = [
      window.isSecureContext === true,
      typeof callNative === 'function',
      getComputedStyle(document.body).color === 'rgb(242, 240, 235)',
      svg !== null && getComputedStyle(svg).position === 'absolute',
      (await fonts).length > 0,
      window.injected === undefined && seen.some((d) => d.startsWith('script-src')),
      seen.includes('frame-src') || seen.includes('child-src'),
      seen.includes('object-src'),
      seen.includes('img-src'),
    ];
    window.__JUCE__.backend.emitEvent('__juce__invoke', {name: 'setUpdateCount',
      params: [bits.reduce((sum, ok, n) => sum + (ok ? 1 << n : 0), 0)], resultId: 6e9});
  }, 500);
})();)JS");

    ASSERT_TRUE (waitForCounts (1));
    EXPECT_EQ (counts[0], (1 << 9) - 1) << "bits that failed: " << ((1 << 9) - 1 - counts[0]);
}

// Launch at login from the page's switch: each answer is the state found on disk afterwards,
// so a change that could not be made comes back as the old state.
TEST_F (MainComponentTest, LoginItemAnswersWithTheStateOnDisk)
{
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("login-item-gui");
    config.deleteRecursively();
    const juce::String saved = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    const auto entry = config.getChildFile ("autostart/com.pelkoaudio.hub.desktop");

    struct Step { const char* function; const char* params; std::function<void()> before; const char* answer; bool entryAfter; };
    const Step steps[] = {
        { "loginItem",    "[]",        [] {},                                              "r === false", false },
        { "setLoginItem", "[true]",    [] {},                                              "r === true",  true  },
        { "loginItem",    "[]",        [] {},                                              "r === true",  true  },
        { "setLoginItem", "[false]",   [] {},                                              "r === false", false },
        { "setLoginItem", "['1']",     [] {},                                              "r === true",  true  },   // converted as a var converts
        { "setLoginItem", "[]",        [] {},                                              "r === false", false },   // missing: false
        // A file where the config folder should be: the entry cannot be made, and the page hears so.
        { "setLoginItem", "[true]",    [&] { config.deleteRecursively(); config.replaceWithText ("x"); }, "r === false", false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.function) + step.params);
        step.before();
        counts.clear();
        callFromPage (step.function, step.params, reportWhether (step.answer));
        ASSERT_TRUE (waitForCounts (1));
        EXPECT_EQ (counts[0], 1);
        EXPECT_EQ (entry.existsAsFile(), step.entryAfter);
    }

    config.deleteRecursively();
    if (saved.isNotEmpty())
        setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");
}
