#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Fetching the update feed and the update archive over HTTP (libcurl).
// Threads: blocking; worker threads only. `progress` is called on the calling thread.
namespace UpdateDownload
{
    // The body of a GET answered with status 200, or nothing.
    std::optional<juce::String> fetchText (const juce::String& url, int timeoutMs);

    enum class Outcome { complete, cutShort, wrongLength, failed, cancelled };

    // Downloads `url` into `destination`, expecting exactly `expectedLength` bytes: a reply that
    // states another length, or goes on past it, is stopped as wrongLength; one that ends before
    // it, cutShort. `progress` gets the fraction done (0..1) now and then.
    Outcome toFile (const juce::String& url, const juce::File& destination, juce::int64 expectedLength,
                    const std::function<void (double)>& progress, const std::atomic<bool>& cancel);
}
