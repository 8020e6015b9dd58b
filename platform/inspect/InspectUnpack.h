#pragma once
#include "platform/inspect/UnpackFacts.h"

#include <juce_core/juce_core.h>

class ArchivePipe;

// The app's side of the unpack in the inspect helper: the same three calls as the unpack itself
// (the helper's ArchiveUnpack: its rules, limits and the check of a streamed unpack against the
// finished file), each run in a helper that may write only below `into`. The archive's bytes reach
// it as they arrive; keepGoing is asked while it works, and ends it when it says no (refused). A
// helper that dies, or answers anything but its lines, leaves the unpack unreadable: the caller
// tries the finished file, or gives up.
//
// Threads: each call blocks its caller's thread (a worker's, never the message thread); fromStream
// also reads the pipe on a short-lived thread of its own. One call at a time per folder.
namespace InspectUnpack
{
    UnpackFacts::Result fromStream (ArchivePipe& pipe, const juce::File& into, const UnpackFacts::Limits& limits);
    UnpackFacts::Result fromFile (const juce::File& archive, const juce::File& into, const UnpackFacts::Limits& limits);
    bool sameAsFile (const juce::File& archive, const std::vector<UnpackFacts::Entry>& written, const juce::File& into);
}
