#pragma once
#include "platform/inspect/UnpackFacts.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

class ArchivePipe;

// Unpacks an archive (a plug-in's zip or tar, the app's own gzipped tar) into a folder in this
// process, with libarchive, under the rules of bsdtar -x: entries with ".." are refused, a
// leading "/" is stripped, nothing is written through a link the archive made, no owners,
// set-id bits, ACLs, extended attributes or times are restored. On top of them, each entry is
// judged before anything of it is written: a FIFO, device or socket is refused at once, and the
// entries and bytes written may never pass the limits, counted exactly as they are written.
//
// From a stream, a zip is read from its local headers alone. Those lack what only the central
// directory holds (permissions, which entries are links, which entries count at all, which
// bytes are each entry's), so a streamed unpack is trusted only once sameAsFile() finds the
// finished file lists what was written, each entry's data where the stream read it; otherwise
// the caller unpacks the file again with fromFile().
//
// Only what plug-in archives and the app's updates need is read: a zip of stored and deflated
// entries, or a tar in at most one gzip layer. Every name is read as UTF-8 whatever the
// process's locale; an entry whose name cannot be read is refused.
//
// Runs inside the inspect helper (pelko-hub-inspect unpack-…), behind its walls; the app reaches it
// through InspectUnpack. With ReaderGuards off (a test build of the helper only), the per-entry
// rules and libarchive's own checks are off, leaving the helper's walls alone.
//
// Threads: every call blocks on its caller's thread and does its writing on a short-lived
// thread of its own (ThreadFolder). One call at a time per folder. sameAsFile reads on the
// caller's thread, with that thread's locale changed for the time of the read.
namespace ArchiveUnpack
{
    using Limits = UnpackFacts::Limits;
    using Outcome = UnpackFacts::Outcome;
    using Entry = UnpackFacts::Entry;
    using Result = UnpackFacts::Result;

    Result fromStream (ArchivePipe& pipe, const juce::File& into, const Limits& limits);
    Result fromFile (const juce::File& archive, const juce::File& into, const Limits& limits);

    // True when the finished `archive`, read with its central directory, holds exactly the
    // entries `written` (names, kinds, sizes, link targets, in order, each one's data at the
    // same place and stored the same way: the same bytes, decoded alike); then the unpacked
    // files and folders under `into` get the archive's permissions, as fromFile would give them.
    bool sameAsFile (const juce::File& archive, const std::vector<Entry>& written, const juce::File& into);
}
