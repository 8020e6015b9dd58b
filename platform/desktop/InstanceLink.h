#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

// Single instance with the second launch's command line handed over, through a per-user Unix
// socket in $XDG_RUNTIME_DIR. JUCE 7 detects a second instance on Linux but drops its command
// line (MessageManager::broadcastMessage is empty there), so the app does this itself.
//
// Threads: claim and forward on the message thread (forward blocks briefly, and is only used by
// a second instance that is about to quit). Messages are read on the link's own thread and
// handed to onMessage on the message thread.
class InstanceLink
{
public:
    // Command lines larger than this are dropped.
    static constexpr int maxMessageBytes = 64 * 1024;

    // Becomes the running instance for this user. Nothing when another process holds the
    // instance lock (problem left empty), or when the link cannot be set up here (problem says
    // why: an unusable or foreign folder, a socket path too long).
    static std::unique_ptr<InstanceLink> claim (const juce::String& appId,
                                                std::function<void (const juce::String&)> onMessage,
                                                juce::String* problem = nullptr);

    struct Start
    {
        std::unique_ptr<InstanceLink> link;   // this is the running instance
        bool handedOver = false;              // a running instance took the command line: quit
        juce::String problem;                 // neither: run without the link, and this is why
    };

    // What a starting app does: claims the link or hands its command line to the instance that
    // answers. Only a live instance that answers ends the start; any other failure (no usable
    // folder, a lock nobody answers for) lets the app run alone, and says why.
    static Start claimOrHandOver (const juce::String& appId, const juce::String& commandLine,
                                  std::function<void (const juce::String&)> onMessage);

    // Hands a command line to the running instance. False when none accepted it.
    static bool forward (const juce::String& appId, const juce::String& commandLine);

    // Hands a message to an instance that listens now, without forward's wait for one that is
    // still starting (which reads everything afresh anyway). For other programs of the app's,
    // such as pelko. False when none took it.
    static bool tell (const juce::String& appId, const juce::String& message);

    // Where the socket lives: $XDG_RUNTIME_DIR, else a private folder pelko-hub-<uid> in
    // $TMPDIR (or /tmp). Nothing when that folder is not this user's alone.
    static juce::File socketFolder();

    // One message off a connected socket: u32 length (little-endian), then that many bytes of
    // clean UTF-8, acknowledged with one byte. Nothing for anything else, a message over
    // maxMessageBytes or a peer of another user (no reply then). Blocks up to two seconds per
    // read. The link's own thread reads with this.
    static std::optional<juce::String> readMessage (int fd);

    ~InstanceLink();

private:
    struct Listener;
    explicit InstanceLink (std::unique_ptr<Listener>);
    std::unique_ptr<Listener> listener;
};
