#include "library/InstalledScan.h"
#include "library/InstallReceipts.h"
#include "library/Lv2CopyChoice.h"
#include "platform/PropertyList.h"
#include "platform/GuardedJson.h"
#include "platform/BoundedRead.h"

#include <functional>
#include <optional>

namespace
{
    constexpr const char* versionKey = "CFBundleShortVersionString";
    constexpr int maxVersionLength = 32;
    // A bundle's property list or module description is a few kilobytes.
    constexpr size_t maxDescriptionBytes = 1024 * 1024;

    juce::String versionFromModuleInfo (const juce::File& bundle)
    {
        const auto read = BoundedRead::whole (bundle, bundle.getChildFile ("Contents/Resources/moduleinfo.json"), maxDescriptionBytes);
        if (! read.ok() || ! BoundedRead::isCleanUtf8 (read.bytes.data(), read.bytes.size()))
            return {};

        // A bundle's files are not ours to trust: the guarded parse, taking the comments and
        // trailing commas of the JSON5 the VST3 SDK writes there.
        const auto parsed = GuardedJson::parseWithCommentsAndTrailingCommas (juce::String::fromUTF8 (read.bytes.data(), (int) read.bytes.size()));
        const auto version = parsed.getProperty ("Version", {});
        return version.isString() ? version.toString().trim() : juce::String();
    }

    // A version is short: anything longer is junk, whichever reader found it.
    juce::String boundedVersion (const juce::String& text)
    {
        return text.length() > maxVersionLength ? juce::String() : text;
    }
}

namespace
{
    // What the bundle's Contents/Info.plist says; nullopt when it says nothing, so other
    // metadata may be asked.
    std::optional<juce::String> plistVersion (const juce::File& bundle)
    {
        const auto plist = BoundedRead::whole (bundle, bundle.getChildFile ("Contents/Info.plist"), maxDescriptionBytes);

        if (plist.ok())
        {
            if (const auto fromXml = PropertyList::xmlTopLevelText (plist.bytes, versionKey))
                return boundedVersion (*fromXml);

            if (const auto fromPlist = boundedVersion (PropertyList::topLevelString (plist.bytes, versionKey).trim());
                fromPlist.isNotEmpty())
                return fromPlist;
        }

        return std::nullopt;
    }

    // The version we installed the bundle at, while it is as we left it; then what the bundle
    // says itself: a VST3's moduleinfo.json, then its Info.plist; an LV2's Info.plist, then its
    // Turtle data (doap:revision, else lv2:minorVersion.microVersion as lilv reads them), which
    // the host's-eye check reads (and remembers) anyway. Empty when nothing says.
    juce::String versionOf (const juce::File& bundle, const std::function<HostView()>& lv2View, const InstallReceipts::Receipts& receipts)
    {
        if (const auto installed = InstallReceipts::versionOf (receipts, bundle))
            return boundedVersion (*installed);

        if (bundle.getFileName().endsWith (".vst3"))
        {
            if (const auto fromModuleInfo = boundedVersion (versionFromModuleInfo (bundle)); fromModuleInfo.isNotEmpty())
                return fromModuleInfo;
            return plistVersion (bundle).value_or (juce::String());
        }

        if (const auto fromPlist = plistVersion (bundle))
            return *fromPlist;

        return bundle.getFileName().endsWith (".lv2") ? boundedVersion (lv2View().version) : juce::String();
    }
}

juce::String bundleVersion (const juce::File& bundle)
{
    return versionOf (bundle, [&] { return HostCheck::lv2 (bundle); }, InstallReceipts::load (InstallReceipts::defaultFile()));
}

InstalledMap scanInstalled (const ProductMap& products)
{
    InstalledMap installed;
    const auto user = userPlugIns();
    const auto system = systemPlugIns();
    const auto receipts = InstallReceipts::load (InstallReceipts::defaultFile());

    for (const auto& [slug, product] : products)
    {
        auto lv2 = lv2In (user, product.bundle);
        auto vst3 = vst3In (user, product.bundle);
        bool hasLv2 = isBundle (lv2);
        bool hasVst3 = isBundle (vst3);
        juce::String where ("user");

        if (! hasLv2 && ! hasVst3)
        {
            lv2 = findLv2In (system, product.bundle);
            vst3 = findVst3In (system, product.bundle);
            hasLv2 = lv2 != juce::File();
            hasVst3 = vst3 != juce::File();
            where = "system";
        }

        if (! hasLv2 && ! hasVst3)
            continue;

        HostView host;

        if (hasLv2)
            host = HostCheck::lv2 (lv2);

        // The LV2's view is taken once, for its version and for what a host sees.
        const auto lv2View = host;
        const auto version = versionOf (hasLv2 ? lv2 : vst3, [&] { return lv2View; }, receipts);

        if (host.visible && hasVst3)
            host = HostCheck::vst3 (vst3);

        auto& entry = installed[slug];
        entry = { version.isEmpty() ? juce::String ("0") : version, where, host, version.isNotEmpty() };

        if (hasLv2 && where == "user")
            if (const auto used = lv2CopyHostsUse (lv2, system))
            {
                entry.usedCopy = used->bundle;
                entry.usedCopyVersion = used->version;
            }
    }

    HostCheck::keep();
    return installed;
}
