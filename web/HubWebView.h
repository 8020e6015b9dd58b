#pragma once
#include "platform/webhost/WebBrowserHost.h"

// The app's web view: the embedded page only, site links handed to the default browser.
// Threads: message thread.
class HubWebView : public WebBrowserHost
{
public:
    using WebBrowserHost::WebBrowserHost;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

    // A site address: equal to siteUrl, or beginning with siteUrl followed by "/".
    static bool isSiteAddress (const juce::String& url);
};
