#include "platform/inspect/helper/InspectHelper.h"
#include "platform/inspect/helper/ArchiveUnpack.h"
#include "platform/inspect/helper/BundleRead.h"
#include "platform/ArchivePipe.h"
#include "platform/inspect/helper/Sandbox.h"
#include "platform/BoundedRead.h"

#include <libxml/xmlmemory.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <unistd.h>

namespace
{
    // Far above the requests of a scan of every plug-in a computer holds.
    constexpr size_t maxRequestBytes = 64 * 1024 * 1024;

    // A reader that runs out of memory has met a file built to exhaust it, and libraries go on
    // from a failed allocation in ways nobody tested: the run ends there instead.
    void* allocateOrEnd (size_t size)
    {
        void* p = std::malloc (size);
        if (p == nullptr && size > 0)
            std::abort();
        return p;
    }

    void* reallocateOrEnd (void* p, size_t size)
    {
        void* q = std::realloc (p, size);
        if (q == nullptr && size > 0)
            std::abort();
        return q;
    }

    char* copyOrEnd (const char* text)
    {
        char* copy = strdup (text);
        if (copy == nullptr)
            std::abort();
        return copy;
    }

    void endOnExhaustion()
    {
        std::set_new_handler ([] { std::abort(); });
        xmlMemSetup (std::free, allocateOrEnd, reallocateOrEnd, copyOrEnd);
    }

