// Native functions that answer on the message thread and belong to no other area.
#include "web/MainComponent.h"
#include "account/AccountFunctions.h"
#include "platform/BridgeResults.h"
#include "platform/HubSettings.h"
#include "platform/desktop/HubDesktop.h"
#include "platform/HubVersion.h"
#include "platform/update/PelkoUpdater.h"
#include "platform/desktop/HubLoginItem.h"

#include <cstdlib>
#include <iostream>

namespace
{
    juce::var argument (const juce::Array<juce::var>& args, int index)
    {
        return index < args.size() ? args[index] : juce::var();
    }
}

juce::String MainComponent::siteAddressFor (const juce::String& argument)
{
    const auto site = HubSettings::siteUrl();

    if (argument == "support")
        return "mailto:" + HubSettings::supportAddress() + "?subject=Pelko%20Hub";

    if (HubWebView::isSiteAddress (argument))
        return argument;

    if (argument == "store")
        return site + "/store.html";

    if (argument == "radio")
        return site + "/radio.html";

    // Anything else, including an address outside the site, lands on the account page.
    return site + "/account.html";
}

void MainComponent::hubUpdate (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    PelkoUpdater::trace ("hubUpdate answers \"" + hubUpdateVersion + "\"");
    done (HubBridge::makeObject ({ { "version", hubUpdateVersion } }));
}

void MainComponent::checkForHubUpdates (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    PelkoUpdater::checkNow (getTopLevelComponent());
    done (true);
}

void MainComponent::openSite (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done)
{
    HubDesktop::openInDefaultBrowser (siteAddressFor (argument (args, 0).toString()));
    done (true);
}

void MainComponent::setUpdateCount (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done)
{
    const int count = (int) argument (args, 0);

    if (onUpdateCount)
        onUpdateCount (count);

    done (true);
}

// Both answer with the state found on disk afterwards, so the page learns of a change that failed.
void MainComponent::loginItem (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    done (HubLoginItem::isEnabled());
}

void MainComponent::setLoginItem (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done)
{
    HubLoginItem::setEnabled ((bool) argument (args, 0));
    done (HubLoginItem::isEnabled());
}

// Whether the desktop shows the tray icon now; without a tray, closing the window quits.
void MainComponent::desktopHasTray (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    done (trayShown == nullptr || trayShown());
}

void MainComponent::pendingPage (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    const auto page = requestedPage;
    requestedPage.clear();   // each request is handed out once

    // For the end-to-end tests: which page the page itself came to ask for.
    if (page.isNotEmpty() && std::getenv ("PELKO_HUB_TRACE_LOAD") != nullptr)
        std::cerr << "pelko-hub: page asked for " << page << std::endl;
    done (HubBridge::makeObject ({ { "page", page } }));
}

void MainComponent::appInfo (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    done (HubBridge::makeObject ({ { "version", juce::String (HubVersion::current()) },
                                   { "siteHost", HubSettings::siteHost() } }));
}

juce::var MainComponent::stateResult (const HubAuth::Result& result) const
{
    return AccountFunctions::stateObject (result, auth);
}
