#pragma once
#include <juce_core/juce_core.h>

#include <string>

// Reads files that came from outside (a plug-in bundle's files) without trusting them: the file
// must be a regular file that lies inside `root` once links are resolved, and no larger than
// the caller allows. It is opened without blocking, so a FIFO or a device named like a
// manifest can neither hang nor flood the reader.
//
// With ReaderGuards off (a test program only), the file is opened as named, whatever it is,
// wherever it leads and however large.
//
// Threads: any; blocking file reads.
namespace BoundedRead
{
    enum class Status { read, missing, notRegular, outside, tooLarge, failed };

    struct Result
    {
        Status status = Status::failed;
        std::string bytes;   // what was read, when status is read
        bool ok() const { return status == Status::read; }
    };

    // The whole file, at most maxBytes; tooLarge when it holds more.
    Result whole (const juce::File& root, const juce::File& file, size_t maxBytes);

    // The first bytes of the file, at most `bytes` of them (fewer when the file is shorter).
    Result head (const juce::File& root, const juce::File& file, size_t bytes);

    // The file opened for reading in pieces (pread), for formats read a part at a time, such as
    // an ELF's headers. fd is open, and size its length, only when status is read. A root of
    // "/" takes any regular file, following links wherever they lead.
    struct Opened
    {
        Status status = Status::failed;
        int fd = -1;
        juce::int64 size = 0;

        Opened() = default;
        Opened (Opened&& other) noexcept;
        Opened& operator= (Opened&&) = delete;
        ~Opened();
    };

    Opened open (const juce::File& root, const juce::File& file);

    // The same checks as whole without reading: read when whole would read the file.
    Status check (const juce::File& root, const juce::File& file, size_t maxBytes);

    // How many opens on this thread the system refused for want of permission (EACCES, EPERM):
    // in the inspect helper, a wall kept the reader from a file.
    unsigned long refusedOpens();

    // Whether text from outside may become a juce::String or a path: valid UTF-8 with no NUL.
    bool isCleanUtf8 (const char* text, size_t size);

    // Whether text is valid UTF-8, NULs allowed: text in a format that may hold them (Turtle).
    bool isUtf8 (const char* text, size_t size);
}
