#pragma once
#include "library/LibraryOutcome.h"
#include "library/PluginFolders.h"
#include "library/Product.h"

#include <atomic>
#include <functional>

class ArchivePipe;
class DiskRoom;

// Installs or updates one product: asks the site for a download, streams the archive into a
// private work folder while unpacking it there as it arrives (in the inspect helper: InspectUnpack), checks it, and
// moves the bundles into the user's plug-in folders, keeping the previous version until the new
// one is in place. Nothing is placed before the whole archive matched the site's checksum.
// The product's lock (ProductLock) is held for the whole install.
//
// Threads: runInstall blocks for the whole install and runs on the install thread only, one
// install or removal at a time; the unpack runs beside the download on threads of its own. The
// hooks of the context are called from the install thread. unpacksFromFinishedFile may be
// called from any thread.
namespace Installer
{
    struct Context
    {
        // Copies the catalogue entry of the slug; false when there is none.
        std::function<bool (const juce::String& slug, Product& product)> findProduct;
        // Calls a site function with the session (status 0: no reply or no usable token).
        std::function<juce::var (const juce::String& name, int& status, const juce::var& body)> callFunction;
        // Reports progress of a phase ("download" or "install") in whole percent.
        std::function<void (const juce::String& slug, const juce::String& phase, int pct)> progress;
        // The bytes of the archive received so far and its stated length (-1 when none), after
        // each piece. May be empty.
        std::function<void (const juce::String& slug, juce::int64 received, juce::int64 total)> received;
        // Called once when another install, update or removal of the product (in this process
        // or another) holds it, and this one waits for it to end. May be empty.
        std::function<void (const juce::String& slug)> waitingForProduct;
        // Set when the app is closing; a download in progress stops within one chunk.
        const std::atomic<bool>* shuttingDown = nullptr;

        juce::String authUrl;          // archives must come from authUrl + "/storage/"
        juce::File dataFolder;         // the work folders live in its "Downloads"
        PluginFolder userFolder;       // where bundles are placed

        int connectTimeoutMs = 20000;  // also how long a stalled transfer may stay silent
        // Most bytes an archive may have, announced or received; 0 takes the built-in ceiling.
        juce::int64 downloadLimitBytes = 0;
        // How long the unpack may go on once the download has ended.
        int unpackTimeoutMs = 120000;
        // Most bytes an archive may unpack to; 0 takes the free space of the work folder's
        // disk less a reserve, so a crafted archive can never fill the user's disk.
        juce::int64 unpackLimitBytes = 0;
        // Free space the install leaves on the disk: the download and the unpack, counted
        // together, stop with "Couldn't save the download…" before the disk has less.
        juce::int64 diskReserveBytes = 256ll * 1024 * 1024;
    };

    LibraryOutcome runInstall (const Context& context, const juce::String& slug);

    // Streams the archive to `destination` in pieces of at most 256 KiB, never past the
    // download limit, following redirects only to http(s) and never from https down to http, reporting ("download",
    // pct) per whole percent when the length is known (the first piece always reports, so a
    // large archive may repeat the install's 0). On success `sha256` holds the archive's digest in
    // lower-case hex; on failure `error` holds the sentence for the user. Every byte written is
    // also handed to `unpackFeed` when there is one; finishing the feed is the caller's. With a
    // room, the download stops when the disk has no more room than its reserve.
    bool downloadTo (const Context& context, const juce::String& url, const juce::File& destination,
                     const juce::String& slug, juce::String& error, juce::String& sha256,
                     ArchivePipe* unpackFeed = nullptr, DiskRoom* room = nullptr);

    // How many installs of this process had to unpack their archive again from the finished
    // file, because what the stream showed was not what the archive's central directory says.
    int unpacksFromFinishedFile();

    // The bundle `name` at the top of `folder` or in one of its direct sub-folders other than
    // "__MACOSX"; only real directories count, at both levels. Empty when there is none.
    juce::File findBundle (const juce::File& folder, const juce::String& name);

    // The work folders of all installs: "Downloads" in the data folder.
    juce::File downloadsFolder (const juce::File& dataFolder);
}
