// Bridge round trip: 1000 sequential native calls from the page (WebKitGTK in the real helper).
// WebKit coarsens performance.now() to whole milliseconds, so each round trip is timed natively:
// the time from one call's arrival to the next one's, which spans completion delivery, the page's
// promise resolution and the next call. Beside it, the mean of 1000 round trips over an in-page
// MessageChannel, the cheapest asynchronous round trip a page has, as the reference.
#include "platform/webhost/WebBrowserHost.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <iostream>
#include <numeric>
#include <vector>

namespace
{
    const char* page = R"HTML(<!doctype html><html><body><script>
const backend = window.__JUCE__.backend;
let next = 1;
const waiting = new Map();
backend.addEventListener ("__juce__complete", (m) => { const r = waiting.get (m.promiseId); if (r) { waiting.delete (m.promiseId); r (m.result); } });
function call (name, ...params) {
  return new Promise ((resolve) => { const id = next++; waiting.set (id, resolve); backend.emitEvent ("__juce__invoke", { name, params, resultId: id }); });
}
async function run () {
  for (let i = 0; i < 50; ++i) await call ("warm", i);
  for (let i = 0; i <= 1000; ++i) await call ("echo", i);
  const channel = new MessageChannel();
  const t = performance.now();
  for (let i = 0; i < 1000; ++i)
    await new Promise ((resolve) => { channel.port2.onmessage = () => resolve(); channel.port1.postMessage (i); });
  call ("done", (performance.now() - t) / 1000);
}
run();
</script></body></html>)HTML";

    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main()
{
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String result;
    std::vector<double> arrivals;

    auto options = WebBrowserHost::Options{}
        .withNativeIntegrationEnabled()
        .withResourceProvider ([] (const juce::String& path) -> std::optional<WebBrowserHost::Resource>
        {
            if (path != "/")
                return std::nullopt;
            WebBrowserHost::Resource r;
            r.data.resize (std::strlen (page));
            std::memcpy (r.data.data(), page, r.data.size());
            r.mimeType = "text/html";
            return r;
        })
        .withNativeFunction ("warm", [] (const juce::Array<juce::var>& args, auto done) { done (args[0]); })
        .withNativeFunction ("echo", [&arrivals] (const juce::Array<juce::var>& args, auto done)
        {
            arrivals.push_back (juce::Time::getMillisecondCounterHiRes());
            done (args[0]);
        })
        .withNativeFunction ("done", [&result] (const juce::Array<juce::var>& args, auto done)
        {
            result = args[0].toString();
            done (true);
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

    juce::Component window;
    WebBrowserHost host (options);
    window.setSize (400, 300);
    window.addAndMakeVisible (host);
    host.setBounds (0, 0, 400, 300);
    window.addToDesktop (0);
    window.setVisible (true);
    host.goToURL (WebBrowserHost::getResourceProviderRoot());

    // The app's own blocking message loop: runDispatchLoopUntil sleeps 1 ms whenever the queue
    // is empty, which would add most of a millisecond to every hop from the helper's thread.
    juce::Timer::callAfterDelay (120000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    if (result.isEmpty())
    {
        std::cerr << "bridge benchmark: no result\n";
        return 1;
    }

    std::vector<double> trips;
    for (size_t i = 1; i < arrivals.size(); ++i)
        trips.push_back (arrivals[i] - arrivals[i - 1]);
    std::sort (trips.begin(), trips.end());
    const double median = trips[trips.size() / 2];
    const double p99 = trips[trips.size() * 99 / 100];
    const double mean = std::accumulate (trips.begin(), trips.end(), 0.0) / (double) trips.size();
    const double reference = result.getDoubleValue();

    std::cout << "bridge round trip (" << trips.size() << " sequential calls): median " << median
              << " ms, p99 " << p99 << " ms, mean " << mean << " ms   [goal: median <= 1 ms, p99 <= 5 ms]\n"
              << "reference (in-page MessageChannel round trip): mean " << reference << " ms\n"
              << "ratio bridge/reference (means): " << (reference > 0 ? mean / reference : 0) << "\n";
    return 0;
}
