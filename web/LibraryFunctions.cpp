// The plug-in library's native functions and their glue: the catalogue members, the scan,
// installs, removals, reveal and the background update check. The work itself is in library/;
// this file turns its results into the page's objects and posts them back.
#include "web/MainComponent.h"
#include "library/Catalogue.h"
#include "library/InstalledScan.h"
#include "library/Removal.h"
#include "library/UpdateCheck.h"
#include "platform/BridgeResults.h"
#include "platform/HubPaths.h"
#include "platform/HubReveal.h"
#include "platform/HubSettings.h"
#include "platform/HubTrash.h"

namespace
{
    // A call without arguments gives the empty slug, which then goes through the same product
    // lookup as any other slug.
    juce::String slugArgument (const juce::Array<juce::var>& args)
    {
        return args.isEmpty() ? juce::String() : args[0].toString();
    }

    // A failure carries the message, code and status whatever withVersion says. On success only an
    // install passes withVersion; a removal has no version to report, so its reply is just ok.
    juce::var pageObject (const LibraryOutcome& outcome, bool withVersion)
    {
        if (! outcome.ok)
            return HubBridge::fail (outcome.message, outcome.code, outcome.status);

        if (withVersion)
            return HubBridge::makeObject ({ { "ok", true }, { "version", outcome.version } });

        return HubBridge::makeObject ({ { "ok", true } });
    }
}

void MainComponent::rememberProducts (const juce::var& libraryReply)
{
    auto entries = Catalogue::productsFrom (libraryReply);   // built before the lock is taken

    std::lock_guard<std::mutex> lock (productsLock);
    // The swap leaves the old map in entries. Because entries is declared before lock, it is
    // destroyed after the mutex is released, so freeing the old catalogue holds nobody up.
    products.swap (entries);
}

bool MainComponent::findProduct (const juce::String& slug, Product& product)
{
    std::lock_guard<std::mutex> lock (productsLock);

    const auto found = products.find (slug);
    if (found == products.end())
        return false;

    // Copied while the lock is held, so the caller's product stays valid when rememberProducts
    // swaps the whole map a moment later.
    product = found->second;
    return true;
}

ProductMap MainComponent::productsSnapshot()
{
    std::lock_guard<std::mutex> lock (productsLock);
    // The returned copy is made before the lock guard is destroyed, so no swap can happen halfway
    // through it.
    return products;
}

juce::var MainComponent::scanInstalled()
{
    // Owned by nobody until it is wrapped in a juce::var at the end, so an early return added in
    // between would leak it.
    auto* result = new juce::DynamicObject();

    // The leading :: picks the library's free function; without it the name finds this member,
    // which takes no arguments. It works on a snapshot, so productsLock is not held during the
    // scan.
    for (const auto& [slug, plugin] : ::scanInstalled (productsSnapshot()))
    {
        auto entry = HubBridge::makeObject ({ { "version", plugin.version }, { "where", plugin.where },
                                              { "visible", plugin.host.visible } });
        // The optional keys are set only when they have something to tell: a visible plug-in of
        // known version with no usedCopy has just version, where and visible.
        if (! plugin.host.visible)
            entry.getDynamicObject()->setProperty ("reason", plugin.host.reason);
        // Neither our receipt nor the bundle states a version: shown as installed, never as
        // an update.
        if (! plugin.versionKnown)
            entry.getDynamicObject()->setProperty ("versionKnown", false);
        // A system copy hosts take in place of ours: the folder it is in, and its version.
        if (plugin.usedCopy != juce::File())
            entry.getDynamicObject()->setProperty ("usedCopy", HubBridge::makeObject ({ { "folder", plugin.usedCopy.getParentDirectory().getFullPathName() },
                                                                                        { "version", plugin.usedCopyVersion } }));
        result->setProperty (slug, entry);
    }

    return juce::var (result);
}

