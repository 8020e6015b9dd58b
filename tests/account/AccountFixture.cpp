/*
 * Gives account tests a local server, a clean signed-out state and a way out when something hangs.
 * The suite starts the server and puts a recording xdg-open first on PATH; each test then clears
 * the session, the data folder and the recorded addresses. Native functions answer through
 * completions, which call() turns into a blocking result. Two time limits guard the run: await()
 * gives up on a single reply, and the watchdog on a whole test, and both end in abandonRun().
 */
#include "AccountFixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace
{
    // Ends the run when a test has gone on far longer than any should: its own thread is stuck
    // (a deadlock in the session's locks, say) and nothing else stops it before CTest's
    // time-out.
    class Watchdog
    {
    public:
        static Watchdog& instance()
        {
            static auto* dog = new Watchdog();   // never destroyed: its thread outlives main
            return *dog;
        }

        // Replaces the previous test's name and deadline. The notify makes the thread drop its old
        // wait and work from the new deadline.
        void arm (const std::string& name, std::function<void (const std::string&)> whenStuck)
        {
            std::lock_guard<std::mutex> hold (lock);
            test = name;
            onStuck = std::move (whenStuck);
            due = std::chrono::steady_clock::now() + limit;
            wake.notify_one();
        }

        void disarm()
        {
            std::lock_guard<std::mutex> hold (lock);
            due.reset();
            wake.notify_one();
        }

    private:
        static constexpr auto limit = std::chrono::seconds (120);

        // Members with initialisers or default construction are ready before a constructor's body
        // runs, so the new thread can use the lock and the deadline straight away.
        Watchdog() { std::thread ([this] { watch(); }).detach(); }

        void watch()
        {
            std::unique_lock<std::mutex> hold (lock);
            for (;;)
            {
                // The deadline is read afresh after every wake, so a spurious wake or a disarm in
                // the meantime does no harm. onStuck runs with the lock held and must not call
                // arm() or disarm(); abandonRun() fits, as it does not return.
                if (! due.has_value())
                    wake.wait (hold);
                else if (std::chrono::steady_clock::now() < *due)
                    wake.wait_until (hold, *due);
                else
                    onStuck (test + " is still running after " + std::to_string (limit.count()) + " s: it is stuck");
            }
        }

        std::mutex lock;
        std::condition_variable wake;
        std::optional<std::chrono::steady_clock::time_point> due;
        std::string test;
        std::function<void (const std::string&)> onStuck;
    };
}

void AccountTest::SetUpTestSuite()
{
    services = std::make_unique<LocalServices>();

    // Our stand-in for xdg-open records each address it is given, one per line.
    openerFolder = juce::File::createTempFile ("pelko-opener");
    openerFolder.createDirectory();
    const auto script = openerFolder.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + openerFolder.getChildFile ("opened.txt").getFullPathName() + "\"\n",
                            false, false, "\n");
    // A file without the execute bit is passed over in the PATH search, and the real opener would
    // be run instead.
    script.setExecutePermission (true);

    const char* path = std::getenv ("PATH");
    setenv ("PATH", (openerFolder.getFullPathName() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).toRawUTF8(), 1);
}

void AccountTest::TearDownTestSuite()
{
    services.reset();
    openerFolder.deleteRecursively();
}

void AccountTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Armed before anything that can block, so a hang in the set-up itself is caught as well.
    Watchdog::instance().arm (std::string (info->test_suite_name()) + "." + info->name(),
                              [] (const std::string& why) { abandonRun (why); });

    ASSERT_NE (services, nullptr);
    ASSERT_TRUE (services->isRunning()) << "the local services did not start (PELKO_SERVICES_BIN)";
    services->applySettings();
    services->reset();
    HubKeychain::remove ("session");
    HubPaths::dataFolder().deleteRecursively();
    openerFolder.getChildFile ("opened.txt").deleteFile();
}

void AccountTest::TearDown()
{
    // Running jobs are not interrupted but given up to 30 s to finish, since they use the
    // fixture's auth and context. This comes before the faults are cleared, so a late job still
    // meets the replies its test asked for.
    pool.removeAllJobs (false, 30000);
    services->setFaults (juce::var (new juce::DynamicObject()));
    Watchdog::instance().disarm();
}

juce::var AccountTest::call (NativeFunction function, const juce::Array<juce::var>& args, bool* immediate)
{
    // The completion refers to this local promise. That holds because await() either returns after
    // the value was set or ends the process, so this frame is not left while a worker could still
    // write to it.
    std::promise<juce::var> result;
    auto answer = result.get_future();
    function (context, args, [&result] (juce::var value) { result.set_value (value); });

    if (immediate != nullptr)
        *immediate = answer.wait_for (std::chrono::seconds (0)) == std::future_status::ready;

    return await (answer);
}

juce::var AccountTest::await (std::future<juce::var>& reply)
{
    // Shorter than the watchdog's 120 s, so a stuck reply is normally reported as such before the
    // whole test is.
    constexpr auto deadline = std::chrono::seconds (60);
    if (reply.wait_for (deadline) != std::future_status::ready)
    {
        ADD_FAILURE() << "no reply within " << deadline.count() << " s";
        abandonRun ("a call is stuck");
    }

    return reply.get();
}

void AccountTest::abandonRun (const std::string& why)
{
    std::fprintf (stderr, "%s, so the run ends here\n", why.c_str());
    services.reset();
    openerFolder.deleteRecursively();
    std::fflush (stdout);
    std::fflush (stderr);
    // _Exit skips destructors and exit handlers, which could wait for the stuck thread. That is
    // why the services, the folder and the output buffers are dealt with by hand above.
    std::_Exit (EXIT_FAILURE);
}

juce::var AccountTest::signInDemo()
{
    return call (AccountFunctions::signIn, { LocalServices::demoEmail(), LocalServices::password() });
}

juce::var AccountTest::storedItem()
{
    const auto secret = HubKeychain::read ("session");
    return secret.has_value() ? juce::JSON::parse (*secret) : juce::var();
}

juce::String AccountTest::storedRefreshToken()
{
    // With no stored item the parsed value is void and the result is an empty string.
    return storedItem().getProperty ("refresh_token", {}).toString();
}

bool AccountTest::dispatchUntil (const std::function<bool()>& condition)
{
    // The condition is tested between 20 ms slices of the message loop and once more at the end,
    // so it must be fit to be called repeatedly.
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return condition();
}

juce::StringArray AccountTest::openedAddresses()
{
    // Without a recorded file the list stays empty, which tests read as nothing opened.
    juce::StringArray lines;
    openerFolder.getChildFile ("opened.txt").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}
