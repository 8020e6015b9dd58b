/*
 * Moves a product's bundles from the user's folders to the Trash and picks the bundle to show in
 * the file manager. remove looks up the product, takes its lock and hands over to uninstall, which
 * doesn't lock by itself. Both paths rely on isBundle, so a symbolic link counts as absent.
 */
#include "library/Removal.h"
#include "library/ProductLock.h"

namespace Removal
{
    LibraryOutcome uninstall (const Product& product,
                              const PluginFolder& userFolder,
                              const std::function<bool (const juce::File&)>& moveToTrash)
    {
        const auto lv2 = lv2In (userFolder, product.bundle);
        const auto vst3 = vst3In (userFolder, product.bundle);
        const bool hasLv2 = isBundle (lv2);
        const bool hasVst3 = isBundle (vst3);

        if (! hasLv2 && ! hasVst3)
            return LibraryOutcome::failure (product.title + " wasn't installed by the Hub, so it's been left alone.");

        // Stays true only if each attempted move succeeds. If the LV2 fails and the VST3 goes, the
        // result is true && false, a failure; a second try then finds just the LV2.
        bool ok = true;
        if (hasLv2)
            ok = moveToTrash (lv2);

        // The VST3 goes too even when the LV2 would not: remove as much as was asked.
        if (hasVst3)
            ok = moveToTrash (vst3) && ok;

        if (! ok)
            return LibraryOutcome::failure ("Couldn't remove " + product.title + ". Close your DAW and try again.");

        return LibraryOutcome::success();
    }

    LibraryOutcome remove (const Context& context, const juce::String& slug)
    {
        Product product;
        if (! context.findProduct (slug, product))
            return LibraryOutcome::failure ("Refresh the Hub and try again.");

        // Held until uninstall has returned. The bundles are looked for only after the wait, so
        // the removal sees what the previous job left behind.
        const auto held = ProductLock::take (context.dataFolder, slug, context.shuttingDown, context.waitingForProduct);
        if (held == nullptr)
            return LibraryOutcome::failure ("Couldn't remove " + product.title + ". Close your DAW and try again.");

        return uninstall (product, context.userFolder, context.moveToTrash);
    }

    juce::File revealTarget (const Product& product, const PluginFolder& userFolder, const SystemPlugInFolders& systemFolders)
    {
        // The system finders return an empty path when they find nothing; isBundle is false for
        // it, so the loop passes on.
        for (const auto& candidate : { lv2In (userFolder, product.bundle), vst3In (userFolder, product.bundle),
                                       findLv2In (systemFolders, product.bundle), findVst3In (systemFolders, product.bundle) })
            if (isBundle (candidate))
                return candidate;

        return {};
    }
}
