#pragma once
#include "platform/inspect/BundleFacts.h"

#include <optional>
#include <string>
#include <vector>

// The app's side of the inspect helper (pelko-hub-inspect): one run of it reads all the bundles
// a scan needs read, behind its walls, and hands back what it found. The helper's answers are
// read as hostile: each line through the guarded parser, within bounds, and nothing it did not
// promise is taken. A helper that crashes, is killed, overruns its time or answers garbage
// leaves the bundles it did not answer without a report; it is never started again for them in
// the same run, and the app goes on.
//
// Threads: any but the message thread (a run blocks until the helper is done); runs may go
// side by side.
namespace InspectRun
{
    struct Limits
    {
        // The whole run's time, after which the helper is killed: a few seconds per thousand
        // bundles on a slow disk, plus the start.
        double baseSeconds = 20.0, secondsPerBundle = 0.05;
    };

    // One entry per request, in order: the report, or nothing when the helper gave none.
    std::vector<std::optional<BundleFacts::Report>> read (const std::vector<BundleFacts::Request>& requests,
                                                         const Limits& limits = {});

    // How many helpers this process has started (scans and unpacks): a scan whose views are all
    // kept starts none.
    int runsStarted();
}
