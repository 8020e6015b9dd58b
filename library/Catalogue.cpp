#include "library/Catalogue.h"
#include "platform/JsonText.h"
#include "platform/BoundedRead.h"
#include "platform/HubPaths.h"
#include "platform/GuardedJson.h"
#include "platform/PrivateFiles.h"
#include "platform/PageJson.h"

namespace
{
    constexpr int maxBundleLength = 64;
    constexpr const char* bundleCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._-";

    // A member as text, or the fallback when the member is absent (null counts as present).
    juce::String textOr (const juce::var& element, const char* name, const juce::String& fallback)
    {
        return HubJson::has (element, name) ? HubJson::text (HubJson::member (element, name)) : fallback;
    }
}

namespace Catalogue
{
    bool isUsableSlug (const juce::String& slug)
    {
        // The slug names the install's work folder: one path component, not the home shortcut.
        return slug.isNotEmpty()
            && ! slug.containsChar ('/')
            && ! slug.startsWithChar ('~')
            && slug != "." && slug != "..";
    }

    bool isUsableBundleName (const juce::String& bundle)
    {
        // Bundle names become file names in the plug-in folders, so nothing that could climb
        // out of them, hide a file or need quoting gets in.
        return bundle.isNotEmpty()
            && bundle.length() <= maxBundleLength
            && bundle.containsOnly (bundleCharacters)
            && ! bundle.contains ("..")
            && ! bundle.startsWithChar ('.');
    }

    ProductMap productsFrom (const juce::var& libraryReply)
    {
        ProductMap entries;

        const auto plugins = HubJson::member (libraryReply, "plugins");
        if (! plugins.isArray())
            return entries;

        for (const auto& element : *plugins.getArray())
        {
            const auto slug = HubJson::text (HubJson::member (element, "slug"));
            const auto bundle = HubJson::text (HubJson::member (element, "bundle"));

            if (! isUsableSlug (slug) || ! isUsableBundleName (bundle))
                continue;

            Product product;
            product.bundle = bundle;
            product.title = textOr (element, "title", slug);
            product.version = textOr (element, "version", {});
            product.installable = (bool) HubJson::member (element, "installable");
            entries[slug] = product;
        }

        return entries;
    }

    bool isGoodLibrary (const juce::var& reply)
    {
        const auto ok = HubJson::member (reply, "ok");
        return ok.isBool() && (bool) ok;
    }

    juce::var storedLibrary()
    {
        // A damaged file reads as no library: not even loaded when it is larger than any reply
        // we would have kept, and only clean UTF-8 becomes text.
        const auto file = libraryCache();
        const auto read = BoundedRead::whole (file.getParentDirectory(), file, GuardedJson::maxBytes);
        if (! read.ok() || ! BoundedRead::isCleanUtf8 (read.bytes.data(), read.bytes.size()))
            return {};

        const auto stored = GuardedJson::parse (juce::String::fromUTF8 (read.bytes.data(), (int) read.bytes.size()));
        return stored.getDynamicObject() != nullptr ? stored : juce::var();
    }

    void storeLibrary (const juce::var& reply)
    {
        const auto file = libraryCache();
        // Written as strictly as it is read back: juce::JSON::toString puts U+0007 as \a,
        // which is not JSON (JUCE 7.0.5).
        if (PrivateFiles::makePrivateFolder (file.getParentDirectory()))
            PrivateFiles::replaceWithText (file, PageJson::toJson (reply));
    }

    juce::var takeInLibrary (int status, const juce::var& reply,
                             const std::function<void (const juce::var&)>& rememberProducts,
                             const SessionGuard& sameSession)
    {
        juce::var used;

        if (status == 200 && isGoodLibrary (reply))
        {
            sameSession ([&]
            {
                rememberProducts (reply);
                storeLibrary (reply);
            });
        }
        else if (status == 0)
        {
            // Read under the guard too: a sign-out deletes the copy, and must not find it
            // taken back into the catalogue a moment later.
            sameSession ([&]
            {
                if (auto stored = storedLibrary(); ! stored.isVoid())
                {
                    rememberProducts (stored);
                    used = stored;
                }
            });
        }

        return used;
    }
}

juce::File libraryCache()
{
    return HubPaths::dataFolder().getChildFile ("library.json");
}
