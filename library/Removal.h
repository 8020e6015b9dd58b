#pragma once
#include "library/LibraryOutcome.h"
#include "library/PluginFolders.h"
#include "library/Product.h"

#include <atomic>
#include <functional>

// Removing what the Hub installed, and finding what to show in the file manager. Only bundles
// in the user's plug-in folders count as the Hub's: system copies are never touched.
//
// Threads: uninstall blocks (file work) and runs on the install thread, one install or removal
// at a time. revealTarget makes a handful of directory tests and may run on any thread.
namespace Removal
{
    // Moves the product's user LV2 and VST3 to the Trash with `moveToTrash`. A partial removal
    // is not undone: what went to the Trash stays there.
    LibraryOutcome uninstall (const Product& product,
                              const PluginFolder& userFolder,
                              const std::function<bool (const juce::File&)>& moveToTrash);

    struct Context
    {
        // Copies the catalogue entry of the slug; false when there is none.
        std::function<bool (const juce::String& slug, Product& product)> findProduct;
        std::function<bool (const juce::File&)> moveToTrash;
        // Called once when another job holds the product and this removal waits. May be empty.
        std::function<void (const juce::String& slug)> waitingForProduct;
        const std::atomic<bool>* shuttingDown = nullptr;
        juce::File dataFolder;        // where the products' locks live
        PluginFolder userFolder;
    };

    // A removal as the app and pelko run it: the catalogue entry, then uninstall while holding
    // the product's lock (ProductLock), so it never runs inside an install of the same product.
    LibraryOutcome remove (const Context& context, const juce::String& slug);

    // The first present of: user LV2, user VST3, system LV2, system VST3 (each the first of its
    // list that holds it); empty when none is.
    juce::File revealTarget (const Product& product, const PluginFolder& userFolder, const SystemPlugInFolders& systemFolders);
}
