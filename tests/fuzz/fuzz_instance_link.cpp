// The single-instance link: a second launch's message as it arrives on the socket, and the
// pelkohub:// link in it as the running app reads it.
#include "FuzzCheck.h"
#include "app/PelkoHubApplication.h"
#include "platform/BoundedRead.h"
#include "platform/desktop/InstanceLink.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // What readMessage makes of these bytes sent by a peer that then stops writing.
    std::optional<juce::String> receive (const std::string& bytes)
    {
        int pair[2];
        FUZZ_CHECK (socketpair (AF_UNIX, SOCK_STREAM, 0, pair) == 0);
        int sendBuffer = (int) bytes.size() + 4096;
        setsockopt (pair[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = ::send (pair[0], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            FUZZ_CHECK (n > 0);
            sent += (size_t) n;
        }
        shutdown (pair[0], SHUT_WR);
        auto message = InstanceLink::readMessage (pair[1]);
        close (pair[0]);
        close (pair[1]);
        return message;
    }

    std::string header (uint32_t length)
    {
        return { (char) (length & 0xff), (char) ((length >> 8) & 0xff), (char) ((length >> 16) & 0xff), (char) (length >> 24) };
    }

    bool isKnownPage (const juce::String& page)
    {
        if (page.isEmpty() || page == "mine" || page == "updates" || page == "store" || page == "settings")
            return true;
        const auto slug = page.fromFirstOccurrenceOf ("plugin:", false, false);
        return page.startsWith ("plugin:") && slug.isNotEmpty() && slug.length() <= 64
            && slug.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_-");
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The cap: a message of exactly maxMessageBytes is read, one byte more is refused.
    const auto cap = (uint32_t) InstanceLink::maxMessageBytes;
    FUZZ_CHECK (receive (header (cap) + std::string (cap, 'a')).has_value());
    FUZZ_CHECK (! receive (header (cap + 1) + std::string (cap + 1, 'a')).has_value());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const auto message = receive (bytes);

    if (size >= 4)
    {
        const uint32_t length = (uint32_t) data[0] | (uint32_t) data[1] << 8 | (uint32_t) data[2] << 16 | (uint32_t) data[3] << 24;
        if (length > (uint32_t) InstanceLink::maxMessageBytes)
            FUZZ_CHECK (! message.has_value());
        if (message)
        {
            // Exactly the bytes announced, as clean text.
            FUZZ_CHECK (size >= 4u + length);
            FUZZ_CHECK (message->toStdString() == bytes.substr (4, length));
            FUZZ_CHECK (BoundedRead::isCleanUtf8 (bytes.data() + 4, length));
        }
    }
    else
    {
        FUZZ_CHECK (! message.has_value());
    }

    // The link in the message, and the input itself as a link: only known pages come out.
    if (message)
        FUZZ_CHECK (isKnownPage (PelkoHubApplication::pageFromLink (message->trim().unquoted())));
    if (BoundedRead::isCleanUtf8 (bytes.data(), bytes.size()))
        FUZZ_CHECK (isKnownPage (PelkoHubApplication::pageFromLink (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()))));
    return 0;
}
