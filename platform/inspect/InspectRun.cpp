/*
 * Sends a batch of bundle requests to one helper process and sorts its answers back into request
 * order. read encodes the requests as lines, converse trades them for answer lines under a
 * deadline, and the lines are decoded only after the helper has been reaped. A request without an
 * accepted answer keeps its empty slot, so trouble at any stage still returns a vector of full
 * length.
 */
#include "platform/inspect/InspectRun.h"
#include "platform/inspect/HelperProcess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace
{
    // An answer is a few hundred bytes; a line past this is garbage, and so is a run past the
    // second bound.
    constexpr size_t maxLineBytes = 4 * 1024 * 1024;
    constexpr size_t maxAnswerBytes = 256 * 1024 * 1024;


    // The exchange lets just one caller print for each flag, even with runs side by side. A failed
    // start and an early stop share saidFailure, so only the first of them is reported in the life
    // of the process.
    void sayOnce (std::atomic<bool>& said, const char* text)
    {
        if (! said.exchange (true))
            std::fprintf (stderr, "Pelko Hub: %s\n", text);
    }

    std::atomic<bool> saidNoLandlock { false }, saidFailure { false };

    // Hands over the requests and collects the answer's lines until the helper closes its end,
    // the deadline passes or the answer grows past its bounds.
    bool converse (HelperProcess& child, const std::string& requests, std::chrono::steady_clock::time_point deadline,
                   std::vector<std::string>& lines)
    {
        size_t sent = 0;
        std::string pending;
        size_t answered = 0;
        if (requests.empty())
            child.endInput();

        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;

            // POLLOUT is asked for only while request bytes remain: a socket with room is always
            // writable, so poll would otherwise return at once and the loop would spin.
            pollfd poller { child.socket(), (short) (POLLIN | (sent < requests.size() ? POLLOUT : 0)), 0 };
            const int ready = ::poll (&poller, 1, (int) std::min<long long> (left, 1000));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return false;

            if ((poller.revents & POLLOUT) != 0 && sent < requests.size())
            {
                // Must not block: a helper stuck writing answers would stop reading requests, and
                // both sides would wait for each other. What did not fit goes out on a later turn.
                const auto n = ::send (child.socket(), requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return false;
                if (n > 0 && (sent += (size_t) n) == requests.size())
                    child.endInput();
            }

            // A hang-up or error also leads to recv, which tells the end of the answers from a
            // failure.
            if ((poller.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char block[65536];
                const auto n = ::recv (child.socket(), block, sizeof block, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                // A close counts as a proper end only on a line boundary; half a line left in
                // pending means the helper broke off.
                if (n <= 0)
                    return n == 0 && pending.empty();

                pending.append (block, (size_t) n);
                size_t start = 0;
                // Takes out each complete line and keeps the rest for the next block: "a\nbc"
                // yields "a" and leaves "bc" pending.
                for (size_t end; (end = pending.find ('\n', start)) != std::string::npos; start = end + 1)
                    lines.push_back (pending.substr (start, end - start));
                pending.erase (0, start);

                answered += (size_t) n;
                if (pending.size() > maxLineBytes || answered > maxAnswerBytes)
                    return false;
            }
        }
    }
}

namespace InspectRun
{
    std::vector<std::optional<BundleFacts::Report>> read (const std::vector<BundleFacts::Request>& requests, const Limits& limits)
    {
        std::vector<std::optional<BundleFacts::Report>> reports (requests.size());
        if (requests.empty())
            return reports;

        std::string input;
        for (const auto& request : requests)
            input += BundleFacts::encode (request) + "\n";

        HelperProcess child;
        if (! child.start ({ "scan" }))
        {
            sayOnce (saidFailure, "the bundle reader (pelko-hub-inspect) could not be started; plug-ins are shown as not checked");
            return reports;
        }

        // With the default limits, 1000 bundles get 20 + 0.05 * 1000 = 70 seconds.
        const auto seconds = limits.baseSeconds + limits.secondsPerBundle * (double) requests.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds ((long long) (seconds * 1000));
        std::vector<std::string> lines;
        const bool finished = converse (child, input, deadline, lines);

        // A helper whose conversation broke off may still be working, so it is killed before the
        // wait.
        const bool exited = child.finish (! finished);

        // The first line says which walls held the helper.
        bool first = true;
        int previous = -1;
        for (const auto& line : lines)
        {
            if (std::exchange (first, false))
            {
                if (line == "{\"landlock\":0}")
                    sayOnce (saidNoLandlock, "this kernel has no Landlock; plug-ins are read without the file-system wall");
                else if (line.rfind ("{\"landlock\":", 0) != 0)
                    break;
                continue;
            }

            // Answers come in the order asked, each at most once; anything else ends the reading.
            auto answer = BundleFacts::decodeReport (line);
            // Gaps are allowed, going back is not: after answers 0 and 2, slot 1 stays empty and a
            // late 1 ends the loop. Starting previous at -1 lets 0 through and refuses negative
            // indexes. Reports stored before the break are kept.
            if (! answer || answer->first <= previous || answer->first >= (int) requests.size())
                break;
            previous = answer->first;
            reports[(size_t) answer->first] = std::move (answer->second);
        }

        if (! finished || ! exited)
            sayOnce (saidFailure, "the bundle reader stopped before it was done; the plug-ins it had not answered for are shown as not checked");
        return reports;
    }

    int runsStarted()
    {
        return HelperProcess::started();
    }
}