    bool readAll (int fd, std::string& into)
    {
        char block[65536];
        for (;;)
        {
            const auto n = ::read (fd, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (into.size() + (size_t) n > maxRequestBytes)
                return false;
            into.append (block, (size_t) n);
        }
    }

    bool writeAll (int fd, const std::string& line)
    {
        size_t done = 0;
        while (done < line.size())
        {
            const auto n = ::write (fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }

    bool requestsFrom (const std::string& input, std::vector<BundleFacts::Request>& requests)
    {
        size_t start = 0;
        while (start < input.size())
        {
            const auto end = input.find ('\n', start);
            if (end == std::string::npos)
                return false;
            const auto request = BundleFacts::decodeRequest (input.substr (start, end - start));
            if (! request)
                return false;
            requests.push_back (*request);
            start = end + 1;
        }
        return true;
    }

    int scan()
    {
        std::string input;
        std::vector<BundleFacts::Request> requests;
        if (! readAll (0, input) || ! requestsFrom (input, requests))
            return 2;

        Sandbox::Walls walls;
        walls.readable = Sandbox::libraryFolders();
        for (const auto& request : requests)
        {
            walls.readable.push_back (request.bundle);
            if (! request.systemRoot.empty() && request.systemRoot != "/")
                for (auto& folder : Sandbox::libraryFolders (request.systemRoot))
                    walls.readable.push_back (std::move (folder));
        }

        std::sort (walls.readable.begin(), walls.readable.end());
        walls.readable.erase (std::unique (walls.readable.begin(), walls.readable.end()), walls.readable.end());

        const int abi = Sandbox::enter (Sandbox::Mode::scan, walls);
        if (abi < 0 || ! writeAll (1, "{\"landlock\":" + std::to_string (abi) + "}\n"))
            return 2;

        for (size_t i = 0; i < requests.size(); ++i)
        {
            const auto refusedBefore = BoundedRead::refusedOpens();
            const auto report = BundleRead::read (requests[i]);

            // A file the walls kept from us was never read: what it would have decided is unknown.
            if (BoundedRead::refusedOpens() != refusedBefore)
                continue;

            if (! writeAll (1, BundleFacts::encode ((int) i, report) + "\n"))
                return 2;
        }
        return 0;
    }
}

namespace
{
    std::vector<std::string> linesOf (const std::string& input)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = input.find ('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back (input.substr (start, end - start));
        return lines;
    }

    bool number (const char* text, long long lowest, long long& value)
    {
        char* end = nullptr;
        errno = 0;
        value = std::strtoll (text, &end, 10);
        return errno == 0 && end != text && *end == 0 && value >= lowest;
    }

    // The walls of an unpack: the work folder may be written, the archive read, and the locale
    // data libarchive's UTF-8 names need.
    bool enterUnpack (const std::string& into, const std::string& archive, long long maxBytes)
    {
        Sandbox::Walls walls;
        walls.writable = { into };
        walls.readable = { "/usr/lib/locale" };
        if (! archive.empty())
            walls.readable.push_back (archive);
        walls.maxFileBytes = (unsigned long long) maxBytes;
        return Sandbox::enter (Sandbox::Mode::unpack, walls) >= 0;
    }

    // The answer, then the end at once: a thread may still be waiting on input no one will read.
    [[noreturn]] void answerAndEnd (const std::string& answer)
    {
        _exit (writeAll (1, answer) ? 0 : 2);
    }

    // unpack-stream <into> <max bytes> <max entries>: the archive's bytes on standard input as
    // they arrive; the end of the input is the end of a whole transfer (the app ends the helper
    // when it fails). unpack-file <archive> <into> <max bytes> <max entries>.
    int unpack (bool streamed, int argc, char** argv)
    {
        const int first = streamed ? 2 : 3;
        long long maxBytes = 0, maxEntries = 0;
        if (argc != first + 3 || ! number (argv[first + 1], 0, maxBytes) || ! number (argv[first + 2], 0, maxEntries)
            || maxEntries > std::numeric_limits<int>::max())
            return 2;

        const std::string archive = streamed ? std::string() : argv[2];
        const juce::File into (juce::String::fromUTF8 (argv[first]));
        if (! enterUnpack (argv[first], archive, maxBytes))
            return 2;

        // The app ends the helper to stop it; nothing in here stops on its own.
        const ArchiveUnpack::Limits limits { maxBytes, (int) maxEntries, [] { return true; } };

        if (! streamed)
            answerAndEnd (UnpackFacts::encode (ArchiveUnpack::fromFile (juce::File (juce::String::fromUTF8 (archive.c_str())), into, limits)));

        static ArchivePipe pipe (nullptr);
        std::thread ([]
        {
            char block[65536];
            for (;;)
            {
                const auto n = ::read (0, block, sizeof block);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    pipe.finish (n == 0);
                    return;
                }
                pipe.write (block, (size_t) n);
            }
        }).detach();

        const auto result = ArchiveUnpack::fromStream (pipe, into, limits);
        pipe.stopReading();
        answerAndEnd (UnpackFacts::encode (result));
    }

    // same-as-file <archive> <into>, the streamed unpack's entries on standard input.
    int sameAsFile (int argc, char** argv)
    {
        std::string input;
        if (argc != 4 || ! readAll (0, input))
            return 2;
        const auto entries = UnpackFacts::decodeEntries (linesOf (input));
        if (! entries || ! enterUnpack (argv[3], argv[2], 1024 * 1024))
            return 2;

        const bool same = ArchiveUnpack::sameAsFile (juce::File (juce::String::fromUTF8 (argv[2])), *entries,
                                                     juce::File (juce::String::fromUTF8 (argv[3])));
        answerAndEnd (same ? "{\"same\": true}\n" : "{\"same\": false}\n");
    }
}

namespace InspectHelper
{
    int run (int argc, char** argv)
    {
        endOnExhaustion();

        if (argc == 2 && std::strcmp (argv[1], "scan") == 0)
            return scan();
        if (argc >= 2 && std::strcmp (argv[1], "unpack-stream") == 0)
            return unpack (true, argc, argv);
        if (argc >= 2 && std::strcmp (argv[1], "unpack-file") == 0)
            return unpack (false, argc, argv);
        if (argc >= 2 && std::strcmp (argv[1], "same-as-file") == 0)
            return sameAsFile (argc, argv);

        return 2;
    }
}
