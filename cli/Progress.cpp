/*
 * Turns one job's progress into terminal or JSON output. begin resets the figures for a job, so it
 * must come before the other calls for that job. phase and received then store the latest percent
 * and byte counts, and finished closes the output. The bar is redrawn from those stored figures by
 * both calls, while JSON progress is written from phase alone, which picks up the bytes received
 * last stored.
 */
#include "cli/Progress.h"
#include "platform/PageJson.h"

namespace
{
    constexpr auto redrawEvery = std::chrono::milliseconds (100);
    constexpr auto eventEvery = std::chrono::milliseconds (250);

    juce::String clockText (double seconds)
    {
        // Rounds to the nearest second before splitting: 59.6 becomes 60 and shows as 1:00, and
        // 3725 shows as 1:02:05.
        const auto whole = (juce::int64) (seconds + 0.5);
        if (whole >= 3600)
            return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2)
                   + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
        return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        // The returned var holds the reference that keeps the object alive. Callers passing
        // getDynamicObject() to event rely on that var lasting until the call ends.
        auto* dynamic = new juce::DynamicObject();
        for (const auto& [name, value] : members)
            dynamic->setProperty (name, value);
        return juce::var (dynamic);
    }
}

Progress::Progress (Style s, std::FILE* o, int c) : style (s), out (o), columns (c) {}

juce::String Progress::barLine (const juce::String& title, int pct, double bytesPerSecond, double secondsLeft, int columns)
{
    const auto percent = juce::String (pct).paddedLeft (' ', 3) + "%";
    const auto speed = bytesPerSecond > 0 ? juce::String (bytesPerSecond / 1.0e6, 1) + " MB/s" : juce::String ("-- MB/s");
    const auto left = secondsLeft >= 0 ? clockText (secondsLeft) + " left" : juce::String ("--:-- left");
    const auto figures = " " + percent + "  " + speed.paddedLeft (' ', 10) + "  " + left.paddedLeft (' ', 10);

    auto name = title.substring (0, 20).paddedRight (' ', 20);
    // Figures are measured after padding, so longer ones take room from the bar. At 80 columns
    // with the usual 29 characters of figures, 80 - 1 - 20 - 3 - 29 leaves 27 cells. The spare
    // column keeps the cursor from wrapping, which would break redrawing in place.
    const int width = juce::jlimit (10, 50, columns - 1 - name.length() - 3 - figures.length());
    const int filled = juce::jlimit (0, width, pct * width / 100);
    return name + " [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled) + "]" + figures;
}

void Progress::event (juce::DynamicObject* dynamic)
{
    std::fprintf (out, "%s\n", PageJson::toJson (juce::var (dynamic)).toRawUTF8());
    std::fflush (out);
}

void Progress::begin (const juce::String& slug, const juce::String& t, const juce::String& v)
{
    title = t;
    verb = v;
    // An empty phase makes the job's first named phase count as new, even if the last job ended in
    // the same one.
    lastPhase = {};
    pct = 0;
    bytes = 0;
    total = -1;
    started = Clock::now();
    lastDraw = lastEvent = Clock::time_point();
    drawn = false;

    if (style == Style::json)
        event (object ({ { "event", "start" }, { "slug", slug }, { "title", title }, { "job", verb } }).getDynamicObject());
}

void Progress::waiting (const juce::String& slug)
{
    if (style == Style::json)
        event (object ({ { "event", "waiting" }, { "slug", slug } }).getDynamicObject());
    else
    {
        // Leaves the drawn bar on its own line, so the notice doesn't run on from it.
        if (drawn)
            std::fputc ('\n', out);
        drawn = false;
        std::fprintf (out, "%s: waiting for another install or removal of it to finish\n", title.toRawUTF8());
        std::fflush (out);
    }
}

void Progress::phase (const juce::String& slug, const juce::String& name, int percent)
{
    const bool newPhase = name != lastPhase;
    lastPhase = name;
    pct = percent;

    switch (style)
    {
        case Style::lines:
            if (newPhase)
            {
                std::fprintf (out, "%s: %s\n", title.toRawUTF8(), name == "download" ? "downloading" : "installing");
                std::fflush (out);
            }
            break;
        case Style::json:
        {
            const auto now = Clock::now();
            // Drops events closer than 250 ms, except for a new phase or 100 percent. The next one
            // written carries the newest figures.
            if (! newPhase && percent < 100 && now - lastEvent < eventEvery)
                break;
            lastEvent = now;
            // This local hides the member function of the same name, hence the qualified call
            // below.
            auto event = object ({ { "event", "progress" }, { "slug", slug }, { "phase", name }, { "pct", percent } });
            if (name == "download")
            {
                event.getDynamicObject()->setProperty ("bytes", bytes);
                if (total >= 0)
                    event.getDynamicObject()->setProperty ("total", total);
            }
            Progress::event (event.getDynamicObject());
            break;
        }
        case Style::bar:
            redraw (newPhase || percent == 100);
            break;
    }
}

void Progress::received (const juce::String&, juce::int64 b, juce::int64 t)
{
    bytes = b;
    total = t;
    if (style == Style::bar)
        redraw (false);
}

void Progress::redraw (bool force)
{
    const auto now = Clock::now();
    if (! force && now - lastDraw < redrawEvery)
        return;
    lastDraw = now;

    const double seconds = std::chrono::duration<double> (now - started).count();
    // An average since begin, withheld for the first 0.2 seconds. With 30 of 90 million bytes
    // after 3 seconds, it gives 10.0 MB/s and 0:06 left.
    const double speed = seconds > 0.2 && bytes > 0 ? (double) bytes / seconds : 0.0;
    double left = -1;
    if (lastPhase != "download")
        left = 0;
    else if (speed > 0 && total > 0)
        left = (double) (total - bytes) / speed;

    const auto shown = lastPhase == "download" ? pct : 100;
    // Erasing to the end of the line removes the tail of a longer earlier text.
    std::fprintf (out, "\r%s\033[K", barLine (title, shown, speed, left, columns).toRawUTF8());
    std::fflush (out);
    drawn = true;
}

void Progress::finished (const juce::String& slug, bool ok, const juce::String& text, const juce::var& version)
{
    if (style == Style::json)
    {
        auto event = object ({ { "event", "done" }, { "slug", slug }, { "ok", ok } });
        if (ok && ! version.isVoid())
            event.getDynamicObject()->setProperty ("version", version);
        if (! ok)
            event.getDynamicObject()->setProperty ("message", text);
        Progress::event (event.getDynamicObject());
        return;
    }

    if (drawn)
    {
        // Success keeps the bar and moves below it; failure wipes it, and the text is not printed
        // here.
        std::fputs (ok ? "\n" : "\r\033[K", out);
        drawn = false;
    }
    if (ok)
        std::fprintf (out, "%s\n", text.toRawUTF8());
    std::fflush (out);
}
