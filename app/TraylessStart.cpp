#include "app/TraylessStart.h"

void TraylessStart::start()
{
    stage = Stage::waitingForTray;
    startedAt = juce::Time::getMillisecondCounter();
    startTimer (trayWaitMs);
}

void TraylessStart::timerCallback()
{
    stopTimer();

    if (stage == Stage::waitingForTray)
    {
        // A panel came up, or the user opened the window: an ordinary run from here on.
        if (trayShown() || windowShown())
        {
            stage = Stage::done;
            return;
        }

        stage = Stage::checking;
        startTimer (remainingMs());
        checkForUpdates ([weak = juce::WeakReference<TraylessStart> (this)] (std::optional<int> count)
        {
            if (weak != nullptr)
                weak->checked (count);
        });
        return;
    }

    // A check that has not answered by the end (a network that hangs), or a notification left
    // alone: the run ends either way.
    if (stage == Stage::checking || stage == Stage::notifying)
        endUnlessNeeded();
}

int TraylessStart::remainingMs() const
{
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - startedAt);
    return juce::jmax (1000, endAfterMs - elapsed);
}

void TraylessStart::checked (std::optional<int> count)
{
    if (stage != Stage::checking)
        return;

    if (! count.has_value() || *count <= 0)
    {
        endUnlessNeeded();
        return;
    }

    stage = Stage::notifying;
    notification = std::make_unique<DesktopNotification> (notificationFor (*count));
    notification->onShown = [this] (bool shown)
    {
        if (! shown)
            endUnlessNeeded();
    };
    notification->onAction = [this] (const juce::String&)
    {
        stopTimer();
        stage = Stage::done;
        showUpdates();
    };
    notification->onClosed = [this] { endUnlessNeeded(); };

    startTimer (remainingMs());
}

void TraylessStart::endUnlessNeeded()
{
    if (stage == Stage::done)
        return;

    stopTimer();
    stage = Stage::done;

    if (! trayShown() && ! windowShown())
        end();
}
