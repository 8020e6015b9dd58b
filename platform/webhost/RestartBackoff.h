#pragma once
// How long to wait before starting again something that died: the web host helper (in the app)
// and the web process (in the helper). A first pause, doubled after each death up to a ceiling,
// and never giving up, so a window is not left blank for good by a run of crashes; a run that
// lasted a healthy while starts the count afresh. Shared by both executables: standard library
// only.
//
// Threads: one at a time.

#include <algorithm>
#include <cstdint>

namespace webhost
{
    class RestartBackoff
    {
    public:
        // A run at least this long counts as healthy: the next death is restarted after the
        // first pause again.
        static constexpr int64_t healthyRunMs = 60000;

        RestartBackoff (int firstPauseMs = 1000, int longestPauseMs = 60000)
            : first (std::max (0, firstPauseMs)), longest (std::max (first, longestPauseMs)) {}

        // The pause before the next start, after a death that ended a run of this length.
        int pauseAfter (int64_t runMs)
        {
            if (runMs >= healthyRunMs)
                next = first;

            const int pause = next;
            next = (int) std::min<int64_t> ((int64_t) next * 2, longest);
            return pause;
        }

    private:
        int first, longest;
        int next = first;
    };
}
