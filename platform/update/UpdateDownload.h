#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

// Fetching the update feed and the update archive over HTTP (libcurl).
// Threads: blocking; worker threads only. `progress` is called on the calling thread.
namespace UpdateDownload
{
    // The largest update archive there is: an update of the app is tens of megabytes, and
    // anything announced or sent beyond this is refused before it fills the disk.
    constexpr juce::int64 maxArchiveBytes = 512 * 1024 * 1024;

    // The bytes of a GET answered with status 200, or nothing. Setting `stop` ends the transfer
    // within about a second.
    std::optional<std::string> fetchText (const juce::String& url, int timeoutMs, const std::atomic<bool>& stop);

    enum class Outcome { complete, cutShort, wrongLength, failed, cancelled };

    // Downloads `url` into `destination`, expecting exactly `expectedLength` bytes: a reply that
    // states another length, or goes on past it, is stopped as wrongLength; one that ends before
    // it, cutShort; a length beyond maxArchiveBytes is refused as wrongLength. `progress` gets
    // the fraction done (0..1) now and then. The file is deleted unless the outcome is complete.
    Outcome toFile (const juce::String& url, const juce::File& destination, juce::int64 expectedLength,
                    const std::function<void (double)>& progress, const std::atomic<bool>& cancel);
}
