// The web host's frame reader, used both ways (app from helper, helper from app): the input is
// what arrives on the socket.
#include "FuzzCheck.h"
#include "platform/webhost/WebHostFrame.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Reading: frames come off the front until the reader waits for more or drops the peer.
    std::string buffer (reinterpret_cast<const char*> (data), size);
    for (;;)
    {
        const std::string before = buffer;
        bool broken = false;
        const auto frame = webhost::decode (buffer, broken);

        if (! frame)
        {
            // Waiting or broken takes nothing off.
            FUZZ_CHECK (buffer == before);
            if (before.size() >= 4)
            {
                const uint32_t total = (uint32_t) (uint8_t) before[0] | (uint32_t) (uint8_t) before[1] << 8
                                     | (uint32_t) (uint8_t) before[2] << 16 | (uint32_t) (uint8_t) before[3] << 24;
                // The size limit holds: an impossible length is broken, never waited for.
                if (total < 13 || total > webhost::maxFrameBytes)
                    FUZZ_CHECK (broken);
                if (! broken)
                    FUZZ_CHECK (before.size() < 4u + total);
            }
            else
            {
                FUZZ_CHECK (! broken);
            }
            break;
        }

        FUZZ_CHECK (! broken);
        const auto consumed = before.size() - buffer.size();
        FUZZ_CHECK (consumed >= 17 && consumed <= 4u + webhost::maxFrameBytes);
        FUZZ_CHECK (before.compare (consumed, std::string::npos, buffer) == 0);

        // A frame that decodes re-encodes to the very bytes it came from.
        const auto again = webhost::encode (*frame);
        FUZZ_CHECK (again.has_value());
        FUZZ_CHECK (*again == before.substr (0, consumed));
    }

    // Writing: any frame made of the input encodes, and decodes to itself and nothing more.
    webhost::Frame made;
    const size_t typeLength = size > 0 ? data[0] % 64 : 0;
    const size_t typeEnd = std::min (size, 1 + typeLength);
    if (size > 1)
        made.type.assign (reinterpret_cast<const char*> (data) + 1, typeEnd - 1);
    made.id = (int64_t) (size * 0x9e3779b97f4a7c15ull);
    made.flag = (int32_t) (size * 2654435761u);
    made.body.assign (reinterpret_cast<const char*> (data) + typeEnd, size - typeEnd);

    const auto encoded = webhost::encode (made);
    FUZZ_CHECK (encoded.has_value());
    std::string stream = *encoded + "\x05";   // the start of the next frame
    bool broken = false;
    const auto decoded = webhost::decode (stream, broken);
    FUZZ_CHECK (! broken && decoded.has_value());
    FUZZ_CHECK (decoded->type == made.type && decoded->id == made.id && decoded->flag == made.flag && decoded->body == made.body);
    FUZZ_CHECK (stream == "\x05");
    return 0;
}
