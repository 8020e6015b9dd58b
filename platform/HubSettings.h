#pragma once
#include <juce_core/juce_core.h>

// Build settings, each overridable at run time by an environment variable PELKO_HUB_<NAME>
// (for development and tests). Any thread may call these; nothing here is a secret to log.
namespace HubSettings
{
    juce::String siteUrl();          // PELKO_HUB_SITE_URL
    juce::String siteHost();         // PELKO_HUB_SITE_HOST
    juce::String authUrl();          // PELKO_HUB_AUTH_URL
    juce::String anonKey();          // PELKO_HUB_ANON_KEY
    juce::String supportAddress();   // PELKO_HUB_SUPPORT_ADDRESS
    juce::String checkoutPrefix();   // PELKO_HUB_CHECKOUT_PREFIX
    juce::String updatePublicKey();  // PELKO_HUB_UPDATE_PUBLIC_KEY
    juce::String updateFeedUrl();    // PELKO_HUB_UPDATE_FEED_URL

    // How long the window stays hidden before the web view gives back the memory it can do
    // without (ms): PELKO_HUB_HIDDEN_RELEASE_MS.
    int hiddenReleaseDelayMs();
}
