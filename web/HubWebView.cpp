#include "web/HubWebView.h"
#include "platform/HubSettings.h"
#include "platform/desktop/HubDesktop.h"

bool HubWebView::isSiteAddress (const juce::String& url)
{
    const auto site = HubSettings::siteUrl();
    return url == site || url.startsWith (site + "/");
}

bool HubWebView::pageAboutToLoad (const juce::String& newURL)
{
    if (newURL.startsWith (getResourceProviderRoot()) || newURL.startsWith ("about:"))
        return true;

    // The page never navigates away by itself; a stray link to the site opens outside.
    if (isSiteAddress (newURL))
        HubDesktop::openInDefaultBrowser (newURL);

    return false;
}

void HubWebView::newWindowAttemptingToLoad (const juce::String& newURL)
{
    if (isSiteAddress (newURL))
        HubDesktop::openInDefaultBrowser (newURL);
}
