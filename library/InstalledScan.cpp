#include "library/InstalledScan.h"
#include "library/InstallReceipts.h"
#include "library/Lv2CopyChoice.h"

#include <map>
#include <vector>

namespace
{
    constexpr int maxVersionLength = 32;

    // A version is short: anything longer is junk, whichever reader found it.
    juce::String boundedVersion (const juce::String& text)
    {
        return text.length() > maxVersionLength ? juce::String() : text;
    }

    // The version we installed the bundle at, while it is as we left it; then what the bundle
    // says itself, as the host's-eye check read it (and keeps it). Empty when nothing says.
    juce::String versionOf (const juce::File& bundle, const HostView& view, const InstallReceipts::Receipts& receipts)
    {
        if (const auto installed = InstallReceipts::versionOf (receipts, bundle))
            return boundedVersion (*installed);
        return view.version;
    }

    struct Found
    {
        juce::String slug;
        juce::File lv2, vst3;
        bool hasLv2 = false, hasVst3 = false;
        juce::String where;
    };
}

juce::String bundleVersion (const juce::File& bundle)
{
    const auto view = bundle.getFileName().endsWith (".vst3") ? HostCheck::vst3 (bundle) : HostCheck::lv2 (bundle);
    return versionOf (bundle, view, InstallReceipts::load (InstallReceipts::defaultFile()));
}

InstalledMap scanInstalled (const ProductMap& products)
{
    InstalledMap installed;
    const auto user = userPlugIns();
    const auto system = systemPlugIns();
    const auto receipts = InstallReceipts::load (InstallReceipts::defaultFile());

    std::vector<Found> present;
    std::vector<juce::File> toCheck;

    for (const auto& [slug, product] : products)
    {
        Found found { slug, lv2In (user, product.bundle), vst3In (user, product.bundle) };
        found.hasLv2 = isBundle (found.lv2);
        found.hasVst3 = isBundle (found.vst3);
        found.where = "user";

        if (! found.hasLv2 && ! found.hasVst3)
        {
            found.lv2 = findLv2In (system, product.bundle);
            found.vst3 = findVst3In (system, product.bundle);
            found.hasLv2 = found.lv2 != juce::File();
            found.hasVst3 = found.vst3 != juce::File();
            found.where = "system";
        }

        if (! found.hasLv2 && ! found.hasVst3)
            continue;

        if (found.hasLv2)
            toCheck.push_back (found.lv2);
        if (found.hasVst3)
            toCheck.push_back (found.vst3);

        // The system copies hosts may take in place of the user's LV2 are read in the same run.
        if (found.hasLv2 && found.where == "user")
            for (const auto& folder : system.lv2)
                if (const auto copy = folder.getChildFile (found.lv2.getFileName()); copy != found.lv2 && isBundle (copy))
                    toCheck.push_back (copy);

        present.push_back (found);
    }

    // One run of the inspect helper for every bundle without a fresh kept view; none when all are kept.
    const auto views = HostCheck::views (toCheck);
    std::map<juce::File, HostView> viewOf;
    for (size_t i = 0; i < toCheck.size(); ++i)
        viewOf.emplace (toCheck[i], views[i]);

    for (const auto& found : present)
    {
        HostView host;

        if (found.hasLv2)
            host = viewOf[found.lv2];

        const auto versionView = found.hasLv2 ? host : viewOf[found.vst3];
        const auto version = versionOf (found.hasLv2 ? found.lv2 : found.vst3, versionView, receipts);

        if (host.visible && found.hasVst3)
            host = viewOf[found.vst3];

        auto& entry = installed[found.slug];
        entry = { version.isEmpty() ? juce::String ("0") : version, found.where, host, version.isNotEmpty() };

        if (found.hasLv2 && found.where == "user")
            if (const auto used = lv2CopyHostsUse (found.lv2, system))
            {
                entry.usedCopy = used->bundle;
                entry.usedCopyVersion = used->version;
            }
    }

    HostCheck::keep();
    return installed;
}
