#pragma once
// Wire format between the app and its web host helper (a socket pair, one stream):
//   u32 total length (little-endian, excluding itself)
//   u8  type length, then the type text ("load", "eval", "resource", "policy", ...)
//   i64 id   (request id, the plug window id for "ready", the release delay in ms for "hidden")
//   i32 flag (found / allowed / new-window, depending on the type)
//   the rest is the body (a URL, script text, page message, or for resources
//   "mime\0headers\0bytes", the headers as "Name: value\n" lines)
// Shared by both executables, so it uses the standard library only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <optional>

namespace webhost
{
    struct Frame
    {
        std::string type;
        int64_t id = 0;
        int32_t flag = 0;
        std::string body;
    };

    // A frame larger than this is a broken peer, not a page: the reader drops the connection,
    // and a writer refuses to encode one.
    constexpr uint32_t maxFrameBytes = 64u * 1024u * 1024u;

    // Nothing when the frame would be larger than maxFrameBytes: sending it would only make the
    // peer drop the connection.
    inline std::optional<std::string> encode (const Frame& f)
    {
        const auto typeLen = (uint8_t) std::min<size_t> (f.type.size(), 255);
        if (f.body.size() > maxFrameBytes - (1u + typeLen + 12u))
            return std::nullopt;

        const uint32_t total = 1u + typeLen + 8u + 4u + (uint32_t) f.body.size();
        std::string out;
        out.reserve (4u + total);

        auto putLE = [&out] (uint64_t v, int bytes)
        {
            for (int i = 0; i < bytes; ++i)
                out.push_back ((char) ((v >> (8 * i)) & 0xff));
        };

        putLE (total, 4);
        out.push_back ((char) typeLen);
        out.append (f.type, 0, typeLen);
        putLE ((uint64_t) f.id, 8);
        putLE ((uint32_t) f.flag, 4);
        out.append (f.body);
        return out;
    }

    // Takes one whole frame off the front of buffer, if one is there. Returns nothing while the
    // frame is incomplete; sets broken when the length is impossible.
    inline std::optional<Frame> decode (std::string& buffer, bool& broken)
    {
        broken = false;
        if (buffer.size() < 4)
            return std::nullopt;

        auto getLE = [&buffer] (size_t at, int bytes)
        {
            uint64_t v = 0;
            for (int i = 0; i < bytes; ++i)
                v |= (uint64_t) (uint8_t) buffer[at + (size_t) i] << (8 * i);
            return v;
        };

        const auto total = (uint32_t) getLE (0, 4);
        if (total < 13 || total > maxFrameBytes)
        {
            broken = true;
            return std::nullopt;
        }

        if (buffer.size() < 4u + total)
            return std::nullopt;

        const auto typeLen = (uint8_t) buffer[4];
        if (1u + typeLen + 12u > total)
        {
            broken = true;
            return std::nullopt;
        }

        Frame f;
        f.type.assign (buffer, 5, typeLen);
        f.id = (int64_t) getLE (5u + typeLen, 8);
        f.flag = (int32_t) (uint32_t) getLE (13u + typeLen, 4);
        f.body.assign (buffer, 17u + typeLen, total - 13u - typeLen);
        buffer.erase (0, 4u + total);
        return f;
    }
}
