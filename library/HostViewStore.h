#pragma once
#include "library/HostCheck.h"
#include "platform/FileStamp.h"

#include <string>
#include <unordered_map>
#include <vector>

// The host's-eye views kept in the data folder between runs, so the first scan after a start
// reuses them as later scans do. Each view carries the stamps of the files it was drawn from;
// the caller compares them with the files as they are now, so a changed file never reuses a
// stale view. The file is written atomically, owned by the user, mode 0600; one that is damaged,
// foreign, too large or from another build of the app reads as empty.
//
// Threads: any; plain values and blocking file reads and writes. Callers keep two writers of
// the same file apart.

struct RememberedView
{
    std::vector<std::string> paths;   // the files the view was drawn from
    std::vector<FileStamp> stamp;     // one per path, as they were then
    HostView view;
};

// Keyed by the bundle's path as bytes.
using RememberedViews = std::unordered_map<std::string, RememberedView>;

namespace HostViewStore
{
    // The file's bytes for these views, and back; decode is false (and leaves `views` empty)
    // for anything encode did not write for this build of the app.
    std::string encode (const RememberedViews& views);
    bool decode (const std::string& bytes, RememberedViews& views);

    // Empty when the file is missing, damaged or not the user's own.
    RememberedViews load (const juce::File& file);
    bool save (const juce::File& file, const RememberedViews& views);

    // $XDG_DATA_HOME/Pelko/host-views
    juce::File defaultFile();
}
