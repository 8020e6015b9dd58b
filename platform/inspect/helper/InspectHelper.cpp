#include "platform/inspect/helper/InspectHelper.h"
#include "platform/inspect/helper/BundleRead.h"
#include "platform/inspect/helper/Sandbox.h"
#include "platform/BoundedRead.h"

#include <libxml/xmlmemory.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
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

namespace InspectHelper
{
    int run (int argc, char** argv)
    {
        endOnExhaustion();

        if (argc == 2 && std::strcmp (argv[1], "scan") == 0)
            return scan();

        return 2;
    }
}
