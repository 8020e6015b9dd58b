/*
 * Looks up each setting at the moment of the call, the environment first and the value compiled
 * into the build second. The getters all go through setting and cache nothing, so callers get a
 * fresh string each time. The one numeric setting is also checked before it is converted.
 */
#include "platform/HubSettings.h"
#include "HubBuildSettings.h"

#include <cstdlib>

namespace
{
    juce::String setting (const char* variable, const char* builtIn)
    {
        // A variable that is set but empty counts as unset, so it cannot blank out a built-in
        // value.
        if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
            return juce::String::fromUTF8 (value);

        return juce::String::fromUTF8 (builtIn);
    }
}

namespace HubSettings
{
    juce::String siteUrl()         { return setting ("PELKO_HUB_SITE_URL",          PELKO_BUILD_SITE_URL); }
    juce::String siteHost()        { return setting ("PELKO_HUB_SITE_HOST",         PELKO_BUILD_SITE_HOST); }
    juce::String authUrl()         { return setting ("PELKO_HUB_AUTH_URL",          PELKO_BUILD_AUTH_URL); }
    juce::String anonKey()         { return setting ("PELKO_HUB_ANON_KEY",          PELKO_BUILD_ANON_KEY); }
    juce::String supportAddress()  { return setting ("PELKO_HUB_SUPPORT_ADDRESS",   PELKO_BUILD_SUPPORT_ADDRESS); }
    juce::String checkoutPrefix()  { return setting ("PELKO_HUB_CHECKOUT_PREFIX",   PELKO_BUILD_CHECKOUT_PREFIX); }
    juce::String updatePublicKey() { return setting ("PELKO_HUB_UPDATE_PUBLIC_KEY", PELKO_BUILD_UPDATE_PUBLIC_KEY); }
    juce::String updateFeedUrl()   { return setting ("PELKO_HUB_UPDATE_FEED_URL",   PELKO_BUILD_UPDATE_FEED_URL); }

    int hiddenReleaseDelayMs()
    {
        // Long enough that closing and soon reopening the window costs nothing, well inside the
        // minute a closed window is first judged by.
        const auto value = setting ("PELKO_HUB_HIDDEN_RELEASE_MS", "30000");
        // Digits only: 5000 gives 5000 and 0 gives 0, while -1 or 5s gives the default of 30000
        // instead of a negative or half-read number.
        return value.containsOnly ("0123456789") ? value.getIntValue() : 30000;
    }
}
