#pragma once
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>

// How pelko shows the jobs it runs, on standard output: on a terminal, one line per job holding a
// bar with percent, speed and time left, redrawn in place; elsewhere a plain line per phase; with
// --json, one JSON object per event (for configuration tools).
//
// Threads: the install thread calls phase and received while the job runs; everything else is
// called by the main thread between jobs. One job at a time.
class Progress
{
public:
    enum class Style { bar, lines, json };

    Progress (Style style, std::FILE* out, int columns = 80);

    void begin (const juce::String& slug, const juce::String& title, const juce::String& verb);
    void waiting (const juce::String& slug);
    void phase (const juce::String& slug, const juce::String& phase, int pct);
    void received (const juce::String& slug, juce::int64 bytes, juce::int64 total);
    void finished (const juce::String& slug, bool ok, const juce::String& text, const juce::var& version);

    // The bar's line for these figures (for a terminal of `columns` columns).
    static juce::String barLine (const juce::String& title, int pct, double bytesPerSecond, double secondsLeft, int columns);

private:
    using Clock = std::chrono::steady_clock;

    void event (juce::DynamicObject* object);
    void redraw (bool force);

    Style style;
    std::FILE* out;
    int columns;

    juce::String title, verb, lastPhase;
    int pct = 0;
    juce::int64 bytes = 0, total = -1;
    Clock::time_point started, lastDraw, lastEvent;
    bool drawn = false;
};