// The callbacks capture this and the context points at shuttingDown, so it must not outlive the
// component. The destructor keeps to that by waiting until both pools have no jobs left.
Installer::Context MainComponent::installContext()
{
    Installer::Context context;
    context.findProduct = [this] (const juce::String& slug, Product& product) { return findProduct (slug, product); };
    context.callFunction = [this] (const juce::String& name, int& status, const juce::var& body)
    {
        return auth.callFunction (name, status, body);
    };
    context.progress = [this] (const juce::String& slug, const juce::String& phase, int pct) { emitProgress (slug, phase, pct); };
    context.shuttingDown = &shuttingDown;
    context.authUrl = HubSettings::authUrl();
    context.dataFolder = HubPaths::dataFolder();
    context.userFolder = userPlugIns();
    return context;
}

juce::var MainComponent::runInstall (const juce::String& slug)
{
    return pageObject (Installer::runInstall (installContext(), slug), true);
}

void MainComponent::emitProgress (const juce::String& slug, const juce::String& phase, int pct)
{
    // Slug, phase and percentage are captured by copy, because the worker carries on before the
    // message thread runs this.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this), slug, phase, pct]
    {
        if (safe != nullptr)
            safe->webView.emitEventIfBrowserIsVisible ("installProgress",
                HubBridge::makeObject ({ { "slug", slug }, { "phase", phase }, { "pct", pct } }));
    });
}

void MainComponent::installedPlugins (const juce::Array<juce::var>&, WebBrowserHost::NativeFunctionCompletion done)
{
    // This pool is separate from installPool, so a scan can run while an install is still under
    // way.
    generalPool.addJob ([this, done = std::move (done)]
    {
        done (HubBridge::makeObject ({ { "ok", true }, { "plugins", scanInstalled() } }));
    });
}

void MainComponent::install (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done)
{
    // The slug is read before queueing, since args is only a reference and the job runs later.
    installPool.addJob ([this, slug = slugArgument (args), done = std::move (done)]
    {
        done (runInstall (slug));
    });
}

void MainComponent::uninstall (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done)
{
    // Sharing the single install thread means a removal waits for installs queued earlier and
    // never runs beside one.
    installPool.addJob ([this, slug = slugArgument (args), done = std::move (done)]
    {
        Removal::Context context;
        context.findProduct = [this] (const juce::String& s, Product& product) { return findProduct (s, product); };
        context.moveToTrash = HubTrash::moveToTrash;
        context.shuttingDown = &shuttingDown;
        context.dataFolder = HubPaths::dataFolder();
        context.userFolder = userPlugIns();
        done (pageObject (Removal::remove (context, slug), false));
    });
}

void MainComponent::reveal (const juce::Array<juce::var>& args, WebBrowserHost::NativeFunctionCompletion done)
{
    Product product;
    if (! findProduct (slugArgument (args), product))
    {
        done (false);
        return;
    }

    const auto target = Removal::revealTarget (product, userPlugIns(), systemPlugIns());
    if (target == juce::File())
    {
        done (false);
        return;
    }

    HubReveal::showInFolder (target);
    // True means a target was found and handed over, not that a folder window opened.
    done (true);
}

void MainComponent::runBackgroundCheck (std::function<void (std::optional<int>)> done)
{
    UpdateCheck::Context context;
    context.haveSession = [this]
    {
        if (auth.isSignedIn() && auth.currentEmail().isNotEmpty())
            return true;

        // Reached without a session or without its email. A restore that is not ok still counts if
        // auth is signed in afterwards.
        return auth.restore().ok || auth.isSignedIn();
    };
    context.callFunction = [this] (const juce::String& name, int& status, const juce::var& body)
    {
        return auth.callFunction (name, status, body);
    };
    context.sessionNumber = [this] { return auth.sessionNumber(); };
    context.keepForSession = [this] (std::uint64_t session, const std::function<void()>& work)
    {
        return auth.keepForSession (session, work);
    };
    context.rememberProducts = [this] (const juce::var& reply) { rememberProducts (reply); };
    context.products = [this] { return productsSnapshot(); };
    context.shuttingDown = &shuttingDown;

    const auto count = UpdateCheck::run (context);

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this), count, done]
    {
        if (safe == nullptr)
            return;
        // No count leaves the last reported number alone, while a count of 0 is passed on like any
        // other.
        if (count.has_value() && safe->onUpdateCount)
            safe->onUpdateCount (*count);
        // The timer's own checks pass an empty function here.
        if (done)
            done (count);
    });
}
