// "api": the page's calls of the site's functions, with the offline copy of the library and
// the checkout page opened in the browser.
#include "account/AccountFunctions.h"
#include "platform/JsonText.h"
#include "platform/HubSettings.h"
#include "library/Catalogue.h"
#include "platform/desktop/HubDesktop.h"
#include "platform/BridgeResults.h"

#include <juce_events/juce_events.h>

namespace
{
    juce::var argument (const juce::Array<juce::var>& args, int index)
    {
        return index < args.size() ? args[index] : juce::var();
    }

    juce::var reply (int status, const juce::var& body)
    {
        return HubBridge::makeObject ({ { "status", status }, { "body", body } });
    }

    // Opens the checkout page when it is one of the payment provider's; the page never gets
    // the address either way.
    void openCheckout (const juce::var& result)
    {
        auto* object = result.getDynamicObject();
        const auto url = HubJson::text (object->getProperty ("url"));
        const auto prefix = HubSettings::checkoutPrefix();

        // An empty prefix would let any address through to the desktop's opener.
        if (prefix.isNotEmpty() && url.startsWith (prefix))
            juce::MessageManager::callAsync ([url] { HubDesktop::openInDefaultBrowser (url); });

        object->removeProperty ("url");
    }

    juce::var runApi (const AccountFunctions::Context& context, const juce::String& name, const juce::var& body)
    {
        // Read before the call: its reply belongs to this session and to no later one.
        const auto session = context.auth.sessionNumber();

        int status = 0;
        auto result = context.auth.callFunction (name, status, body);

        if (name == "hub-library")
        {
            const auto sameSession = [&auth = context.auth, session] (const std::function<void()>& work)
            {
                return auth.keepForSession (session, work);
            };

            if (const auto stored = Catalogue::takeInLibrary (status, result, context.rememberProducts, sameSession); ! stored.isVoid())
                return HubBridge::makeObject ({ { "status", 0 }, { "body", stored }, { "cached", true } });
        }

        if (name == "hub-checkout" && status == 200 && result.getDynamicObject() != nullptr)
            openCheckout (result);

        return reply (status, result);
    }
}

namespace AccountFunctions
{
    bool isAllowedFunction (const juce::String& name)
    {
        static const juce::StringArray allowed { "hub-library", "hub-checkout", "hub-claim" };
        return allowed.contains (name, false);
    }

    void api (const Context& context, const juce::Array<juce::var>& args, Completion done)
    {
        const auto name = argument (args, 0).toString();
        const auto body = argument (args, 1);

        if (! isAllowedFunction (name))
        {
            done (reply (0, {}));
            return;
        }

        context.pool.addJob ([context, name, body, done = std::move (done)]
        {
            done (runApi (context, name, body));
        });
    }
}
