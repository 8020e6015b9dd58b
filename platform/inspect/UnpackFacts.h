#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What an unpack is told and what it answers, on both sides of the inspect helper: the limits,
// how it ended, and each entry as it was written. An answer travels as lines of JSON, which the
// app reads with its guarded parser: the helper unpacks archives from outside and may have
// been turned.
//
// Threads: any; plain values.
namespace UnpackFacts
{
    struct Limits
    {
        juce::int64 maxBytes = 0;
        int maxEntries = 0;
        // Asked before every entry, every block written and every block libarchive reads; false
        // stops the unpack. In the app, asked while the helper works: false ends the helper.
        std::function<bool()> keepGoing;
    };

    enum class Outcome
    {
        unpacked,
        refused,      // a rule or a limit said no, or keepGoing did: final
        unreadable    // libarchive could not read or write the archive this way
    };

    // What one entry was, as written: the name after the leading "/" went.
    struct Entry
    {
        std::string path, linkTarget;
        unsigned int type = 0;     // AE_IFREG, AE_IFDIR or AE_IFLNK
        juce::int64 size = 0;
        bool hardLink = false;
        unsigned int permissions = 0;
        juce::int64 dataAt = 0;    // where its data begins in the archive (inside a tar's gzip layer)
        std::string format;        // libarchive's name for it, such as "ZIP 2.0 (deflation)"
        bool operator== (const Entry& other) const;   // all but the permissions
    };

    struct Result
    {
        Outcome outcome = Outcome::unreadable;
        std::vector<Entry> entries;
        // The system's error when writing an entry failed (EACCES: a wall kept it out); 0 else.
        int writeError = 0;
    };

    // An answer as lines: one saying how the unpack ended and how many entries follow, then one
    // line per entry, so that no line grows with the archive.
    std::string encode (const Result& result);
    std::optional<Result> decodeResult (const std::vector<std::string>& lines);

    // The entries alone in the same lines, as the app hands a streamed unpack's back for the
    // check of the finished file.
    std::string encode (const std::vector<Entry>& entries);
    std::optional<std::vector<Entry>> decodeEntries (const std::vector<std::string>& lines);
}
