#include "platform/inspect/InspectUnpack.h"
#include "platform/inspect/HelperProcess.h"
#include "platform/ArchivePipe.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace
{
    // An answer holds a line per entry of at most a few kilobytes; anything past this is garbage.
    constexpr size_t maxAnswerBytes = 512 * 1024 * 1024;
    constexpr int checkEveryMs = 50;

    bool sendAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    enum class Ending { answered, stopped, failed };

    // Reads the helper's lines until it closes its end, asking keepGoing as it waits.
    Ending collect (HelperProcess& helper, const std::function<bool()>& keepGoing, std::vector<std::string>& lines)
    {
        std::string pending;
        size_t total = 0;
        for (;;)
        {
            if (keepGoing && ! keepGoing())
                return Ending::stopped;

            pollfd poller { helper.socket(), POLLIN, 0 };
            const int ready = ::poll (&poller, 1, checkEveryMs);
            if (ready < 0 && errno != EINTR)
                return Ending::failed;
            if (ready <= 0)
                continue;

            char block[65536];
            const auto n = ::recv (helper.socket(), block, sizeof block, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Ending::failed;
            if (n == 0)
                return pending.empty() ? Ending::answered : Ending::failed;

            total += (size_t) n;
            if (total > maxAnswerBytes)
                return Ending::failed;
            pending.append (block, (size_t) n);
            size_t start = 0;
            for (size_t end; (end = pending.find ('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back (pending.substr (start, end - start));
            pending.erase (0, start);
        }
    }

    // How the helper's run ended, once `release` has let go of its socket (the thread that feeds it).
    UnpackFacts::Result resultOf (HelperProcess& helper, const std::function<bool()>& keepGoing, const std::function<void()>& release = {})
    {
        std::vector<std::string> lines;
        const auto ending = collect (helper, keepGoing, lines);
        if (ending != Ending::answered)
            helper.kill();
        if (release)
            release();
        const bool exited = helper.finish (false);

        UnpackFacts::Result result;
        if (ending == Ending::stopped)
            result.outcome = UnpackFacts::Outcome::refused;
        else if (const auto answer = ending == Ending::answered && exited ? UnpackFacts::decodeResult (lines) : std::nullopt)
            result = *answer;
        return result;
    }

    std::vector<std::string> limitWords (const UnpackFacts::Limits& limits)
    {
        return { std::to_string (juce::jmax ((juce::int64) 0, limits.maxBytes)), std::to_string (juce::jmax (0, limits.maxEntries)) };
    }
}

namespace InspectUnpack
{
    UnpackFacts::Result fromStream (ArchivePipe& pipe, const juce::File& into, const UnpackFacts::Limits& limits)
    {
        HelperProcess helper;
        auto words = limitWords (limits);
        words.insert (words.begin(), { "unpack-stream", into.getFullPathName().toStdString() });
        if (! helper.start (words))
            return {};

        // The bytes go on to the helper as they arrive; a failed transfer ends the helper, since
        // the end of its input would read as the archive's end.
        std::atomic<bool> transferFailed { false };
        const int socket = helper.socket();
        std::thread feeder ([&pipe, &transferFailed, socket]
        {
            std::vector<char> block (256 * 1024);
            for (;;)
            {
                const auto n = pipe.read (block.data(), block.size());
                if (n < 0)
                    transferFailed = true;
                if (n == 0)
                    ::shutdown (socket, SHUT_WR);
                if (n <= 0 || ! sendAll (socket, block.data(), (size_t) n))
                    break;
            }
            pipe.stopReading();
        });

        // The download drops what it still sends once the helper is done; the feeder ends with the
        // transfer at the latest.
        const auto result = resultOf (helper, [&]
        {
            return ! transferFailed.load() && (! limits.keepGoing || limits.keepGoing());
        }, [&] { pipe.stopReading(); feeder.join(); });

        if (transferFailed)
            return {};
        return result;
    }

    UnpackFacts::Result fromFile (const juce::File& archive, const juce::File& into, const UnpackFacts::Limits& limits)
    {
        HelperProcess helper;
        auto words = limitWords (limits);
        words.insert (words.begin(), { "unpack-file", archive.getFullPathName().toStdString(), into.getFullPathName().toStdString() });
        if (! helper.start (words))
            return {};
        helper.endInput();
        return resultOf (helper, limits.keepGoing);
    }

    bool sameAsFile (const juce::File& archive, const std::vector<UnpackFacts::Entry>& written, const juce::File& into)
    {
        HelperProcess helper;
        if (! helper.start ({ "same-as-file", archive.getFullPathName().toStdString(), into.getFullPathName().toStdString() }))
            return false;

        const auto entries = UnpackFacts::encode (written);
        std::atomic<bool> sent { false };
        const int socket = helper.socket();
        std::thread sender ([&] { sent = sendAll (socket, entries.data(), entries.size()); ::shutdown (socket, SHUT_WR); });

        // A hostile archive cannot keep the check busy for ever: the helper's CPU limit ends it.
        std::vector<std::string> lines;
        const auto ending = collect (helper, {}, lines);
        if (ending != Ending::answered)
            helper.kill();
        sender.join();
        const bool exited = helper.finish (false);
        return sent && exited && ending == Ending::answered && lines.size() == 1 && lines[0] == "{\"same\": true}";
    }
}
