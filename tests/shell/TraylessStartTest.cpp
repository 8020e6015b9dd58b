// A login-time start with no tray ends by itself, whatever its update check does.
#include "app/TraylessStart.h"

#include <gtest/gtest.h>

#include <optional>

TEST (TraylessStart, EndsWhenTheCheckAnswersAndWhenItNeverDoes)
{
    struct Case { const char* what; bool answers; };
    const Case cases[] = {
        { "the check finds no update", true },
        { "the check never answers (a network that hangs)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TraylessStart start;
        start.trayWaitMs = 50;
        start.endAfterMs = 1000;
        bool ended = false;
        start.trayShown = [] { return false; };
        start.windowShown = [] { return false; };
        start.checkForUpdates = [&c] (std::function<void (std::optional<int>)> done) { if (c.answers) done (0); };
        start.showUpdates = [] {};
        start.end = [&ended] { ended = true; };
        start.start();

        // Far past the run's bound of one second; only a run that never ends waits this long.
        const auto giveUpAt = juce::Time::getMillisecondCounter() + 15000;
        while (! ended && juce::Time::getMillisecondCounter() < giveUpAt)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_TRUE (ended) << "the start never ended";
    }
}
