#include "platform/webhost/RestartBackoff.h"

#include <gtest/gtest.h>

#include <vector>

TEST (RestartBackoff, PausesDoubleUpToTheLongestAndNeverStop)
{
    // Deaths after short runs: 1 s doubling to a minute, then a minute for ever. A run of a
    // healthy length starts the count afresh.
    webhost::RestartBackoff backoff;
    struct Step { int64_t ranMs; int pauseMs; };
    const std::vector<Step> steps = {
        { 300, 1000 }, { 2000, 2000 }, { 10, 4000 }, { 10, 8000 }, { 10, 16000 }, { 10, 32000 },
        { 10, 60000 }, { 10, 60000 }, { 59999, 60000 },
        { 60000, 1000 }, { 10, 2000 },
        { 3600000, 1000 },
    };

    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ (backoff.pauseAfter (steps[i].ranMs), steps[i].pauseMs) << "death " << i;
}

TEST (RestartBackoff, ChosenPausesAreKeptInOrder)
{
    webhost::RestartBackoff backoff (250, 1000);
    std::vector<int> pauses;
    for (int i = 0; i < 5; ++i)
        pauses.push_back (backoff.pauseAfter (0));
    EXPECT_EQ (pauses, (std::vector<int> { 250, 500, 1000, 1000, 1000 }));
}
