#pragma once
#include <juce_core/juce_core.h>

// A file written once from start to end as its bytes arrive (a download), each piece handed
// straight to the kernel. Unlike juce::FileOutputStream it never calls fsync: JUCE's flush()
// does, which for a downloaded archive cost a tenth of the transfer and bought nothing, since
// an archive left by a crash is thrown away at the next start anyway. Created 0600.
//
// Threads: one thread at a time.
class StreamFile
{
public:
    explicit StreamFile (const juce::File& file);   // created, or emptied when it exists
    ~StreamFile();

    bool openedOk() const  { return fd >= 0; }
    bool write (const char* data, size_t size);

    // Closes the file; false when a write or the close failed.
    bool close();

private:
    int fd = -1;
    bool failed = false;
    JUCE_DECLARE_NON_COPYABLE (StreamFile)
};
